#ifndef RESULT_REPORT_TESTS_EXPECTED_OUTPUT_H
#define RESULT_REPORT_TESTS_EXPECTED_OUTPUT_H

// The texts the program writes, as every test expects them; the man page
// describes them. Plain C++, so the tests' Windows helper shares them too.

#include <string_view>

inline constexpr std::string_view expected_result_line = "result = 1234567890123456790";
inline constexpr std::string_view expected_prompt = ">";
inline constexpr std::string_view expected_error_label = "result-report: write error: ";

#endif
