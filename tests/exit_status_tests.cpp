// The manual's EXIT STATUS and DIAGNOSTICS: 0 when the report was written
// whole, 1 when writing it failed, however it failed, with one line on
// standard error in the system's own words; neither SIGPIPE nor SIGXFSZ ends
// the program, and it still waits for its key. Standard input is a file
// holding "xyz" unless a case says otherwise: exactly "yz" left afterwards
// shows the wait happened, failure or not.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "expectations.h"
#include "fixtures.h"
#include "process.h"

namespace {

using table_cases::operator<<;  // NOLINT(misc-unused-using-decls): gtest prints cases with it

struct destination_case {
  char const* name;
  output_end (*make_output)();
  int status;               // expected exit status
  char const* posix_error;  // expected description, or nullptr for no error line
  // The system error a Windows write fails with there, as Wine reports it:
  // a descriptor it cannot write is no handle at all to it.
  unsigned long windows_error = 0;
  std::string input = "xyz";
};

class Destination : public testing::TestWithParam<destination_case> {};

TEST_P(Destination, WritesReportWaitsForOneByteAndTellsTheStatus) {
  destination_case const& c = GetParam();
  unique_fd const input = make_file(c.input);
  output_end output = c.make_output();

  captured_child const child = start_captured({.input = input.fd, .output = output.given.fd});
  output.given.reset();
  finished_run run = finish(child);
  run.output = read_back(output);

  expect_exit(run, c.status);
  if (run.output) {
    EXPECT_EQ(*run.output, expected_report()) << run;
  }
  if (c.posix_error != nullptr && target().windows) {
    EXPECT_EQ(run.errors, windows_error_line(c.windows_error)) << run;
  } else {
    expect_errors(run, c.posix_error);
  }
  EXPECT_EQ(read_available(input.fd), c.input.substr(std::min<std::size_t>(1, c.input.size())))
      << run;
}

INSTANTIATE_TEST_SUITE_P(
    Output, Destination,
    testing::Values(
        destination_case{"file", to_file, 0, nullptr},
        destination_case{"pipe", to_pipe, 0, nullptr},
        destination_case{"dev_null", to_dev_null, 0, nullptr},
        // ERROR_DISK_FULL, ERROR_INVALID_HANDLE, ERROR_PIPE_NOT_CONNECTED
        destination_case{"dev_full", to_dev_full, 1, "No space left on device", 112},
        destination_case{"closed", to_closed, 1, "Bad file descriptor", 6},
        destination_case{"broken_pipe", to_broken_pipe, 1, "Broken pipe", 233},
        destination_case{"read_only_file", to_read_only_file, 1, "Bad file descriptor", 6},
        destination_case{"read_only_file_input_ended", to_read_only_file, 1, "Bad file descriptor",
                         6, ""},
        destination_case{"pipe_read_end", to_pipe_read_end, 1, "Bad file descriptor", 6},
        destination_case{"pipe_read_end_input_ended", to_pipe_read_end, 1, "Bad file descriptor", 6,
                         ""}),
    case_name{});

// How much of the report fits under the file-size limit.
constexpr std::size_t file_size_limit = 10;

// A file-size limit belongs to POSIX systems; under Wine it ends Wine's own
// server instead.
TEST(PosixOutput, SizeLimitedFileKeepsWhatFitsAndFails) {
  unique_fd const input = make_file("xyz");
  unique_fd const output = make_file("");

  finished_run const run = finish(
      start_captured({.input = input.fd, .output = output.fd, .file_size_limit = file_size_limit}));

  expect_exit(run, 1);
  EXPECT_EQ(file_content(output.fd), expected_report().substr(0, file_size_limit)) << run;
  expect_write_error(run, "File too large");
  EXPECT_EQ(read_available(input.fd), "yz") << run;
}

// The error line of a program whose standard output is closed, under
// environment: the helper's words for ERROR_INVALID_HANDLE there. Returns the
// program's line.
std::string expect_windows_error_line(std::vector<std::string> const& environment) {
  unique_fd const input = make_file("xyz");
  finished_run const run = finish(start_captured({.environment = environment, .input = input.fd}));
  std::string expected = windows_error_line(6, environment);
  expect_exit(run, 1);
  EXPECT_EQ(run.errors, expected) << run;
  return expected;
}

// The error line speaks the system's language, whichever it is: under a
// German locale, Wine's own German words for the error.
TEST(WindowsErrorLine, InTheSystemsOwnLanguage) {
  if (!have_windows_helper()) {
    GTEST_SKIP() << "needs the Windows program and --helper";
  }
  std::string const german = expect_windows_error_line({"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8"});
  EXPECT_NE(german, windows_error_line(6)) << "the locale must select another language";
}

// Only the line end is taken off the system's text: under a Chinese locale
// it ends in a full stop of two bytes, neither of them ASCII, in the ANSI
// code page (GBK).
TEST(WindowsErrorLine, KeepsTheLastCharactersWhateverTheirBytes) {
  if (!have_windows_helper()) {
    GTEST_SKIP() << "needs the Windows program and --helper";
  }
  std::string const chinese = expect_windows_error_line({"LANG=zh_CN.UTF-8", "LC_ALL=zh_CN.UTF-8"});
  ASSERT_TRUE(chinese.ends_with("\r\n") && chinese.size() > 2) << chinese;
  auto const last = static_cast<unsigned char>(chinese[chinese.size() - 3]);
  EXPECT_GE(last, 0x80U) << "the locale must end the text in a character that is not ASCII: "
                         << chinese;
}

}  // namespace
