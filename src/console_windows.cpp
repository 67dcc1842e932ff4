#include "console.h"

#include <algorithm>
#include <array>
#include <cstddef>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Generous for one line typed at a console.
constexpr DWORD console_line_capacity = 4096;

HANDLE handle_of(output_stream stream) noexcept {
  return ::GetStdHandle(stream == output_stream::standard_output ? STD_OUTPUT_HANDLE
                                                                 : STD_ERROR_HANDLE);
}

bool is_console(HANDLE handle) noexcept {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void keep_running_on_broken_pipe() noexcept {
  // Windows reports a broken pipe as a failed write and raises no signal.
}

os_error write_all(output_stream stream, std::string_view text) noexcept {
  HANDLE handle = handle_of(stream);
  while (!text.empty()) {
    DWORD const chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), MAXDWORD));
    DWORD written = 0;
    if (::WriteFile(handle, text.data(), chunk, &written, nullptr) == 0) {
      return ::GetLastError();
    }
    text.remove_prefix(written);
  }
  return no_error;
}

void wait_for_key() noexcept {
  // A console in line mode delivers the key together with the rest of its
  // line; taking the whole line keeps that rest from reaching the shell.
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  std::array<char, console_line_capacity> buffer{};
  DWORD const wanted = is_console(input) ? console_line_capacity : 1;
  DWORD received = 0;
  ::ReadFile(input, buffer.data(), wanted, &received, nullptr);
}

std::string_view describe_error(os_error error, error_text_buffer& scratch) noexcept {
  DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, scratch.data(), static_cast<DWORD>(scratch.size()), nullptr);
  if (length == 0) {
    return "unknown error";
  }
  // System messages end in a line end of their own.
  while (length > 0 && (scratch[length - 1] == '\r' || scratch[length - 1] == '\n')) {
    --length;
  }
  return {scratch.data(), length};
}
