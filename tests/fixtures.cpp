/*
 * Builds the descriptors a program under test gets as standard input or output, in both ordinary
 * and awkward states. Low-level helpers make pipes, sockets and pseudo-terminals; the to_, from_
 * and key_ functions arrange these into pairs, one end for the child and one for the test.
 * Ownership moves out with the returned struct, so an end left out of it closes on return, and
 * several cases rely on that to produce an end of input or a missing reader. Content is queued
 * before the function returns, with nobody reading yet, so it has to fit in the kernel's buffer.
 */
#include "fixtures.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include "process.h"

// F_SETFL replaces the whole set of status flags, so the current ones are read first and kept. The
// flag belongs to the open file, not the descriptor: a duplicate, or a child that inherits it,
// sees it too.
void set_nonblocking(int fd) {
  int const flags = checked(::fcntl(fd, F_GETFL), "fcntl F_GETFL");
  checked(::fcntl(fd, F_SETFL, flags | O_NONBLOCK), "fcntl F_SETFL");
}

std::size_t fill_without_blocking(int write_end) {
  set_nonblocking(write_end);
  std::size_t filled = 0;
  std::string const chunk(4096, 'f');
  // Runs twice, with size 4096 and then 1. A pipe refuses a 4096-byte write whole when less room
  // than that is left, so single bytes top up the remainder. An empty pipe of 65536 bytes takes 16
  // chunks, then refuses the first single byte, and 65536 is returned. Bytes already in the pipe
  // are not counted.
  for (std::size_t size = chunk.size(); size > 0; size = size == 1 ? 0 : 1) {
    ssize_t written = 0;
    while ((written = ::write(write_end, chunk.data(), size)) > 0) {
      filled += static_cast<std::size_t>(written);
    }
    // EAGAIN means full, the expected way out of the inner loop; another error is passed on
    // through checked while errno still holds it.
    if (errno != EAGAIN) {
      checked(-1, "write to fill a pipe");
    }
  }
  return filled;
}

// ---------------------------------------------------------------------------
// Sockets.

namespace {

// The port stays 0, so bind() lets the kernel choose a free one and tests running side by side do
// not collide. Callers that need the number ask getsockname() afterwards.
sockaddr_in loopback_address() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

unique_fd listening_socket() {
  unique_fd listener(checked(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket"));
  sockaddr_in const address = loopback_address();
  checked(::bind(listener.fd, reinterpret_cast<sockaddr const*>(&address), sizeof address), "bind");
  checked(::listen(listener.fd, 1), "listen");
  return listener;
}

pipe_ends connect_on_loopback() {
  unique_fd const listener = listening_socket();
  sockaddr_in address{};
  socklen_t length = sizeof address;
  auto* const generic = reinterpret_cast<sockaddr*>(&address);
  checked(::getsockname(listener.fd, generic, &length), "getsockname");
  unique_fd connected(checked(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket"));
  // One thread can connect before it accepts, because the kernel completes the handshake into the
  // listener's backlog. The listener closes on return; the accepted connection does not depend on
  // it.
  checked(::connect(connected.fd, generic, length), "connect");
  unique_fd accepted(checked(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC), "accept4"));
  return {.read = std::move(accepted), .write = std::move(connected)};
}

// Callers pass the bare type, as close-on-exec is added here. Without it a started program could
// inherit a copy of its peer's end, and closing the test's copy would no longer end the stream.
pipe_ends socket_pair(int type) {
  std::array<int, 2> ends{};
  checked(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends.data()), "socketpair");
  return {.read = unique_fd(ends[0]), .write = unique_fd(ends[1])};
}

pipe_ends udp_pair() {
  unique_fd receiver(checked(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), "socket"));
  sockaddr_in address = loopback_address();
  auto* const generic = reinterpret_cast<sockaddr*>(&address);
  checked(::bind(receiver.fd, generic, sizeof address), "bind");
  socklen_t length = sizeof address;
  checked(::getsockname(receiver.fd, generic, &length), "getsockname");
  unique_fd sender(checked(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), "socket"));
  // Connecting a UDP socket exchanges no packets; it only fixes the destination, which lets
  // send_each use send() without an address.
  checked(::connect(sender.fd, generic, length), "connect");
  return {.read = std::move(receiver), .write = std::move(sender)};
}

void send_each(int socket, std::vector<std::string> const& messages) {
  for (std::string const& message : messages) {
    checked_whole(::send(socket, message.data(), message.size(), 0), message.size(), "send");
  }
}

void set_low_water_mark(int fd, int bytes) {
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) != 0 && errno != ENOTSOCK) {
    checked(-1, "setsockopt SO_RCVLOWAT");
  }
}

// ---------------------------------------------------------------------------
// Pseudo-terminals.

