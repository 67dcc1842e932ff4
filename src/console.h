#ifndef RESULT_REPORT_CONSOLE_H
#define RESULT_REPORT_CONSOLE_H

// The program's only contact with its surroundings: the standard streams.
// Each platform implements this in a file of its own.

#include <array>
#include <string_view>

#ifdef _WIN32
// What GetLastError() returns.
using os_error = unsigned long;
// Text-mode line end of the platform.
inline constexpr std::string_view line_end = "\r\n";
#else
// What errno holds.
using os_error = int;
inline constexpr std::string_view line_end = "\n";
#endif

inline constexpr os_error no_error = 0;

enum class output_stream { standard_output, standard_error };

// Keeps the system from ending the process over a write (a reader that went
// away, a file-size limit), so the failure is seen as a failed write instead.
void keep_running_on_failed_writes() noexcept;

// Writes all of text, straight to the system with no buffering in between,
// waiting for room where the stream has none yet. Returns no_error, or the
// system's code for the failure.
os_error write_all(output_stream stream, std::string_view text) noexcept;

// Waits until one keypress can be read from standard input, the input ends
// or reading fails, however the stream was left set up, and changes none of
// its modes. Takes exactly one byte from a pipe or file, and from a terminal
// that hands over whole lines the whole line the key ended.
void wait_for_key() noexcept;

using error_text_buffer = std::array<char, 256>;

// The system's own description of error, without a trailing line end.
std::string_view describe_error(os_error error, error_text_buffer& scratch) noexcept;

#endif
