// The manual's DESCRIPTION, on terminals and consoles: the screen shows both
// texts before the wait; on a terminal that edits lines the key counts once
// Enter ends its line, and the whole line is taken, so none of it reaches
// the shell; a terminal left in raw mode hands over single keys, of which one
// is taken, whatever its VMIN; a terminal that hangs up ends the wait; the
// terminal's settings are left as they were. Enter sends a carriage return,
// as a terminal's Enter key does.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <termios.h>

#include "expectations.h"
#include "expected_output.h"
#include "fixtures.h"
#include "process.h"

namespace {

using table_cases::operator<<;  // NOLINT(misc-unused-using-decls): gtest prints cases with it

struct terminal_case {
  char const* name;
  std::string typed;
  std::string left;  // what the next reader of the terminal still gets
  terminal_mode mode = terminal_mode::canonical;
  // Instead of typing, the terminal hangs up: its controller closes.
  bool hang_up = false;
  // RLIMIT_NOFILE 0, so that poll() cannot be used at all.
  bool without_descriptors = false;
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

// Wine's console takes the terminal out of line mode only when a program
// on it first reads, which may come after the prompt shows: keys typed before
// that meet the terminal's own line editing, which hands Enter over as a line
// feed, and the console never sees the line end.
bool leaves_line_mode(int terminal) {
  return holds_within(
      [&] {
        termios settings{};
        return ::tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ICANON) == 0;
      },
      run_limit);
}

TEST_P(Terminal, ShowsPromptAndTakesTheTypedLine) {
  terminal_case const& c = GetParam();
  if (c.without_descriptors && !starts_without_descriptors()) {
    GTEST_SKIP() << "this program cannot start without file descriptors";
  }
  terminal_pair pty = open_terminal();
  int const controller = pty.controller.fd;
  int const terminal = pty.terminal.fd;
  set_terminal_mode(terminal, c.mode);
  std::string const settings = shared_settings(terminal);

  captured_child const child = start_captured(
      {.input = terminal,
       .output = terminal,
       .descriptor_limit = c.without_descriptors ? std::optional<rlim_t>(0) : std::nullopt});

  std::string const on_screen = visible_text(expected_report());
  std::string const screen = read_until(
      controller, [&](std::string const& read) { return visible_text(read).ends_with(on_screen); },
      run_limit);
  EXPECT_EQ(visible_text(screen), on_screen);
  if (!target().windows) {
    // The terminal itself turns the line feed into carriage return and line feed.
    EXPECT_EQ(screen, expected_report("\r\n"));
  }
  expect_idle_wait(child.process, "must wait for a key");
  if (target().windows) {
    ASSERT_TRUE(leaves_line_mode(terminal)) << "the console, reading keys";
  }

  if (c.hang_up) {
    pty.controller.reset();
    exit_outcome const ended = wait_for_exit(child.process.pid, hang_up_limit);
    EXPECT_TRUE(ended.exited && ended.status == 0)
        << describe(ended) << " within " << hang_up_limit.count() << " ms of the hang-up";
    return;
  }
  type(controller, c.typed);
  expect_clean_exit(finish(child));
  EXPECT_EQ(shared_settings(terminal), settings) << "the terminal, as it was";

  // Wine's console reads the terminal itself and keeps whatever is typed, so
  // only a POSIX terminal can show what is left; the shell session below
  // shows it for the Windows console.
  if (!target().windows) {
    read_terminal_without_lines(terminal);
    EXPECT_EQ(read_available(terminal), c.left);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Interactive, Terminal,
    testing::Values(terminal_case{"enter", "\r", ""}, terminal_case{"typed_line", "abc\r", ""},
                    terminal_case{"long_line", std::string(1000, 'w') + "\r", ""},
                    terminal_case{"nonblocking", "abc\r", "", terminal_mode::nonblocking}),
    case_name{});

// Terminal line discipline of POSIX systems: a second typed line stays for the
// next reader, Ctrl-D on an empty line is the end of input, and a terminal
// left in non-canonical mode hands over single keys, of which one is taken.
// Without descriptors a terminal whose reads return at once, key or not,
// still waits for its key, and still ends when it hangs up, though no poll()
// can tell it hung up.
INSTANTIATE_TEST_SUITE_P(
    PosixInteractive, Terminal,
    testing::Values(
        terminal_case{"next_line_kept", "abc\rdef\r", "def\n"},
        terminal_case{"end_of_input", "\x04", ""},
        terminal_case{"raw", "kl", "l", terminal_mode::raw},
        terminal_case{"raw_minimum_two", "k", "", terminal_mode::raw_minimum_two},
        terminal_case{"raw_no_minimum", "kl", "l", terminal_mode::raw_no_minimum},
        terminal_case{"raw_short_timeout", "kl", "l", terminal_mode::raw_short_timeout},
        terminal_case{"end_of_input_no_minimum", "\x04", "", terminal_mode::canonical_no_minimum},
        // At, and past, the 4095 characters and line end a
        // terminal keeps of a line.
        terminal_case{"line_at_capacity", std::string(4095, 'w') + "\r", ""},
        terminal_case{"line_one_past_capacity", std::string(4096, 'w') + "\r", ""},
        terminal_case{"line_past_capacity", std::string(5000, 'w') + "\r", ""},
        terminal_case{"hang_up", "", "", terminal_mode::canonical, true},
        terminal_case{"hang_up_no_minimum", "", "", terminal_mode::raw_no_minimum, true},
        terminal_case{"raw_no_minimum_no_descriptors", "kl", "l", terminal_mode::raw_no_minimum,
                      false, true},
        terminal_case{"hang_up_no_minimum_no_descriptors", "", "", terminal_mode::raw_no_minimum,
                      true, true}),
    case_name{});

// ---------------------------------------------------------------------------
// A person at a shell: the program started from an interactive shell on a
// terminal, answered with a line longer than one read whose tail is a
// command.

struct shell_session {
  std::vector<std::string> command;
  std::string prompt;         // shown once the shell reads what is typed
  std::string start_command;  // typed to start the program under test
  std::string long_line;      // every piece a harmless command, the tail one that prints MARK
  std::string done_command;   // prints DONE
};

shell_session platform_shell() {
  if (target().windows) {
    std::string line;
    // Longer than 4096 bytes, and whichever piece a read ends in, the tail runs.
    for (int piece = 0; piece < 700; ++piece) {
      line += "set A=1&";
    }
    // Where the program's first read of 1024 characters ends, a character
    // that ends nothing: the line goes on past it.
    line[1023] = '\t';
    return {.command = {target().launcher, "cmd.exe"},
            .prompt = ">",
            .start_command = windows_path(target().path) + "\r",
            .long_line = line + "echo MA^RK\r",
            .done_command = "echo DO^NE\r"};
  }
  std::string line;
  // Within the 4095 characters a POSIX terminal keeps of a line.
  for (int piece = 0; piece < 1500; ++piece) {
    line += ":;";
  }
  // The shell is this system's own; only the program goes through the launcher.
  std::string start_command;
  for (std::string const& word : {target().launcher, target().path}) {
    if (!word.empty()) {
      start_command += "'" + word + "' ";
    }
  }
  return {.command = {"/bin/sh", "-i"},
          .prompt = "$ ",
          .start_command = start_command + "\r",
          .long_line = line + "echo MA''RK\r",
          .done_command = "echo DO''NE\r"};
}

TEST(Shell, LongAnswerNeverReachesTheShell) {
  shell_session const session = platform_shell();
  terminal_pair const pty = open_terminal();
  int const controller = pty.controller.fd;
  ASSERT_GE(pty.terminal.fd, 0);
  std::optional<std::vector<std::string>> environment;
  if (!target().windows) {
    environment = std::vector<std::string>{"PS1=$ ", "PATH=/usr/bin:/bin", "HOME=/"};
  }
  child_process const shell = start_program({.environment = environment,
                                             .input = pty.terminal.fd,
                                             .output = pty.terminal.fd,
                                             .error = pty.terminal.fd,
                                             .command = session.command});

  std::string screen;
  auto shows = [&](std::string_view text) {
    screen += read_until(
        controller,
        [&](std::string const& read) {
          return visible_text(screen + read).find(text) != std::string::npos;
        },
        run_limit);
    return visible_text(screen).find(text) != std::string::npos;
  };
  ASSERT_TRUE(shows(session.prompt)) << visible_text(screen);
  if (target().windows) {
    EXPECT_TRUE(leaves_line_mode(pty.terminal.fd)) << visible_text(screen);
  }
  type(controller, session.start_command);
  std::string const report = visible_text(expected_report());
  ASSERT_TRUE(shows(report)) << visible_text(screen);
  type(controller, session.long_line);
  type(controller, session.done_command);
  EXPECT_TRUE(shows("DONE")) << visible_text(screen);
  EXPECT_EQ(visible_text(screen).find("MARK"), std::string::npos)
      << "the rest of the line ran in the shell:\n"
      << visible_text(screen);

  type(controller, "exit\r");
  exit_outcome const ended = wait_for_exit(shell.pid, run_limit);
  EXPECT_TRUE(ended.exited) << describe(ended);
}

// A console whose line input the caller turned off hands over single keys:
// one is taken, and the next stays for the caller, which the helper checks.
TEST(WindowsConsole, WithoutLineInputTakesOneKeyAndLeavesTheNext) {
  if (!have_windows_helper()) {
    GTEST_SKIP() << "needs the Windows program and --helper";
  }
  terminal_pair const pty = open_terminal();
  child_process const helper = start_program(
      {.input = pty.terminal.fd,
       .output = pty.terminal.fd,
       .error = pty.terminal.fd,
       .command = helper_command({"console-without-line-input", windows_path(target().path)})});
  std::string const report = visible_text(expected_report());
  std::string const screen = read_until(
      pty.controller.fd,
      [&](std::string const& read) { return visible_text(read).ends_with(report); }, run_limit);
  ASSERT_EQ(visible_text(screen), report);
  // Wine's console leaves line mode once the program first reads.
  ASSERT_TRUE(leaves_line_mode(pty.terminal.fd));
  type(pty.controller.fd, "kl");
  exit_outcome const ended = wait_for_exit(helper.pid, run_limit);
  EXPECT_TRUE(ended.exited && ended.status == 0)
      << describe(ended)
      << ", screen: " << visible_text(screen + read_available(pty.controller.fd));
}

}  // namespace
