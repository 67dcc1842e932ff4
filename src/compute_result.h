#ifndef RESULT_REPORT_COMPUTE_RESULT_H
#define RESULT_REPORT_COMPUTE_RESULT_H

#include <cstdint>

// The value this program reports: its base constant plus one.
std::uint64_t compute_result() noexcept;

#endif
