#include "console.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string_view>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A terminal in canonical mode never hands over more than this in one line.
constexpr std::size_t terminal_line_capacity = 4096;

// A write that makes no progress although the descriptor says it is ready is
// tried this many times in a row before it counts as failed, so it cannot
// spin for ever.
constexpr int stalled_write_limit = 100;

int file_descriptor(output_stream stream) noexcept {
  return stream == output_stream::standard_output ? STDOUT_FILENO : STDERR_FILENO;
}

// The caller may have left a stream non-blocking; it shares that setting with
// us, so instead of changing it, wait here until the stream is ready.
os_error wait_until_ready(int fd, short events) noexcept {
  pollfd ready{.fd = fd, .events = events, .revents = 0};
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return no_error;
}

bool is_temporary(int error) noexcept {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

// Only a terminal in canonical mode delivers a key together with its line.
bool delivers_whole_lines(int fd) noexcept {
  termios settings{};
  return ::tcgetattr(fd, &settings) == 0 && (settings.c_lflag & ICANON) != 0;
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
    if (written < 0 && !is_temporary(errno)) {
      return errno;
    }
    if (++stalled > stalled_write_limit) {
      return written < 0 ? errno : EIO;
    }
    if (os_error const error = wait_until_ready(fd, POLLOUT); error != no_error) {
      return error;
    }
  }
  return no_error;
}

void wait_for_key() noexcept {
  // Taking the whole line of a canonical terminal keeps the rest of it from
  // reaching the next program; anywhere else one byte is one key.
  std::array<char, terminal_line_capacity> input{};
  std::size_t const wanted = delivers_whole_lines(STDIN_FILENO) ? input.size() : 1;
  // A failed poll leaves nothing to wait on; the read ends the wait on data,
  // the end of input or a real failure.
  while (wait_until_ready(STDIN_FILENO, POLLIN) == no_error &&
         ::read(STDIN_FILENO, input.data(), wanted) < 0 && is_temporary(errno)) {
  }
}

std::string_view describe_error(os_error error, error_text_buffer& /*scratch*/) noexcept {
  // Never translated: the program does not set a locale.
  return std::strerror(error);
}
