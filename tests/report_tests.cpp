// Behaviour of the real executable: what reaches each kind of standard output,
// what is taken from each kind of standard input, and what the exit status says.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "process.h"

namespace {

constexpr std::string_view error_prefix = "result-report: write error: ";

// Checks a write-error line: exact where the C library's text is known,
// otherwise (Windows' own message table) its shape.
void expect_write_error(std::string const& error_output, std::string_view posix_description) {
  if (!target().windows) {
    EXPECT_EQ(error_output, std::string(error_prefix) + std::string(posix_description) + "\n");
    return;
  }
  ASSERT_GT(error_output.size(), error_prefix.size() + 1) << error_output;
  EXPECT_EQ(error_output.substr(0, error_prefix.size()), error_prefix);
  EXPECT_EQ(error_output.find('\n'), error_output.size() - 1) << "one line: " << error_output;
  EXPECT_EQ(error_output.find('\r'), std::string::npos) << error_output;
}

// Names each instance of a table after its case.
struct case_name {
  template <typename table_case>
  std::string operator()(testing::TestParamInfo<table_case> const& instance) const {
    return instance.param.name;
  }
};

// Shows a case by its name in failure messages instead of as raw bytes.
template <typename table_case>
auto operator<<(std::ostream& out, table_case const& shown) -> decltype(shown.name, out) {
  return out << shown.name;
}

// Runs the program with its output and errors captured in pipes, and expects
// the report, nothing on stderr and status 0.
void expect_clean_run(launch how) {
  pipe_ends output = make_pipe();
  pipe_ends errors = make_pipe();
  how.output = output.write.fd;
  how.error = errors.write.fd;
  pid_t const child = start_program(how);
  output.write.reset();
  errors.write.reset();
  exit_outcome const outcome = wait_for_exit(child, run_limit);

  ASSERT_TRUE(outcome.exited) << describe(outcome);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(read_available(output.read.fd), expected_report());
  EXPECT_EQ(read_available(errors.read.fd), "");
}

// ---------------------------------------------------------------------------
// Where standard output goes. Standard input holds "xyz" in a file in every
// case: exactly "yz" left afterwards shows the wait happened, failure or not.

enum class destination { file, pipe, dev_null, dev_full, closed, broken_pipe };

struct destination_case {
  char const* name;
  destination where;
  bool captured;            // the bytes written can be read back
  int status;               // expected exit status
  char const* posix_error;  // expected description, or nullptr for no error line
};

class Destination : public testing::TestWithParam<destination_case> {};

TEST_P(Destination, WritesReportWaitsForOneByteAndTellsTheStatus) {
  destination_case const& c = GetParam();
  unique_fd input = make_file("xyz");
  pipe_ends errors = make_pipe();

  unique_fd output_file;
  pipe_ends output_pipe;
  int output = -1;
  switch (c.where) {
    case destination::file:
      output_file = make_file("");
      output = output_file.fd;
      break;
    case destination::pipe:
    case destination::broken_pipe:
      output_pipe = make_pipe();
      output = output_pipe.write.fd;
      break;
    case destination::dev_null:
      output_file = open_path("/dev/null", O_WRONLY);
      output = output_file.fd;
      break;
    case destination::dev_full:
      output_file = open_path("/dev/full", O_WRONLY);
      output = output_file.fd;
      break;
    case destination::closed:
      break;
  }
  if (c.where == destination::broken_pipe) {
    output_pipe.read.reset();
  }

  pid_t const child = start_program({{}, std::nullopt, input.fd, output, errors.write.fd});
  output_pipe.write.reset();
  errors.write.reset();
  exit_outcome const outcome = wait_for_exit(child, run_limit);

  ASSERT_TRUE(outcome.exited) << describe(outcome);
  EXPECT_EQ(outcome.status, c.status);
  if (c.captured) {
    std::string const written = c.where == destination::file ? file_content(output_file.fd)
                                                             : read_available(output_pipe.read.fd);
    EXPECT_EQ(written, expected_report());
  }
  std::string const error_output = read_available(errors.read.fd);
  if (c.posix_error == nullptr) {
    EXPECT_EQ(error_output, "");
  } else {
    expect_write_error(error_output, c.posix_error);
  }
  EXPECT_EQ(read_available(input.fd), "yz");
}

INSTANTIATE_TEST_SUITE_P(
    Output, Destination,
    testing::Values(
        destination_case{"file", destination::file, true, 0, nullptr},
        destination_case{"pipe", destination::pipe, true, 0, nullptr},
        destination_case{"dev_null", destination::dev_null, false, 0, nullptr},
        destination_case{"dev_full", destination::dev_full, false, 1, "No space left on device"},
        destination_case{"closed", destination::closed, false, 1, "Bad file descriptor"},
        destination_case{"broken_pipe", destination::broken_pipe, false, 1, "Broken pipe"}),
    case_name{});

// ---------------------------------------------------------------------------
// Where standard input comes from.

enum class source { file, pipe, dev_null, closed, directory };

struct source_case {
  char const* name;
  source from;
  std::string content;  // what the file or pipe holds before the start
  std::string left;     // what must still be there afterwards
};

class Source : public testing::TestWithParam<source_case> {};

TEST_P(Source, TakesExactlyOneByteAndLeavesTheRest) {
  source_case const& c = GetParam();
  unique_fd input;
  pipe_ends input_pipe;
  switch (c.from) {
    case source::file:
      input = make_file(c.content);
      break;
    case source::pipe:
      input_pipe = make_pipe();
      ASSERT_EQ(::write(input_pipe.write.fd, c.content.data(), c.content.size()),
                static_cast<ssize_t>(c.content.size()));
      input_pipe.write.reset();  // the end of input follows the content
      input = std::move(input_pipe.read);
      break;
    case source::dev_null:
      input = open_path("/dev/null", O_RDONLY);
      break;
    case source::directory:
      input = open_path("/", O_RDONLY | O_DIRECTORY);  // reading it fails
      break;
    case source::closed:
      break;
  }
  expect_clean_run({{}, std::nullopt, input.fd});
  if (c.from == source::file || c.from == source::pipe) {
    EXPECT_EQ(read_available(input.fd), c.left);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Input, Source,
    testing::Values(
        source_case{"empty_file", source::file, "", ""},
        source_case{"empty_pipe", source::pipe, "", ""},
        source_case{"dev_null", source::dev_null, "", ""},
        source_case{"closed", source::closed, "", ""},
        source_case{"directory", source::directory, "", ""},
        source_case{"one_byte_pipe", source::pipe, "q", ""},
        source_case{"many_from_file", source::file, "xyz\nnext line\n", "yz\nnext line\n"},
        source_case{"many_from_pipe", source::pipe, "xyz\nnext line\n", "yz\nnext line\n"},
        source_case{"newline_first_pipe", source::pipe, "\n\n", "\n"},
        // Most of a pipe's buffer: a reader that buffers its input would drain it.
        source_case{"large_pipe", source::pipe, std::string(60000, 'k'), std::string(59999, 'k')}),
    case_name{});

// ---------------------------------------------------------------------------
// Nothing the caller passes changes what the program does.

struct invocation_case {
  char const* name;
  std::vector<std::string> arguments;
  std::optional<std::vector<std::string>> environment;  // nullopt: the runner's own
};

class Invocation : public testing::TestWithParam<invocation_case> {};

TEST_P(Invocation, ChangesNothing) {
  invocation_case const& c = GetParam();
  unique_fd input = make_file("xyz");
  expect_clean_run({c.arguments, c.environment, input.fd});
  EXPECT_EQ(read_available(input.fd), "yz");
}

// Braces here would read as a two-element list.
std::vector<std::string> many_arguments() {
  return std::vector<std::string>(1000, "--verbose");  // NOLINT(modernize-return-braced-init-list)
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Invocation,
    testing::Values(invocation_case{"none", {}, std::nullopt},
                    invocation_case{"help", {"--help"}, std::nullopt},
                    invocation_case{"version", {"--version"}, std::nullopt},
                    invocation_case{"dash", {"-"}, std::nullopt},
                    invocation_case{"empty_and_blank", {"", " ", "a b"}, std::nullopt},
                    invocation_case{"format_directives", {"%s%n%I64u", "%x"}, std::nullopt},
                    invocation_case{"not_utf8", {"\xff\xfe"}, std::nullopt},
                    invocation_case{"thousand", many_arguments(), std::nullopt}),
    case_name{});

INSTANTIATE_TEST_SUITE_P(
    Environment, Invocation,
    testing::Values(
        invocation_case{"empty", {}, std::vector<std::string>{}},
        invocation_case{"german_locale",
                        {},
                        std::vector<std::string>{"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8"}},
        invocation_case{"grouping_locale", {}, std::vector<std::string>{"LC_NUMERIC=en_US.UTF-8"}},
        invocation_case{
            "posix_locale", {}, std::vector<std::string>{"LC_ALL=C", "POSIXLY_CORRECT=1"}},
        invocation_case{"odd_entries", {}, std::vector<std::string>{"=", "NOEQUALS", "TERM=dumb"}}),
    case_name{});

// ---------------------------------------------------------------------------
// The wait: both texts reach standard output before it, whatever that is, and
// it lasts until a byte arrives.

enum class capture { pipe, file };

struct waiting_case {
  char const* name;
  capture output;
};

class Waiting : public testing::TestWithParam<waiting_case> {};

TEST_P(Waiting, ShowsPromptBeforeWaitingAndEndsOnTheKey) {
  waiting_case const& c = GetParam();
  pipe_ends input = make_pipe();
  pipe_ends output_pipe = make_pipe();
  unique_fd output_file = make_file("");
  int const output = c.output == capture::pipe ? output_pipe.write.fd : output_file.fd;
  pipe_ends errors = make_pipe();

  pid_t const child = start_program({{}, std::nullopt, input.read.fd, output, errors.write.fd});
  output_pipe.write.reset();
  errors.write.reset();

  std::string const expected = expected_report();
  std::string shown;
  if (c.output == capture::pipe) {
    shown = read_until(
        output_pipe.read.fd, [&](std::string const& read) { return read.ends_with(expected); },
        run_limit);
  } else {
    auto const deadline = std::chrono::steady_clock::now() + run_limit;
    while ((shown = file_content(output_file.fd)) != expected &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_EQ(shown, expected) << "both texts must be out before the wait";
  EXPECT_TRUE(still_running_after(child, still_waiting_period)) << "must wait for a key";

  std::string_view const typed = "kept";
  ASSERT_EQ(::write(input.write.fd, typed.data(), typed.size()),
            static_cast<ssize_t>(typed.size()));
  exit_outcome const outcome = wait_for_exit(child, run_limit);
  ASSERT_TRUE(outcome.exited) << describe(outcome);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(read_available(errors.read.fd), "");
  EXPECT_EQ(read_available(input.read.fd), "ept");
}

INSTANTIATE_TEST_SUITE_P(Prompt, Waiting,
                         testing::Values(waiting_case{"pipe", capture::pipe},
                                         waiting_case{"file", capture::file}),
                         case_name{});

// ---------------------------------------------------------------------------
// An interactive terminal: the screen shows both texts before the wait, the
// key arrives with its line, and nothing of that line is left for the shell.
// Enter sends a carriage return, as a terminal's Enter key does.

struct terminal_case {
  char const* name;
  std::string typed;
  std::string left;  // what the next reader of the terminal still gets
};

class Terminal : public testing::TestWithParam<terminal_case> {};

// What a person sees of terminal output: without control sequences (Wine's
// console hides and shows the cursor around each write) and carriage returns.
std::string visible_text(std::string_view screen) {
  std::string visible;
  for (std::size_t at = 0; at < screen.size(); ++at) {
    if (screen[at] == '\x1b' && at + 1 < screen.size() && screen[at + 1] == '[') {
      at += 2;
      while (at < screen.size() && (screen[at] < 0x40 || screen[at] > 0x7e)) {
        ++at;
      }
    } else if (screen[at] != '\r') {
      visible += screen[at];
    }
  }
  return visible;
}

// Makes whatever the terminal still holds readable at once, complete line or not.
void read_terminal_without_lines(int terminal) {
  termios settings{};
  ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &settings), 0);
}

TEST_P(Terminal, ShowsPromptAndTakesTheTypedLine) {
  terminal_case const& c = GetParam();
  int controller = -1;
  int terminal = -1;
  ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  unique_fd controller_end(controller);
  unique_fd terminal_end(terminal);
  ::fcntl(controller, F_SETFD, FD_CLOEXEC);
  ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
  pipe_ends errors = make_pipe();

  pid_t const child = start_program({{}, std::nullopt, terminal, terminal, errors.write.fd});
  errors.write.reset();

  std::string const on_screen = visible_text(expected_report());
  std::string const screen = read_until(
      controller, [&](std::string const& read) { return visible_text(read).ends_with(on_screen); },
      run_limit);
  EXPECT_EQ(visible_text(screen), on_screen);
  if (!target().windows) {
    // The terminal itself turns the line feed into carriage return and line feed.
    EXPECT_EQ(screen, "result = 1234567890123456790\r\n>");
  }
  EXPECT_TRUE(still_running_after(child, still_waiting_period)) << "must wait for a key";

  ASSERT_EQ(::write(controller, c.typed.data(), c.typed.size()),
            static_cast<ssize_t>(c.typed.size()));
  exit_outcome const outcome = wait_for_exit(child, run_limit);
  ASSERT_TRUE(outcome.exited) << describe(outcome);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(read_available(errors.read.fd), "");

  read_terminal_without_lines(terminal);
  EXPECT_EQ(read_available(terminal), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Interactive, Terminal,
    testing::Values(terminal_case{"enter", "\r", ""}, terminal_case{"typed_line", "abc\r", ""},
                    terminal_case{"long_line", std::string(1000, 'w') + "\r", ""}),
    case_name{});

// Terminal line discipline of POSIX systems: a second typed line stays for the
// next reader, and Ctrl-D on an empty line is the end of input.
INSTANTIATE_TEST_SUITE_P(PosixInteractive, Terminal,
                         testing::Values(terminal_case{"next_line_kept", "abc\rdef\r", "def\n"},
                                         terminal_case{"end_of_input", "\x04", ""}),
                         case_name{});

// Standard streams closed in the runner would be handed out again by pipe()
// and open(), and land where the child's own streams go.
void keep_standard_streams_open() {
  for (int stream = 0; stream < 3; ++stream) {
    if (::fcntl(stream, F_GETFD) < 0) {
      ::open("/dev/null", O_RDWR);
    }
  }
}

bool take_option(std::string_view argument, std::string_view name, std::string& value) {
  if (argument.substr(0, name.size()) != name) {
    return false;
  }
  value = argument.substr(name.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  keep_standard_streams_open();
  // Writes to a child that has already ended must fail, not end the runner.
  (void)std::signal(SIGPIPE, SIG_IGN);

  testing::InitGoogleTest(&argc, argv);
  program_under_test& configured = target();
  configured.path = RESULT_REPORT_PROGRAM;
  for (int index = 1; index < argc; ++index) {
    std::string platform;
    if (take_option(argv[index], "--program=", configured.path) ||
        take_option(argv[index], "--launcher=", configured.launcher)) {
      continue;
    }
    if (take_option(argv[index], "--platform=", platform) &&
        (platform == "windows" || platform == "posix")) {
      configured.windows = platform == "windows";
      continue;
    }
    (void)std::fprintf(stderr,
                       "usage: %s [gtest options] [--program=PATH] [--launcher=PATH] "
                       "[--platform=posix|windows]\n",
                       argv[0]);
    return 2;
  }
  return RUN_ALL_TESTS();
}
