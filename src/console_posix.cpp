#include "console.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace {

// A terminal in canonical mode never hands over more than this in one line.
constexpr std::size_t terminal_line_capacity = 4096;

int file_descriptor(output_stream stream) noexcept {
  return stream == output_stream::standard_output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

void keep_running_on_broken_pipe() noexcept {
  // Cannot fail for SIGPIPE; if it somehow did, the program would only be as it was.
  (void)std::signal(SIGPIPE, SIG_IGN);
}

os_error write_all(output_stream stream, std::string_view text) noexcept {
  int const fd = file_descriptor(stream);
  while (!text.empty()) {
    ssize_t const written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return no_error;
}

void wait_for_key() noexcept {
  // A terminal delivers the key together with the rest of its line; taking the
  // whole line at once keeps that rest from reaching the next program.
  std::array<char, terminal_line_capacity> input{};
  std::size_t const wanted = ::isatty(STDIN_FILENO) != 0 ? input.size() : 1;
  while (::read(STDIN_FILENO, input.data(), wanted) < 0 && errno == EINTR) {
  }
}

std::string_view describe_error(os_error error, error_text_buffer& /*scratch*/) noexcept {
  // Never translated: the program does not set a locale.
  return std::strerror(error);
}
