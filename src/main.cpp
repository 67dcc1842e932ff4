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

using report_buffer =
    std::array<char, result_label.size() + std::numeric_limits<std::uint64_t>::digits10 + 1 +
                         line_end.size() + prompt.size()>;

// The result line and the prompt. Plain decimal digits, whatever the C
// library's or the locale's idea of a 64-bit conversion is.
std::string_view format_report(report_buffer& buffer, std::uint64_t value) noexcept {
  char* const begin = buffer.data();
  char* end = std::ranges::copy(result_label, begin).out;
  end = std::to_chars(end, begin + buffer.size(), value).ptr;
  end = std::ranges::copy(line_end, end).out;
  end = std::ranges::copy(prompt, end).out;
  return {begin, static_cast<std::size_t>(end - begin)};
}

void report_write_error(os_error error) noexcept {
  // One write, so the line cannot be torn by other writers on stderr.
  error_text_buffer description_scratch{};
  std::string_view const description = describe_error(error, description_scratch);
  std::array<char, error_label.size() + description_scratch.size() + line_end.size()> message{};
  std::size_t const description_length =
      std::min(description.size(), message.size() - error_label.size() - line_end.size());
  char* end = std::ranges::copy(error_label, message.data()).out;
  end =
      std::ranges::copy_n(description.begin(), static_cast<std::ptrdiff_t>(description_length), end)
          .out;
  end = std::ranges::copy(line_end, end).out;
  // Nothing is left to tell the user if stderr fails too; the status still says it.
  write_all(output_stream::standard_error,
            {message.data(), static_cast<std::size_t>(end - message.data())});
}

}  // namespace

int main() {
  keep_running_on_failed_writes();

  report_buffer buffer{};
  // One write for both texts: a program driving this one through pipes sees
  // the prompt before it must answer it, and a failure has one cause to tell.
  os_error const error =
      write_all(output_stream::standard_output, format_report(buffer, compute_result()));

  wait_for_key();

  if (error != no_error) {
    report_write_error(error);
    return 1;
  }
  return 0;
}