terminal_pair open_terminal() {
  int controller = -1;
  int terminal = -1;
  checked(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), "openpty");
  // Both descriptors get an owner before the next call that can throw, so a failing fcntl does not
  // leak them. openpty takes no close-on-exec flag, hence the separate calls.
  terminal_pair pair{.controller = unique_fd(controller), .terminal = unique_fd(terminal)};
  checked(::fcntl(controller, F_SETFD, FD_CLOEXEC), "fcntl F_SETFD");
  checked(::fcntl(terminal, F_SETFD, FD_CLOEXEC), "fcntl F_SETFD");
  return pair;
}

void type(int controller, std::string_view keys) {
  checked_whole(::write(controller, keys.data(), keys.size()), keys.size(), "write to a terminal");
}

// Canonical mode changes nothing, so it relies on a terminal still in its initial state and does
// not undo an earlier mode. The raw modes clear ICANON only; echo and signal keys stay as they
// were.
void set_terminal_mode(int terminal, terminal_mode mode) {
  if (mode == terminal_mode::canonical) {
    return;
  }
  if (mode == terminal_mode::nonblocking) {
    set_nonblocking(terminal);
    return;
  }
  termios settings{};
  checked(::tcgetattr(terminal, &settings), "tcgetattr");
  if (mode != terminal_mode::canonical_no_minimum) {
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  }
  settings.c_cc[VMIN] = 0;
  if (mode == terminal_mode::raw) {
    settings.c_cc[VMIN] = 1;
  } else if (mode == terminal_mode::raw_minimum_two) {
    settings.c_cc[VMIN] = 2;
  }
  // VTIME counts tenths of a second. For raw_short_timeout, VMIN stays 0 and VTIME is 1, so a read
  // waits at most 0.1 s for a first byte.
  settings.c_cc[VTIME] = mode == terminal_mode::raw_short_timeout ? 1 : 0;
  // TCSANOW applies the settings without discarding input, so keys typed before the change survive
  // it.
  checked(::tcsetattr(terminal, TCSANOW, &settings), "tcsetattr");
}

void read_terminal_without_lines(int terminal) {
  set_terminal_mode(terminal, terminal_mode::raw_no_minimum);
}

// ---------------------------------------------------------------------------
// Standard output.

namespace {

// The same open file again, with a position and access mode of its own.
unique_fd reopen(int fd, int flags) {
  // Opening the /proc entry creates a new open file, whereas dup() would share the position and
  // status flags. The original descriptor must still be open at this point.
  return open_path(("/proc/self/fd/" + std::to_string(fd)).c_str(), flags);
}

}  // namespace

output_end to_pipe() {
  pipe_ends ends = make_pipe();
  return {.given = std::move(ends.write), .kept = std::move(ends.read)};
}

// The reader has its own position, starting at 0, so the child's writes do not move it and reading
// back does not disturb where the child writes next.
output_end to_file() {
  unique_fd file = make_file("");
  unique_fd reader = reopen(file.fd, O_RDONLY);
  return {.given = std::move(file), .kept = std::move(reader)};
}

output_end to_dev_null() { return {.given = open_path("/dev/null", O_WRONLY), .kept = {}}; }

// Opening succeeds, but writes fail with ENOSPC, as on a full disk.
output_end to_dev_full() { return {.given = open_path("/dev/full", O_WRONLY), .kept = {}}; }

output_end to_closed() { return {}; }

output_end to_read_only_file() {
  unique_fd const file = make_file("");
  return {.given = reopen(file.fd, O_RDONLY), .kept = {}};
}

output_end to_pipe_read_end() {
  pipe_ends ends = make_pipe();
  return {.given = std::move(ends.read), .kept = {}};  // its write end closes with this
}

output_end to_broken_pipe() {
  pipe_ends ends = make_pipe();
  return {.given = std::move(ends.write), .kept = {}};  // no reader left
}

// No value means the output cannot be observed; an empty string means it can, but nothing new
// arrived. Tests need to tell the two apart.
std::optional<std::string> read_back(output_end const& output) {
  if (output.kept.fd < 0) {
    return std::nullopt;
  }
  return read_available(output.kept.fd);
}

// ---------------------------------------------------------------------------
// Standard input, holding content from the start.

input_end from_file(std::string const& content) {
  return {.given = make_file(content), .other_end = {}};
}

input_end from_pipe(std::string const& content) {
  pipe_ends ends = make_pipe();
  checked_whole(::write(ends.write.fd, content.data(), content.size()), content.size(),
                "write to a pipe");
  return {.given = std::move(ends.read), .other_end = {}};
}

input_end from_dev_null(std::string const& /*content*/) {
  return {.given = open_path("/dev/null", O_RDONLY), .other_end = {}};
}

input_end from_closed(std::string const& /*content*/) { return {}; }

input_end from_directory(std::string const& /*content*/) {
  return {.given = open_path("/", O_RDONLY | O_DIRECTORY), .other_end = {}};
}

input_end from_pipe_write_end(std::string const& /*content*/) {
  pipe_ends ends = make_pipe();
  return {.given = std::move(ends.write), .other_end = std::move(ends.read)};
}

