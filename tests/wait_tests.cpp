// The manual's DESCRIPTION, on how the wait holds: both texts reach standard
// output before it, whatever that is, and it lasts until a byte arrives,
// asleep, however the caller left standard input (non-blocking, a socket
// with a receive time-out or a low-water mark, a datagram socket, a Windows
// pipe in PIPE_NOWAIT mode), even where no readiness check is available
// (ulimit -n 0); the caller's settings are left as they were.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "expectations.h"
#include "fixtures.h"
#include "process.h"
#include "tracing.h"

namespace {

using table_cases::operator<<;  // NOLINT(misc-unused-using-decls): gtest prints cases with it

struct waiting_case {
  char const* name;
  output_end (*make_output)();
  pipe_ends (*make_key_channel)();
  // RLIMIT_NOFILE 0, so that poll() cannot be used at all.
  bool without_descriptors = false;
  std::chrono::milliseconds key_after = still_waiting_period;
  // "kept" is typed in one write; a datagram's unread bytes go with it.
  std::string left = "ept";
};

class Waiting : public testing::TestWithParam<waiting_case> {};

TEST_P(Waiting, ShowsPromptBeforeWaitingAndEndsOnTheKey) {
  waiting_case const& c = GetParam();
  if (c.without_descriptors && !starts_without_descriptors()) {
    GTEST_SKIP() << "this program cannot start without file descriptors";
  }
  pipe_ends const input = c.make_key_channel();
  std::string const settings = shared_settings(input.read.fd);
  output_end output = c.make_output();

  captured_child const child = start_captured(
      {.input = input.read.fd,
       .output = output.given.fd,
       .descriptor_limit = c.without_descriptors ? std::optional<rlim_t>(0) : std::nullopt});
  output.given.reset();

  std::string const expected = expected_report();
  std::string shown;
  holds_within([&] { return (shown += read_back(output).value_or("")).ends_with(expected); },
               run_limit);
  EXPECT_EQ(shown, expected) << "both texts must be out before the wait";
  expect_idle_wait(child.process, "must wait for a key", c.key_after);

  type(input.write.fd, "kept");
  expect_clean_exit(finish(child));
  set_low_water_mark(input.read.fd, 1);  // or the test's own poll would hold out too
  EXPECT_EQ(read_available(input.read.fd), c.left);
  EXPECT_EQ(shared_settings(input.read.fd), settings) << "the caller's input, as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Prompt, Waiting,
    testing::Values(waiting_case{"pipe", to_pipe, key_pipe},
                    waiting_case{"file", to_file, key_pipe},
                    waiting_case{"nonblocking_pipe", to_pipe, nonblocking_key_pipe},
                    waiting_case{"socket_with_timeout", to_pipe, key_socket_with_timeout}),
    case_name{});

// Wine can neither start without file descriptors nor read a socket without
// poll().
INSTANTIATE_TEST_SUITE_P(
    PosixPrompt, Waiting,
    testing::Values(
        waiting_case{"socket_with_low_water_mark", to_pipe, key_socket_with_low_water_mark},
        waiting_case{"pipe_no_descriptors", to_pipe, key_pipe, true},
        waiting_case{"nonblocking_pipe_no_descriptors", to_pipe, nonblocking_key_pipe, true},
        waiting_case{"unix_datagram_socket", to_pipe, key_unix_datagrams, false,
                     still_waiting_period, ""},
        waiting_case{"udp_socket", to_pipe, key_udp_datagrams, false, still_waiting_period, ""},
        waiting_case{"late_key_socket", to_pipe, key_socket, false, late},
        waiting_case{"late_key_nonblocking_pipe", to_pipe, nonblocking_key_pipe, false, late},
        waiting_case{"late_key_no_descriptors", to_pipe, nonblocking_key_pipe, true, late}),
    case_name{});

// Without descriptors poll() fails at once, so the program sleeps between
// two questions to the stream instead: for no longer than a tenth of a
// second, so that a key or room is noticed as soon as with poll(), and not a
// second late. strace logs each sleep it asks for.
struct without_poll_case {
  char const* name;
  bool full_output;  // room on standard output is waited for, not a key
};

class WithoutPoll : public testing::TestWithParam<without_poll_case> {};

// The longest sleep the program may ask for between two questions.
constexpr std::chrono::milliseconds longest_sleep{100};

// The number after key in a line of strace's log, or -1.
long long number_after(std::string const& line, std::string_view key) {
  std::size_t const at = line.find(key);
  if (at == std::string::npos) {
    return -1;
  }
  return std::stoll(line.substr(at + key.size()));
}

// Each sleep a strace log shows, as long as it was asked for.
std::vector<std::chrono::nanoseconds> sleeps_in(std::string const& traced) {
  std::istringstream lines(traced);
  std::vector<std::chrono::nanoseconds> sleeps;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("nanosleep(") != std::string::npos) {
      sleeps.push_back(std::chrono::seconds(number_after(line, "tv_sec=")) +
                       std::chrono::nanoseconds(number_after(line, "tv_nsec=")));
    }
  }
  return sleeps;
}

