// The manual's DESCRIPTION, on what ends the wait and what it takes: one
// character, the end of input, or a read that fails; a stream that can never
// be read ends it at once; exactly one byte is taken from a pipe, a file, a
// socket or a pseudo-terminal's master side, one datagram from a datagram
// socket, where an empty one is neither a key nor the end of input; the rest
// is left for whatever reads next.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "expectations.h"
#include "fixtures.h"
#include "process.h"
#include "tracing.h"

namespace {

using table_cases::operator<<;  // NOLINT(misc-unused-using-decls): gtest prints cases with it

struct source_case {
  char const* name;
  input_end (*make_input)(std::string const& content);
  std::string content;  // what the file, pipe or terminal holds before the start
  std::string left;     // what must still be there afterwards
};

class Source : public testing::TestWithParam<source_case> {};

TEST_P(Source, TakesExactlyOneByteAndLeavesTheRest) {
  source_case const& c = GetParam();
  input_end const input = c.make_input(c.content);
  expect_clean_run({.input = input.given.fd});
  EXPECT_EQ(read_available(input.given.fd), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Input, Source,
    testing::Values(
        source_case{"empty_file", from_file, "", ""}, source_case{"empty_pipe", from_pipe, "", ""},
        source_case{"dev_null", from_dev_null, "", ""}, source_case{"closed", from_closed, "", ""},
        source_case{"directory", from_directory, "", ""},
        source_case{"one_byte_pipe", from_pipe, "q", ""},
        source_case{"many_from_file", from_file, "xyz\nnext line\n", "yz\nnext line\n"},
        source_case{"many_from_pipe", from_pipe, "xyz\nnext line\n", "yz\nnext line\n"},
        source_case{"newline_first_pipe", from_pipe, "\n\n", "\n"},
        // Most of a pipe's buffer: a reader that buffers its input would drain it.
        source_case{"large_pipe", from_pipe, std::string(60000, 'k'), std::string(59999, 'k')},
        // Streams that can never be read: the read fails at once and ends the wait.
        source_case{"pipe_write_end", from_pipe_write_end, "", ""},
        source_case{"write_only_terminal", from_write_only_terminal, "", ""},
        source_case{"listening_socket", from_listening_socket, "", ""}),
    case_name{});

// A terminal's master side is a byte stream, not typed lines: it loses one
// byte (its terminal turned each line feed into carriage return and line
// feed). Wine's console would read the terminal itself. A stream socket
// whose peer has closed ends like a pipe: an empty read there is its end,
// not an empty datagram.
INSTANTIATE_TEST_SUITE_P(
    PosixInput, Source,
    testing::Values(
        source_case{"terminal_controller", from_terminal_controller, "abc\ndef\n", "bc\r\ndef\r\n"},
        source_case{"unix_datagrams_empty_first", from_unix_datagrams, "xyz", "next"},
        source_case{"udp_datagrams_empty_first", from_udp_datagrams, "xyz", "next"},
        source_case{"seqpacket_empty_record", from_empty_record, "xyz", "xyz"},
        source_case{"unix_socket_peer_closed", from_closed_unix_socket, "xyz", "yz"},
        source_case{"empty_unix_socket_peer_closed", from_closed_unix_socket, "", ""},
        source_case{"empty_tcp_connection_peer_closed", from_closed_tcp_connection, "", ""}),
    case_name{});

// The other end of the input goes away while the program waits: the wait
// ends, and it slept until then.
struct other_end_case {
  char const* name;
  pipe_ends (*make_key_channel)();
};

class OtherEndCloses : public testing::TestWithParam<other_end_case> {};

TEST_P(OtherEndCloses, EndsTheWait) {
  pipe_ends input = GetParam().make_key_channel();
  captured_child const child = start_captured({.input = input.read.fd}, capture::output_and_errors);
  // Watched from the prompt on: under Wine, starting the program costs CPU
  // time of its own, which is no spin of the wait's.
  std::string const shown = read_until(
      child.output.fd, [](std::string const& read) { return read.ends_with('>'); }, run_limit);
  ASSERT_EQ(shown, expected_report()) << "the report, before the wait";
  expect_idle_wait(child.process, "must wait for a key");

  input.write.reset();
  exit_outcome const ended = wait_for_exit(child.process.pid, hang_up_limit);
  EXPECT_TRUE(ended.exited && ended.status == 0)
      << describe(ended) << " within " << hang_up_limit.count() << " ms of the close";
}

INSTANTIATE_TEST_SUITE_P(Input, OtherEndCloses,
                         testing::Values(other_end_case{"pipe", key_pipe},
                                         other_end_case{"nonblocking_pipe", nonblocking_key_pipe}),
                         case_name{});

// Wine reads a socket only through poll(), which its tables do not cover.
INSTANTIATE_TEST_SUITE_P(PosixInput, OtherEndCloses,
                         testing::Values(other_end_case{"unix_socket", key_socket},
                                         other_end_case{"tcp_connection", key_tcp_connection},
                                         other_end_case{"seqpacket_socket", key_seqpacket_socket}),
                         case_name{});

// Read faults no stream can stage, injected by strace into the reads of a
// named pipe holding "kx": a read interrupted by a signal is tried again; a
// stream that says "not yet" although poll() calls it ready is asked again a
// hundred times in a row, and then counts as unreadable, which ends the wait
// with nothing taken; a read the system refuses for good (EPERM, as seccomp
// may answer) ends it at once.
struct injected_read_case {
  char const* name;
  std::string injection;  // strace's -e inject= for read
  std::string left;       // of "kx"
};

class InjectedRead : public testing::TestWithParam<injected_read_case> {};

TEST_P(InjectedRead, IsRetriedOrEndsTheWait) {
  injected_read_case const& c = GetParam();
  named_pipe const input("kx");
  scratch_directory const scratch;
  std::string const log = scratch.path + "/strace.log";
  // -P: only the program's reads of its input, not its loader's reads of
  // libraries, are counted and injected into.
  std::vector<std::string> const tracer = strace_tracer(
      log, {"-P", input.path, "-e", "trace=read", "-e", "inject=read:" + c.injection});
  if (tracer.empty()) {
    GTEST_SKIP() << strace_missing;
  }
  finished_run const run = finish(
      start_captured({.input = input.ends.read.fd, .tracer = tracer}, capture::output_and_errors));

  expect_clean_exit(run);
  EXPECT_EQ(run.output, expected_report()) << run;
  EXPECT_EQ(read_available(input.ends.read.fd), c.left) << run << log_tail(read_log(log));
}

// Wine's own processes read from its server, which an injection would break.
INSTANTIATE_TEST_SUITE_P(
    PosixInput, InjectedRead,
    testing::Values(injected_read_case{"interrupted_once", "error=EINTR:when=1", "x"},
                    injected_read_case{"not_yet_a_hundred_times", "error=EAGAIN:when=1..100", "x"},
                    injected_read_case{"not_yet_a_hundred_and_one_times",
                                       "error=EAGAIN:when=1..101", "kx"},
                    injected_read_case{"refused_for_good", "error=EPERM:when=1", "kx"}),
    case_name{});

// Empty datagrams on a datagram socket during the wait: each is taken, as
// progress, so neither they nor the "not yet"s before them add up to the
// bound of a hundred; the datagram that holds a byte is the key.
struct datagram_case {
  char const* name;
  std::string injection;               // strace's -e inject= for recvfrom, or none
  std::vector<std::string> queued;     // before the start
  std::vector<std::string> sent_late;  // once the program is seen waiting
};

class Datagrams : public testing::TestWithParam<datagram_case> {};

// Sends each of messages, waiting while the socket's queue is full (a unix
// datagram socket holds few) for as long as the child takes them.
void send_as_taken(int socket, std::vector<std::string> const& messages,
                   child_process const& child) {
  auto const deadline = std::chrono::steady_clock::now() + run_limit;
  for (std::string const& message : messages) {
    while (::send(socket, message.data(), message.size(), MSG_DONTWAIT) < 0) {
      if (errno != EAGAIN) {
        checked(-1, "send");
      }
      ASSERT_TRUE(still_running_after(child.pid, std::chrono::milliseconds(1)) &&
                  std::chrono::steady_clock::now() < deadline)
          << "the program stopped taking datagrams";
    }
  }
}

TEST_P(Datagrams, TakesTheFirstThatHoldsAByte) {
  datagram_case const& c = GetParam();
  pipe_ends const input = socket_pair(SOCK_DGRAM);
  send_each(input.write.fd, c.queued);
  scratch_directory const scratch;
  std::string const log = scratch.path + "/strace.log";
  std::vector<std::string> tracer;
  if (!c.injection.empty()) {
    tracer = strace_tracer(log, {"-e", "trace=recvfrom", "-e", "inject=recvfrom:" + c.injection});
    if (tracer.empty()) {
      GTEST_SKIP() << strace_missing;
    }
  }
  captured_child const child =
      start_captured({.input = input.read.fd, .tracer = tracer}, capture::output_and_errors);
  // The child may be strace, whose own CPU time tells nothing of the wait.
  EXPECT_TRUE(still_running_after(child.process.pid, still_waiting_period))
      << "must wait for a datagram that holds a byte";

  send_as_taken(input.write.fd, c.sent_late, child.process);
  finished_run const run = finish(child);

  expect_clean_exit(run);
  EXPECT_EQ(run.output, expected_report()) << run;
  EXPECT_EQ(read_available(input.read.fd), "next") << run;
}

// More empty datagrams than the bound, then the key.
std::vector<std::string> empty_datagrams_then_key() {
  std::vector<std::string> sent(150, "");
  sent.insert(sent.end(), {"kept", "next"});
  return sent;
}

INSTANTIATE_TEST_SUITE_P(
    PosixInput, Datagrams,
    testing::Values(datagram_case{"empty_one_after_a_hundred_not_yets",
                                  "error=EAGAIN:when=1..100",
                                  {""},
                                  {"kept", "next"}},
                    datagram_case{
                        "more_empty_ones_than_the_bound", "", {}, empty_datagrams_then_key()}),
    case_name{});

}  // namespace
