#ifndef RESULT_REPORT_TESTS_FIXTURES_H
#define RESULT_REPORT_TESTS_FIXTURES_H

// The streams the tests hand the program: pipes, files, sockets and
// pseudo-terminals, set up as a caller may leave them. A set-up call that
// fails throws, naming the call and the system's description of its error,
// so the test fails there and not later for a wrong reason.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"

void set_nonblocking(int fd);

// Fills a pipe until it takes no more, leaving its write end non-blocking as
// a caller might; returns how many bytes it holds.
std::size_t fill_without_blocking(int write_end);

// ---------------------------------------------------------------------------
// Sockets.

// A socket as inetd hands it to a "wait" service: listening, not connected.
unique_fd listening_socket();

// A TCP connection on the loopback interface: the accepted end, and the end
// that connected.
pipe_ends connect_on_loopback();

// A pair of connected sockets of the given type: the end the child reads,
// and the end the test sends from.
pipe_ends socket_pair(int type);

// UDP on the loopback interface: a bound socket, and one connected to it.
pipe_ends udp_pair();

// Sends each of messages as a datagram or record of its own, empty ones too.
void send_each(int socket, std::vector<std::string> const& messages);

// Sets SO_RCVLOWAT. A pipe has none, and refuses with ENOTSOCK: the one
// refusal expected, since the tests reset the mark on whatever input they used.
void set_low_water_mark(int fd, int bytes);

// ---------------------------------------------------------------------------
// Pseudo-terminals.

struct terminal_pair {
  unique_fd controller;
  unique_fd terminal;
};

terminal_pair open_terminal();

// Types keys, in one write: on a terminal's controller, as a person at the
// terminal would, or into the other end of a pipe or socket.
void type(int controller, std::string_view keys);

// How the terminal was left by whoever ran before the program.
enum class terminal_mode {
  canonical,
  canonical_no_minimum,  // VMIN=0 too, which only a non-canonical read heeds
  nonblocking,           // O_NONBLOCK on the terminal's open file
  raw,                   // non-canonical, VMIN=1: one key is one byte
  raw_minimum_two,       // VMIN=2: poll() waits for two keys, a one-byte read for one
  raw_no_minimum,        // VMIN=0, VTIME=0: a read returns at once, key or not
  raw_short_timeout      // VMIN=0, VTIME=1: a read gives up after 0.1 s
};

void set_terminal_mode(int terminal, terminal_mode mode);

// Makes whatever the terminal still holds readable at once, complete line or not.
void read_terminal_without_lines(int terminal);

// ---------------------------------------------------------------------------
// Standard output: where the report goes.

// The child's standard output, and what the test keeps to read back what
// reached it.
struct output_end {
  unique_fd given;  // becomes the child's standard output; -1 leaves it closed
  unique_fd kept;   // reads what was written so far; -1 where nothing can
};

output_end to_pipe();
output_end to_file();
output_end to_dev_null();
output_end to_dev_full();
output_end to_closed();
// Descriptors a user can hand over that cannot be written at all.
output_end to_read_only_file();
output_end to_pipe_read_end();
output_end to_broken_pipe();

// What reached the output since the last look, where the test can see it.
std::optional<std::string> read_back(output_end const& output);

// ---------------------------------------------------------------------------
// Standard input, holding content from the start.

// The child's standard input, and the other end of its stream, kept open for
// the whole run where there is one.
struct input_end {
  unique_fd given;  // becomes the child's standard input; -1 leaves it closed
  unique_fd other_end;
};

input_end from_file(std::string const& content);
// The end of input follows the content.
input_end from_pipe(std::string const& content);
input_end from_dev_null(std::string const& content);
input_end from_closed(std::string const& content);
// Reading it fails.
input_end from_directory(std::string const& content);
// The read end stays open, so the pipe never ends.
input_end from_pipe_write_end(std::string const& content);
// The user's terminal, opened for writing only.
input_end from_write_only_terminal(std::string const& content);
input_end from_listening_socket(std::string const& content);
// The pseudo-terminal's master side, holding what its terminal wrote.
input_end from_terminal_controller(std::string const& content);
// A datagram socket never ends: an empty datagram before the key is neither
// a key nor the end of input. One read takes one datagram whole, so what is
// left is the datagram after the one the key came in.
input_end from_unix_datagrams(std::string const& content);
input_end from_udp_datagrams(std::string const& content);
// On a SOCK_SEQPACKET socket an empty record is how a closed peer shows too:
// it ends the wait, and the record after it stays.
input_end from_empty_record(std::string const& content);
// A stream socket whose peer has sent content and closed.
input_end from_closed_unix_socket(std::string const& content);
input_end from_closed_tcp_connection(std::string const& content);

// ---------------------------------------------------------------------------
// Standard input for a key typed later: the end the child reads, and the end
// the test types into.

pipe_ends key_pipe();
// As an earlier program may leave it.
pipe_ends nonblocking_key_pipe();
// SO_RCVTIMEO: a read gives up long before the key.
pipe_ends key_socket_with_timeout();
// SO_RCVLOWAT above what is typed: poll() holds out for more than one byte, a
// one-byte read does not.
pipe_ends key_socket_with_low_water_mark();
// An empty datagram, queued before the start, is no key.
pipe_ends key_unix_datagrams();
pipe_ends key_udp_datagrams();
pipe_ends key_socket();
pipe_ends key_tcp_connection();
pipe_ends key_seqpacket_socket();

// A pipe with a name of its own, so that a tracer can pick out the calls the
// program makes on it (strace -P): holding content from the start, its ends
// opened by the test, which keeps the write end open.
struct named_pipe {
  scratch_directory directory;
  std::string path;
  pipe_ends ends;
  explicit named_pipe(std::string_view content);
};

#endif
