#include "compute_result.h"

#include <cstdint>

std::uint64_t compute_result() noexcept {
  // Needs 61 bits: any narrower or floating-point type would change the digits.
  constexpr std::uint64_t base = 1234567890123456789U;
  return base + 1U;
}
