#ifndef RESULT_REPORT_TESTS_EXPECTED_OUTPUT_H
#define RESULT_REPORT_TESTS_EXPECTED_OUTPUT_H

// What every test expects of the program, and how long it waits for it; the
// man page describes the texts. Plain C++, so the tests' Windows helper
// shares them too.

#include <string>
#include <string_view>

inline constexpr std::string_view expected_result_line = "result = 1234567890123456790";
inline constexpr std::string_view expected_prompt = ">";
inline constexpr std::string_view expected_error_label = "result-report: write error: ";

// Everything the program writes before its wait, with the given line end.
inline std::string expected_report(std::string_view line_end) {
  return std::string(expected_result_line) + std::string(line_end) + std::string(expected_prompt);
}

// Time limits, in milliseconds, generous enough for a Wine start on a busy
// machine: the longest a run may take, and how long a wait is watched to see
// that it holds.
inline constexpr int run_limit_ms = 30000;
inline constexpr int still_waiting_ms = 300;

#endif
