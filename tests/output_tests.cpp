// The manual's DESCRIPTION, on writing the report: both texts reach standard
// output whole, before the wait, whatever it is; a stream without room is
// waited for; a write that is interrupted or takes nothing is tried again,
// a hundred times in a row at most; a write the system refuses fails at once.
// Standard input is a file holding "xyz": exactly "yz" left afterwards shows
// the wait happened, failure or not.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "expectations.h"
#include "expected_output.h"
#include "fixtures.h"
#include "process.h"
#include "tracing.h"

namespace {

using table_cases::operator<<;  // NOLINT(misc-unused-using-decls): gtest prints cases with it

// A caller's pipe that is full and left non-blocking, drained only once the
// program has had to wait: it waits for room, asleep, writes all of the
// report, and leaves the pipe non-blocking.
struct full_output_case {
  char const* name;
  // RLIMIT_NOFILE 0, so that poll() cannot be used at all.
  bool without_descriptors = false;
  std::chrono::milliseconds drained_after = still_waiting_period;
};

class FullOutput : public testing::TestWithParam<full_output_case> {};

TEST_P(FullOutput, WaitsForRoomAndDeliversTheWholeReport) {
  full_output_case const& c = GetParam();
  if (c.without_descriptors && !starts_without_descriptors()) {
    GTEST_SKIP() << "this program cannot start without file descriptors";
  }
  unique_fd const input = make_file("xyz");
  pipe_ends const output = make_pipe();
  std::size_t const filler = fill_without_blocking(output.write.fd);
  std::string const settings = shared_settings(output.write.fd);

  captured_child const child = start_captured(
      {.input = input.fd,
       .output = output.write.fd,
       .descriptor_limit = c.without_descriptors ? std::optional<rlim_t>(0) : std::nullopt});

  expect_idle_wait(child.process, "must wait for room instead of giving up", c.drained_after);
  std::size_t const total = filler + expected_report().size();
  std::string drained = read_until(
      output.read.fd, [&](std::string const& read) { return read.size() >= total; }, run_limit);
  drained.erase(0, std::min(filler, drained.size()));
  finished_run run = finish(child);
  run.output = read_available(output.read.fd);

  expect_clean_exit(run);
  EXPECT_EQ(drained + run.output.value_or(""), expected_report()) << run;
  EXPECT_EQ(shared_settings(output.write.fd), settings) << "the caller's pipe, as it was" << run;
  EXPECT_EQ(read_available(input.fd), "yz") << run;
}

INSTANTIATE_TEST_SUITE_P(Output, FullOutput,
                         testing::Values(full_output_case{"full_nonblocking_pipe"}), case_name{});

// Wine cannot start without file descriptors.
INSTANTIATE_TEST_SUITE_P(PosixOutput, FullOutput,
                         testing::Values(full_output_case{"full_nonblocking_pipe_no_descriptors",
                                                          true},
                                         full_output_case{"late_drain", false, late},
                                         full_output_case{"late_drain_no_descriptors", true, late}),
                         case_name{});

// Write faults no fixture can stage, injected from outside by strace into
// whatever program runs, static or not, launcher and all: a write
// interrupted by a signal, one that takes nothing of a stream that has room,
// and one the system refuses for good, as seccomp may. The first is retried;
// the second is retried too, and given up after a hundred in a row; the
// third fails at once.
struct injected_write_case {
  char const* name;
  std::string injection;  // strace's -e inject= for write
  int status;
  // The description in the error line, or nullptr for none. It is looked
  // for in strace's log: where every write takes nothing, that one does too.
  char const* posix_error = nullptr;
};

class InjectedWrite : public testing::TestWithParam<injected_write_case> {};

TEST_P(InjectedWrite, IsRetriedOrGivenUpInBoundedTime) {
  injected_write_case const& c = GetParam();
  scratch_directory const scratch;
  std::string const log = scratch.path + "/strace.log";
  std::vector<std::string> const tracer =
      strace_tracer(log, {"-e", "trace=write", "-e", "inject=write:" + c.injection});
  if (tracer.empty()) {
    GTEST_SKIP() << strace_missing;
  }
  unique_fd const input = make_file("xyz");
  finished_run const run =
      finish(start_captured({.input = input.fd, .tracer = tracer}, capture::output_and_errors));

  expect_exit(run, c.status);
  EXPECT_EQ(read_available(input.fd), "yz") << run;
  if (c.posix_error == nullptr) {
    EXPECT_EQ(run.errors, "") << run;
    EXPECT_EQ(run.output, expected_report()) << run;
    return;
  }
  EXPECT_EQ(run.output, std::string()) << run;
  std::string const error_line =
      "write(2, \"" + std::string(expected_error_label) + c.posix_error + "\\n\"";
  std::string const traced = read_log(log);
  EXPECT_NE(traced.find(error_line), std::string::npos)
      << "no " << error_line << " in strace's log:\n"
      << log_tail(traced) << run;
}

// Wine's own processes write to its server, which an injection would break.
INSTANTIATE_TEST_SUITE_P(
    PosixOutput, InjectedWrite,
    testing::Values(injected_write_case{"interrupted_once", "error=EINTR:when=1", 0},
                    injected_write_case{"interrupted_three_times", "error=EINTR:when=1..3", 0},
                    injected_write_case{"took_nothing_once", "retval=0:when=1", 0},
                    injected_write_case{"took_nothing_ten_times", "retval=0:when=1..10", 0},
                    // The bound itself: the hundredth is tried again, the
                    // hundred and first is not.
                    injected_write_case{"took_nothing_a_hundred_times", "retval=0:when=1..100", 0},
                    injected_write_case{"took_nothing_a_hundred_and_one_times",
                                        "retval=0:when=1..101", 1, "Input/output error"},
                    injected_write_case{"took_nothing_every_time", "retval=0", 1,
                                        "Input/output error"},
                    injected_write_case{"refused_for_good", "error=EPERM:when=1", 1,
                                        "Operation not permitted"}),
    case_name{});

// A stream that takes part of each write, as a real one may: a tracer cuts
// each write to standard output to a number of bytes, 0 for none, before the
// system sees it. Every byte must arrive once, and the hundred writes in a
// row that may take nothing count from the last one that took something.
struct short_write_case {
  char const* name;
  std::vector<std::size_t> limits;  // for the first writes, in turn
};

class ShortWrite : public testing::TestWithParam<short_write_case> {};

TEST_P(ShortWrite, SendsEveryByteOnce) {
  if (!can_cut_writes()) {
    GTEST_SKIP() << "cutting writes short needs the program to run natively on x86-64";
  }
  unique_fd const input = make_file("xyz");
  finished_run const run = finish(start_with_short_writes({.input = input.fd}, GetParam().limits));

  expect_clean_exit(run);
  EXPECT_EQ(run.output, expected_report()) << run;
  EXPECT_EQ(read_available(input.fd), "yz") << run;
}

// The hundred writes that take nothing, then one that takes a byte, then a
// hundred more: never a hundred and one in a row.
std::vector<std::size_t> progress_between_two_hundreds() {
  std::vector<std::size_t> limits(100, 0);
  limits.push_back(1);
  limits.insert(limits.end(), 100, 0);
  return limits;
}

INSTANTIATE_TEST_SUITE_P(
    PosixOutput, ShortWrite,
    testing::Values(short_write_case{"one_byte_each",
                                     std::vector<std::size_t>(expected_report("\n").size(), 1)},
                    short_write_case{"progress_restarts_the_count",
                                     progress_between_two_hundreds()}),
    case_name{});

}  // namespace