input_end from_write_only_terminal(std::string const& /*content*/) {
  terminal_pair pty = open_terminal();
  std::array<char, 64> name{};
  checked_error_number(::ttyname_r(pty.terminal.fd, name.data(), name.size()), "ttyname_r");
  // The terminal is opened a second time while pty.terminal still holds it, so the controller
  // never sees its last user leave. O_NOCTTY keeps it from becoming the test process's controlling
  // terminal.
  return {.given = open_path(name.data(), O_WRONLY | O_NOCTTY),
          .other_end = std::move(pty.controller)};
}

input_end from_listening_socket(std::string const& /*content*/) {
  return {.given = listening_socket(), .other_end = {}};
}

input_end from_terminal_controller(std::string const& content) {
  terminal_pair pty = open_terminal();
  // Written on the terminal side, so the content travels as program output and comes out at the
  // controller. Default output processing applies: a newline arrives there as "\r\n". The terminal
  // end is kept because reads on the controller fail with EIO once its last user has closed.
  type(pty.terminal.fd, content);
  return {.given = std::move(pty.controller), .other_end = std::move(pty.terminal)};
}

input_end from_unix_datagrams(std::string const& content) {
  pipe_ends ends = socket_pair(SOCK_DGRAM);
  // With content "kx", a one-byte read of the second datagram yields "k" and drops the "x", which
  // leaves "next" in the queue.
  send_each(ends.write.fd, {"", content, "next"});
  return {.given = std::move(ends.read), .other_end = std::move(ends.write)};
}

input_end from_udp_datagrams(std::string const& content) {
  pipe_ends ends = udp_pair();
  send_each(ends.write.fd, {"", content, "next"});
  return {.given = std::move(ends.read), .other_end = std::move(ends.write)};
}

input_end from_empty_record(std::string const& content) {
  pipe_ends ends = socket_pair(SOCK_SEQPACKET);
  send_each(ends.write.fd, {"", content});
  return {.given = std::move(ends.read), .other_end = std::move(ends.write)};
}

namespace {

// Taking ends by value makes this function the owner of the write end, which is destroyed on
// return. Bytes sent earlier stay queued, so the reader gets the content first and then the end of
// input.
input_end sent_then_closed(pipe_ends ends, std::string const& content) {
  send_each(ends.write.fd, {content});
  return {.given = std::move(ends.read), .other_end = {}};  // the peer closes here
}

}  // namespace

input_end from_closed_unix_socket(std::string const& content) {
  return sent_then_closed(socket_pair(SOCK_STREAM), content);
}

input_end from_closed_tcp_connection(std::string const& content) {
  return sent_then_closed(connect_on_loopback(), content);
}

// ---------------------------------------------------------------------------
// Standard input for a key typed later.

pipe_ends key_pipe() { return make_pipe(); }

pipe_ends nonblocking_key_pipe() {
  pipe_ends channel = make_pipe();
  set_nonblocking(channel.read.fd);
  return channel;
}

pipe_ends key_socket_with_timeout() {
  pipe_ends channel = socket_pair(SOCK_STREAM);
  // 20000 microseconds is 20 ms; a read that finds nothing by then fails with EAGAIN, although the
  // peer is still open.
  timeval const timeout{.tv_sec = 0, .tv_usec = 20000};
  checked(::setsockopt(channel.read.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout),
          "setsockopt SO_RCVTIMEO");
  return channel;
}

pipe_ends key_socket_with_low_water_mark() {
  pipe_ends channel = connect_on_loopback();
  // With one byte typed, 1 is below the mark of 5, so poll() does not report the socket readable,
  // yet a blocking one-byte read returns.
  set_low_water_mark(channel.read.fd, 5);
  return channel;
}

pipe_ends key_unix_datagrams() {
  pipe_ends channel = socket_pair(SOCK_DGRAM);
  send_each(channel.write.fd, {""});
  return channel;
}

pipe_ends key_udp_datagrams() {
  pipe_ends channel = udp_pair();
  send_each(channel.write.fd, {""});
  return channel;
}

pipe_ends key_socket() { return socket_pair(SOCK_STREAM); }

pipe_ends key_tcp_connection() { return connect_on_loopback(); }

pipe_ends key_seqpacket_socket() { return socket_pair(SOCK_SEQPACKET); }

// The path is built from directory, which must therefore stay declared before it. On destruction
// the ends close before the directory goes.
named_pipe::named_pipe(std::string_view content) : path(directory.path + "/stdin") {
  checked(::mkfifo(path.c_str(), 0600), "mkfifo");
  // Opened without waiting for a writer, then made to wait as pipes do.
  ends.read = open_path(path.c_str(), O_RDONLY | O_NONBLOCK);
  // Opening a FIFO for writing waits for a reader; the read end above already is one, so this
  // returns at once. Swapping the two opens would hang here.
  ends.write = open_path(path.c_str(), O_WRONLY);
  int const flags = checked(::fcntl(ends.read.fd, F_GETFL), "fcntl F_GETFL");
  checked(::fcntl(ends.read.fd, F_SETFL, flags & ~O_NONBLOCK), "fcntl F_SETFL");
  checked_whole(::write(ends.write.fd, content.data(), content.size()), content.size(),
                "write to a named pipe");
}
