#ifndef RESULT_REPORT_CONSOLE_H
#define RESULT_REPORT_CONSOLE_H

// The program's only contact with its surroundings: the standard streams.
// console_posix.cpp and console_windows.cpp each keep this contract for their
// platform, which the manual promises users (doc/result-report.1.in). None
// of these functions changes a mode of the streams it was given, since they
// are shared with the caller.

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
// away, a file-size limit), so the failure is seen as a failed write instead:
// POSIX ignores SIGPIPE and SIGXFSZ; Windows raises no such signal.
void keep_running_on_failed_writes() noexcept;

// Writes all of text, straight to the system with no buffering in between,
// and returns no_error once the stream has taken the last byte, or the code
// of the write that failed. A stream with no room yet, as a full pipe the
// caller left non-blocking, is waited for; a write the system refuses fails
// at once, with the system's code.
//   POSIX: a write that takes nothing, says "not yet" (EAGAIN) or is
//     interrupted by a signal is tried again, after waiting up to 50 ms for
//     poll() to call the stream ready, for as long as the reader lives; but
//     after a hundred such writes in a row that poll() had called ready, with
//     no byte taken in between, the next fails, with its own code or, where
//     it took nothing, with EIO of the program's own.
//   Windows: a pipe in PIPE_NOWAIT mode that takes nothing is tried again
//     every 10 ms; after 10 seconds without a byte taken it fails with
//     ERROR_TIMEOUT, of the program's own.
os_error write_all(output_stream stream, std::string_view text) noexcept;

// Waits until one key can be taken from standard input, and takes it; the
// wait ends too when the input is at its end or reading it fails, neither
// of which is an error to report. It takes one byte from a pipe, a file, a
// stream socket or a pseudo-terminal's master side, one datagram from a
// datagram socket, the whole line the key ended from a terminal or console
// that edits lines, however long, and one key from one that does not.
//   POSIX: a read interrupted by a signal, or one that says "not yet"
//     (EAGAIN, or nothing from a terminal whose reads return at once), is
//     tried again, after waiting up to 50 ms for poll() to call the stream
//     ready; after a hundred such reads in a row that poll() had called
//     ready, the next ends the wait, as for a stream that can never be read.
//     Where poll() cannot be used (a descriptor limit of zero) the wait is
//     50 ms each time. An empty datagram is neither a key nor the end of
//     input, since a datagram socket has none: it is taken, as progress,
//     and the hundred count from there. An empty record of a SOCK_SEQPACKET
//     socket is its end, as a closed peer shows it. A terminal that hung up
//     ends the wait.
//   Windows: an empty pipe in PIPE_NOWAIT mode is asked again every 10 ms for
//     as long as it stays empty; any other failure ends the wait, as that of
//     a pipe whose writer went away or a named pipe still listening or
//     disconnected. A message-mode pipe gives one byte of a message and keeps
//     the rest.
void wait_for_key() noexcept;

using error_text_buffer = std::array<char, 256>;

// The system's own description of error, without a trailing line end:
// POSIX strerror's, never translated, since the program sets no locale;
// Windows' FormatMessage text in the system's language and ANSI code page,
// kept in scratch, or "unknown error" where the system has none that fits
// in it.
std::string_view describe_error(os_error error, error_text_buffer& scratch) noexcept;

#endif
