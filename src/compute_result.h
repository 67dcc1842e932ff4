/*
 * Declares the source of the number that main prints.
 */
#ifndef RESULT_REPORT_COMPUTE_RESULT_H
#define RESULT_REPORT_COMPUTE_RESULT_H

#include <cstdint>

std::uint64_t compute_result() noexcept;

#endif
