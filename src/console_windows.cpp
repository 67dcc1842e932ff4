#include "console.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// How often a stream that cannot wait by itself (a pipe in PIPE_NOWAIT mode)
// is tried again: often enough to feel immediate, rare enough to cost nothing.
constexpr DWORD retry_interval_ms = 10;

// A write that makes no progress for this long counts as failed, so it
// cannot wait for ever on a pipe nobody reads.
constexpr DWORD stalled_write_limit_ms = 10000;

// Characters of a console line taken per read; a longer line takes more reads.
constexpr DWORD console_chunk = 1024;

HANDLE handle_of(output_stream stream) noexcept {
  return ::GetStdHandle(stream == output_stream::standard_output ? STD_OUTPUT_HANDLE
                                                                 : STD_ERROR_HANDLE);
}

// Reads the console until the line that holds the key is taken whole, however
// long, so none of it is left for the shell to run. A console that does not
// edit lines hands over single keys: one is taken.
void take_console_key(HANDLE console, DWORD mode) noexcept {
  std::array<wchar_t, console_chunk> chunk{};
  bool const whole_lines = (mode & ENABLE_LINE_INPUT) != 0;
  DWORD const wanted = whole_lines ? console_chunk : 1;
  DWORD received = 0;
  while (::ReadConsoleW(console, chunk.data(), wanted, &received, nullptr) != 0 && whole_lines &&
         received > 0 && chunk[received - 1] != L'\n') {
  }
}

}  // namespace

void keep_running_on_failed_writes() noexcept {
  // Windows reports a broken pipe or a full disk as a failed write and raises no signal.
}

os_error write_all(output_stream stream, std::string_view text) noexcept {
  HANDLE handle = handle_of(stream);
  DWORD stalled_ms = 0;
  while (!text.empty()) {
    DWORD const chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), MAXDWORD));
    DWORD written = 0;
    if (::WriteFile(handle, text.data(), chunk, &written, nullptr) == 0) {
      return ::GetLastError();
    }
    if (written > 0) {
      text.remove_prefix(written);
      stalled_ms = 0;
      continue;
    }
    // A full pipe in PIPE_NOWAIT mode takes nothing and says so only by the
    // count; its mode is the caller's, so wait for its reader instead.
    if (stalled_ms >= stalled_write_limit_ms) {
      return ERROR_TIMEOUT;
    }
    ::Sleep(retry_interval_ms);
    stalled_ms += retry_interval_ms;
  }
  return no_error;
}

void wait_for_key() noexcept {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (DWORD mode = 0; ::GetConsoleMode(input, &mode) != 0) {
    take_console_key(input, mode);
    return;
  }
  // An empty pipe in PIPE_NOWAIT mode answers at once that it has no data;
  // that is not the end of input, so keep asking.
  char byte = 0;
  DWORD received = 0;
  while (::ReadFile(input, &byte, 1, &received, nullptr) == 0 &&
         ::GetLastError() == ERROR_NO_DATA) {
    ::Sleep(retry_interval_ms);
  }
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