TEST_P(WithoutPoll, AsksAgainWithinATenthOfASecond) {
  without_poll_case const& c = GetParam();
  if (!starts_without_descriptors()) {
    GTEST_SKIP() << "this program cannot start without file descriptors";
  }
  scratch_directory const scratch;
  std::string const log = scratch.path + "/strace.log";
  std::vector<std::string> const tracer =
      strace_tracer(log, {"-e", "trace=poll,ppoll,nanosleep,clock_nanosleep"});
  if (tracer.empty()) {
    GTEST_SKIP() << strace_missing;
  }
  pipe_ends const input = nonblocking_key_pipe();
  pipe_ends const output = make_pipe();
  std::size_t const filler = c.full_output ? fill_without_blocking(output.write.fd) : 0;
  if (c.full_output) {
    type(input.write.fd, "k");
  }
  captured_child const child = start_captured(
      {.input = input.read.fd, .output = output.write.fd, .descriptor_limit = 0, .tracer = tracer});
  // The child is strace, whose own CPU time tells nothing of the wait.
  EXPECT_TRUE(still_running_after(child.process.pid, still_waiting_period)) << "must wait";

  if (c.full_output) {
    std::size_t const total = filler + expected_report().size();
    read_until(
        output.read.fd, [&](std::string const& read) { return read.size() >= total; }, run_limit);
  } else {
    type(input.write.fd, "k");
  }
  finished_run const run = finish(child);
  expect_clean_exit(run);

  std::string const traced = read_log(log);
  ASSERT_NE(traced.find("= -1 EINVAL"), std::string::npos)
      << "poll() must fail without descriptors:\n"
      << log_tail(traced);
  std::vector<std::chrono::nanoseconds> const sleeps = sleeps_in(traced);
  ASSERT_FALSE(sleeps.empty()) << "no sleep between questions:\n" << log_tail(traced);
  for (std::chrono::nanoseconds const sleep : sleeps) {
    EXPECT_LE(sleep, longest_sleep) << "a sleep of " << sleep.count() << " ns:\n"
                                    << log_tail(traced);
  }
}

INSTANTIATE_TEST_SUITE_P(PosixPrompt, WithoutPoll,
                         testing::Values(without_poll_case{"key", false},
                                         without_poll_case{"room", true}),
                         case_name{});

// An empty pipe in PIPE_NOWAIT mode answers at once that it has no data: the
// wait must sleep between asking, as the POSIX rows measure it.
TEST(WindowsNowaitPipe, EmptyInputIdles) {
  if (!have_windows_helper()) {
    GTEST_SKIP() << "needs the Windows program and --helper";
  }
  pipe_ends go = make_pipe();
  captured_child const helper = start_captured(
      {.input = go.read.fd, .command = helper_command({"idle-input", windows_path(target().path)})},
      capture::output_and_errors);
  go.read.reset();
  std::string const said = read_until(
      helper.output.fd, [](std::string const& read) { return read.ends_with("\n"); }, run_limit);
  ASSERT_TRUE(said.starts_with("waiting ")) << said << finish(helper);
  auto const program = find_process(said.substr(8, said.size() - 9));
  ASSERT_GT(program, 0) << "no process with " << said << finish(helper);

  settle_cpu_time(program, still_waiting_period);
  auto const start = std::chrono::steady_clock::now();
  std::chrono::milliseconds const cpu_before = cpu_time_used(program);
  std::this_thread::sleep_for(still_waiting_period);
  watched_wait seen;
  seen.cpu_used = cpu_time_used(program) - cpu_before;
  seen.watched = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  expect_little_cpu_time(seen);

  type(go.write.fd, "\n");
  expect_clean_exit(finish(helper));
}

}  // namespace
