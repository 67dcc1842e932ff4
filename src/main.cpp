#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "compute_result.h"
#include "console.h"

namespace {

constexpr std::string_view result_label = "result = ";
constexpr std::string_view prompt = ">";
constexpr std::string_view error_label = "result-report: write error: ";

using result_line_buffer =
    std::array<char, result_label.size() + std::numeric_limits<std::uint64_t>::digits10 + 1 +
                         line_end.size()>;

// Plain decimal digits, whatever the C library's or the locale's idea of a
// 64-bit conversion is.
std::string_view format_result_line(result_line_buffer& buffer, std::uint64_t value) noexcept {
  char* const begin = buffer.data();
  char* end = std::copy(result_label.begin(), result_label.end(), begin);
  end = std::to_chars(end, begin + buffer.size(), value).ptr;
  end = std::copy(line_end.begin(), line_end.end(), end);
  return {begin, static_cast<std::size_t>(end - begin)};
}

void report_write_error(os_error error) noexcept {
  // One write, so the line cannot be torn by other writers on stderr.
  error_text_buffer description_scratch{};
  std::string_view const description = describe_error(error, description_scratch);
  std::array<char, error_label.size() + description_scratch.size() + 1> message{};
  std::size_t const description_length =
      std::min(description.size(), message.size() - error_label.size() - 1);
  char* end = std::copy(error_label.begin(), error_label.end(), message.data());
  end = std::copy_n(description.data(), description_length, end);
  *end++ = '\n';
  // Nothing is left to tell the user if stderr fails too; the status still says it.
  write_all(output_stream::standard_error,
            {message.data(), static_cast<std::size_t>(end - message.data())});
}

}  // namespace

int main() {
  keep_running_on_broken_pipe();

  result_line_buffer line_buffer{};
  std::string_view const result_line = format_result_line(line_buffer, compute_result());

  // Both texts go out before the wait, so a program driving this one through
  // pipes sees the prompt before it must answer it.
  os_error const line_error = write_all(output_stream::standard_output, result_line);
  os_error const prompt_error = write_all(output_stream::standard_output, prompt);

  wait_for_key();

  os_error const first_error = line_error != no_error ? line_error : prompt_error;
  if (first_error != no_error) {
    report_write_error(first_error);
    return 1;
  }
  return 0;
}
