#include "console.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <span>
#include <string_view>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A terminal in canonical mode never hands over more than this in one line.
constexpr std::size_t terminal_line_capacity = 4096;

// How long a stream that said "not yet" is left before it is asked again, at
// most: often enough to feel immediate, rare enough to cost nothing.
constexpr int retry_interval_ms = 50;

// A stream that says "not yet" although poll just called it ready is asked
// this many times in a row before it counts as failed, so it cannot spin for
// ever.
constexpr int stalled_limit = 100;

int file_descriptor(output_stream stream) noexcept {
  return stream == output_stream::standard_output ? STDOUT_FILENO : STDERR_FILENO;
}

// Waits, after the stream said "not yet", until poll calls it ready or for a
// moment at most; poll is only a hint, since it may ask for more than one
// byte (a terminal's VMIN, a socket's SO_RCVLOWAT) or fail (EINVAL under a
// zero descriptor limit), so the stream is always asked again. Says whether
// poll called it ready.
bool wait_a_moment(int fd, short events) noexcept {
  pollfd ready{.fd = fd, .events = events, .revents = 0};
  int const result = ::poll(&ready, 1, retry_interval_ms);
  if (result < 0 && errno != EINTR) {
    timespec const moment{.tv_sec = 0, .tv_nsec = retry_interval_ms * 1000L * 1000L};
    (void)::nanosleep(&moment, nullptr);
  }
  return result > 0;
}

// A read or write that says "not yet" rather than that it failed.
bool is_temporary(int error) noexcept {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

// The settings of a terminal that a user types on. A pseudo-terminal's master
// side reports its terminal's settings as if they were its own, but carries
// bytes a program wrote, not typed lines.
bool typed_terminal_settings(int fd, termios& settings) noexcept {
  // Only a master answers TIOCGPTN; unlike ptsname(), it needs no /dev/pts
  // to look the terminal up in, and no device numbers.
  unsigned int terminal_number = 0;
  return ::tcgetattr(fd, &settings) == 0 && ::ioctl(fd, TIOCGPTN, &terminal_number) != 0;
}

// A terminal that hung up answers every read with nothing, as one whose
// reads return at once does before a key, but no longer answers for its
// settings: poll() would tell the hang-up too, but cannot under a descriptor
// limit of zero.
bool hung_up(int fd) noexcept {
  termios settings{};
  return ::tcgetattr(fd, &settings) != 0;
}

// A socket is asked without blocking: a TCP socket does not wake a blocked
// read before its SO_RCVLOWAT is reached, however little the read wants.
ssize_t read_key(int fd, bool from_socket, std::span<char> buffer) noexcept {
  return from_socket ? ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT)
                     : ::read(fd, buffer.data(), buffer.size());
}

}  // namespace

void keep_running_on_failed_writes() noexcept {
  // A reader that went away or a file-size limit would otherwise end the
  // process; ignored, each shows as a failed write instead. Neither call can
  // fail for these signals.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

os_error write_all(output_stream stream, std::string_view text) noexcept {
  int const fd = file_descriptor(stream);
  int stalled = 0;
  while (!text.empty()) {
    ssize_t const written = ::write(fd, text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(static_cast<std::size_t>(written));
      stalled = 0;
      continue;
    }
    int const error = written < 0 ? errno : EIO;
    if ((written < 0 && !is_temporary(error)) || stalled >= stalled_limit) {
      return error;
    }
    // The caller may have left the stream non-blocking; it shares that
    // setting with us, so wait here for room instead of changing it.
    if (wait_a_moment(fd, POLLOUT)) {
      ++stalled;
    }
  }
  return no_error;
}

void wait_for_key() noexcept {
  // Taking the whole line of a canonical terminal keeps the rest of it from
  // reaching the next program; anywhere else one byte is one key.
  termios settings{};
  bool const typed = typed_terminal_settings(STDIN_FILENO, settings);
  // Only a terminal in canonical mode delivers a key together with its line.
  bool const whole_lines = typed && (settings.c_lflag & ICANON) != 0;
  // A read that returns nothing is the end of input, except on a terminal in
  // non-canonical mode with VMIN=0, whose reads return at once, key or not.
  bool const returns_before_keys = typed && !whole_lines && settings.c_cc[VMIN] == 0;
  std::array<char, terminal_line_capacity> input{};
  std::span<char> const wanted(input.data(), whole_lines ? input.size() : 1);
  int socket_type = 0;
  socklen_t type_size = sizeof socket_type;
  bool const from_socket =
      ::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &socket_type, &type_size) == 0;
  // A datagram socket has no end: an empty datagram is neither a key nor the
  // end of input. A SOCK_SEQPACKET socket shows its end the same way, and
  // ends the wait with it.
  bool const empty_reads_are_datagrams = from_socket && socket_type == SOCK_DGRAM;
  // Asked first, the stream itself says whether it can ever be read, and
  // hands over the one byte wanted where poll would hold out for more.
  int stalled = 0;
  for (;;) {
    ssize_t const got = read_key(STDIN_FILENO, from_socket, wanted);
    if (got == 0 && empty_reads_are_datagrams) {
      // Taking it was progress; a socket shut down for reading says EAGAIN.
      stalled = 0;
      continue;
    }
    bool const not_yet =
        got < 0 ? is_temporary(errno) : got == 0 && returns_before_keys && !hung_up(STDIN_FILENO);
    if (!not_yet || stalled >= stalled_limit) {
      return;
    }
    if (wait_a_moment(STDIN_FILENO, POLLIN)) {
      ++stalled;
    }
  }
}

std::string_view describe_error(os_error error, error_text_buffer& /*scratch*/) noexcept {
  // Never translated: the program does not set a locale.
  return std::strerror(error);
}
