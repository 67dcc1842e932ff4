// Behaviour of the real executable: what reaches each kind of standard output,
// what is taken from each kind of standard input, and what the exit status says.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include "expected_output.h"
#include "process.h"

namespace {

// How a run ended: status, and nothing on stderr for a clean one. A failure
// shows the command, how it ended and everything it wrote.
void expect_exit(finished_run const& run, int status) {
  ASSERT_TRUE(run.outcome.exited) << run;
  EXPECT_EQ(run.outcome.status, status) << run;
}

void expect_clean_exit(finished_run const& run) {
  expect_exit(run, 0);
  EXPECT_EQ(run.errors, "") << run;
}

// Checks a write-error line with the C library's description.
void expect_write_error(finished_run const& run, std::string_view posix_description) {
  EXPECT_EQ(run.errors, std::string(expected_error_label) + std::string(posix_description) + "\n")
      << run;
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

// The child goes on waiting through a period of watching, and sleeps while it
// does: a wait that tried a non-blocking read or write again and again would
// use about as much CPU time as the time waited. Under Wine the child is the
// Windows program's own process too (the launcher executes Wine, which runs
// the program in the process it was started as); what a spin costs Wine's
// server and console processes is not counted, so such a spin shows in part.
void expect_little_cpu_time(watched_wait const& seen) {
  EXPECT_LE(seen.cpu_used, seen.watched / 5)
      << "spins instead of sleeping: used " << seen.cpu_used.count() << " ms of CPU time in "
      << seen.watched.count() << " ms of waiting";
}

void expect_idle_wait(child_process const& child, std::string_view what,
                      std::chrono::milliseconds period = still_waiting_period) {
  watched_wait const seen = watch_wait(child.pid, period);
  EXPECT_TRUE(seen.still_running) << what;
  expect_little_cpu_time(seen);
}

// The program's path as Windows names it under Wine.
std::string windows_path(std::string const& path) {
  std::string named = "Z:" + path;
  std::ranges::replace(named, '/', '\\');
  return named;
}

// The Windows tests' helper, run through the launcher.
std::vector<std::string> helper_command(std::vector<std::string> const& arguments) {
  std::vector<std::string> command{target().launcher, target().helper};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// Longer than any time the program waits before it asks a stream again, or
// gives up on one that keeps saying "not yet": a key or room that comes this
// late must still be waited for.
constexpr std::chrono::milliseconds late{6000};

void set_nonblocking(int fd) {
  int const flags = checked(::fcntl(fd, F_GETFL), "fcntl F_GETFL");
  checked(::fcntl(fd, F_SETFL, flags | O_NONBLOCK), "fcntl F_SETFL");
}

// Fills a pipe until it takes no more, leaving its write end non-blocking as
// a caller might; returns how many bytes it holds.
std::size_t fill_without_blocking(int write_end) {
  set_nonblocking(write_end);
  std::size_t filled = 0;
  std::string const chunk(4096, 'f');
  for (std::size_t size = chunk.size(); size > 0; size = size == 1 ? 0 : 1) {
    ssize_t written = 0;
    while ((written = ::write(write_end, chunk.data(), size)) > 0) {
      filled += static_cast<std::size_t>(written);
    }
  }
  return filled;
}

// Runs the program with its output and errors captured in pipes, and expects
// the report, nothing on stderr and status 0.
void expect_clean_run(launch const& how) {
  finished_run const run = finish(start_captured(how, capture::output_and_errors));

  expect_clean_exit(run);
  EXPECT_EQ(run.output, expected_report()) << run;
}

// Whether the program needs its dynamic loader, which must open libraries.
bool has_program_interpreter(std::string const& path) {
  unique_fd const program = open_path(path.c_str(), O_RDONLY);
  Elf64_Ehdr header{};
  if (::pread(program.fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    return false;
  }
  for (Elf64_Half index = 0; index < header.e_phnum; ++index) {
    Elf64_Phdr segment{};
    auto const at = static_cast<off_t>(header.e_phoff + (Elf64_Off{index} * header.e_phentsize));
    if (::pread(program.fd, &segment, sizeof segment, at) == static_cast<ssize_t>(sizeof segment) &&
        segment.p_type == PT_INTERP) {
      return true;
    }
  }
  return false;
}

// Under a zero descriptor limit only a program that opens nothing to start
// can run: not one linked dynamically, nor one started through a launcher.
bool starts_without_descriptors() {
  return target().launcher.empty() && !has_program_interpreter(target().path);
}

// A socket as inetd hands it to a "wait" service: listening, not connected.
unique_fd listening_socket() {
  unique_fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd < 0) {
    ADD_FAILURE() << "socket: " << std::strerror(errno);
    return listener;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listener.fd, 1), 0);
  return listener;
}

// A TCP connection on the loopback interface: the accepted end, and the end
// that connected.
pipe_ends connect_on_loopback() {
  unique_fd const listener = listening_socket();
  sockaddr_in address{};
  socklen_t length = sizeof address;
  auto* const generic = reinterpret_cast<sockaddr*>(&address);
  EXPECT_EQ(::getsockname(listener.fd, generic, &length), 0);
  unique_fd connected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(connected.fd, generic, length), 0);
  unique_fd accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  EXPECT_GE(accepted.fd, 0);
  return {.read = std::move(accepted), .write = std::move(connected)};
}

// A pair of connected sockets of the given type: the end the child reads,
// and the end the test sends from.
pipe_ends socket_pair(int type) {
  std::array<int, 2> ends{};
  checked(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends.data()), "socketpair");
  return {.read = unique_fd(ends[0]), .write = unique_fd(ends[1])};
}

// UDP on the loopback interface: a bound socket, and one connected to it.
pipe_ends udp_pair() {
  unique_fd receiver(checked(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), "socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto* const generic = reinterpret_cast<sockaddr*>(&address);
  checked(::bind(receiver.fd, generic, sizeof address), "bind");
  socklen_t length = sizeof address;
  checked(::getsockname(receiver.fd, generic, &length), "getsockname");
  unique_fd sender(checked(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), "socket"));
  checked(::connect(sender.fd, generic, length), "connect");
  return {.read = std::move(receiver), .write = std::move(sender)};
}

// Sends each of messages as a datagram or record of its own, empty ones too.
void send_each(int socket, std::vector<std::string> const& messages) {
  for (std::string const& message : messages) {
    ASSERT_EQ(::send(socket, message.data(), message.size(), 0),
              static_cast<ssize_t>(message.size()));
  }
}

struct terminal_pair {
  unique_fd controller;
  unique_fd terminal;
};

terminal_pair open_terminal() {
  int controller = -1;
  int terminal = -1;
  checked(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), "openpty");
  terminal_pair pair{.controller = unique_fd(controller), .terminal = unique_fd(terminal)};
  checked(::fcntl(controller, F_SETFD, FD_CLOEXEC), "fcntl F_SETFD");
  checked(::fcntl(terminal, F_SETFD, FD_CLOEXEC), "fcntl F_SETFD");
  return pair;
}

void type(int controller, std::string_view keys) {
  ASSERT_EQ(::write(controller, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

// ---------------------------------------------------------------------------
// Where standard output goes. Standard input is a file holding "xyz" unless
// a case says otherwise: exactly "yz" left afterwards shows the wait
// happened, failure or not.

// The child's standard output, and what the test keeps to read back what
// reached it.
struct output_end {
  unique_fd given;  // becomes the child's standard output; -1 leaves it closed
  unique_fd kept;   // reads what was written so far; -1 where nothing can
};

output_end to_pipe() {
  pipe_ends ends = make_pipe();
  return {.given = std::move(ends.write), .kept = std::move(ends.read)};
}

output_end to_file() {
  unique_fd file = make_file("");
  // Opened again, the file has a position of its own to read from.
  unique_fd reader = open_path(("/proc/self/fd/" + std::to_string(file.fd)).c_str(), O_RDONLY);
  return {.given = std::move(file), .kept = std::move(reader)};
}

output_end to_dev_null() { return {.given = open_path("/dev/null", O_WRONLY), .kept = {}}; }

output_end to_dev_full() { return {.given = open_path("/dev/full", O_WRONLY), .kept = {}}; }

output_end to_closed() { return {}; }

// Descriptors a user can hand over that cannot be written at all.
output_end to_read_only_file() {
  unique_fd const file = make_file("");
  return {.given = open_path(("/proc/self/fd/" + std::to_string(file.fd)).c_str(), O_RDONLY),
          .kept = {}};
}

output_end to_pipe_read_end() {
  pipe_ends ends = make_pipe();
  return {.given = std::move(ends.read), .kept = {}};  // its write end closes with this
}

output_end to_broken_pipe() {
  pipe_ends ends = make_pipe();
  return {.given = std::move(ends.write), .kept = {}};  // no reader left
}

// What reached the output since the last look, where the test can see it.
std::optional<std::string> read_back(output_end const& output) {
  if (output.kept.fd < 0) {
    return std::nullopt;
  }
  return read_available(output.kept.fd);
}

// No error line, or the one for the given POSIX description.
void expect_errors(finished_run const& run, char const* posix_error) {
  if (posix_error == nullptr) {
    EXPECT_EQ(run.errors, "") << run;
  } else {
    expect_write_error(run, posix_error);
  }
}

// The error line a Windows program must write for a write that failed with
// code: the description FormatMessage gives for it here, as the helper
// prints it.
std::string windows_error_line(unsigned long code) {
  finished_run const run =
      finish(start_captured({.command = helper_command({"error-line", std::to_string(code)})},
                            capture::output_and_errors));
  EXPECT_TRUE(run.outcome.exited && run.outcome.status == 0) << "the helper:" << run;
  return run.output.value_or("");
}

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

// Write faults no fixture can stage, injected from outside by strace into
// whatever program runs, static or not, launcher and all: a write
// interrupted by a signal, and one that takes nothing. The first is retried;
// the second is retried too, and given up once it keeps taking nothing.
struct injected_write_case {
  char const* name;
  std::string injection;  // strace's -e inject= for write
  int status;
  // The description in the error line, or nullptr for none. It is looked
  // for in strace's log: that write takes nothing too.
  char const* posix_error = nullptr;
};

class InjectedWrite : public testing::TestWithParam<injected_write_case> {};

TEST_P(InjectedWrite, IsRetriedOrGivenUpInBoundedTime) {
  injected_write_case const& c = GetParam();
  std::string const strace = find_on_path("strace");
  if (strace.empty()) {
    GTEST_SKIP() << "strace not found: `script/bootstrap build` installs it";
  }
  scratch_directory const scratch;
  std::string const log = scratch.path + "/strace.log";
  // LeakSanitizer cannot stop a traced program's threads to look for
  // leaks, and fails its exit: the sanitizer build's other checks stay on.
  std::vector<std::string> command{strace,
                                   "-f",
                                   "-qq",
                                   "-o",
                                   log,
                                   "-s",
                                   "200",
                                   "-E",
                                   "LSAN_OPTIONS=detect_leaks=0",
                                   "-e",
                                   "trace=write",
                                   "-e",
                                   "inject=write:" + c.injection};
  for (std::string const& word : {target().launcher, target().path}) {
    if (!word.empty()) {
      command.push_back(word);
    }
  }
  unique_fd const input = make_file("xyz");
  finished_run const run =
      finish(start_captured({.input = input.fd, .command = command}, capture::output_and_errors));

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
  std::string const traced = file_content(open_path(log.c_str(), O_RDONLY).fd);
  EXPECT_NE(traced.find(error_line), std::string::npos)
      << "no " << error_line << " in strace's log:\n"
      << traced.substr(traced.size() - std::min<std::size_t>(traced.size(), 2000)) << run;
}

// Wine's own processes write to its server, which an injection would break.
INSTANTIATE_TEST_SUITE_P(
    PosixOutput, InjectedWrite,
    testing::Values(injected_write_case{"interrupted_once", "error=EINTR:when=1", 0},
                    injected_write_case{"interrupted_three_times", "error=EINTR:when=1..3", 0},
                    injected_write_case{"took_nothing_once", "retval=0:when=1", 0},
                    injected_write_case{"took_nothing_ten_times", "retval=0:when=1..10", 0},
                    injected_write_case{"took_nothing_every_time", "retval=0", 1,
                                        "Input/output error"}),
    case_name{});

// ---------------------------------------------------------------------------
// Where standard input comes from.

// The child's standard input, and the other end of its stream, kept open for
// the whole run where there is one.
struct input_end {
  unique_fd given;  // becomes the child's standard input; -1 leaves it closed
  unique_fd other_end;
};

input_end from_file(std::string const& content) {
  return {.given = make_file(content), .other_end = {}};
}

input_end from_pipe(std::string const& content) {
  pipe_ends ends = make_pipe();
  EXPECT_EQ(::write(ends.write.fd, content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  return {.given = std::move(ends.read), .other_end = {}};  // the end of input follows the content
}

input_end from_dev_null(std::string const& /*content*/) {
  return {.given = open_path("/dev/null", O_RDONLY), .other_end = {}};
}

input_end from_closed(std::string const& /*content*/) { return {}; }

input_end from_directory(std::string const& /*content*/) {
  return {.given = open_path("/", O_RDONLY | O_DIRECTORY), .other_end = {}};  // reading it fails
}

// The read end stays open, so the pipe never ends.
input_end from_pipe_write_end(std::string const& /*content*/) {
  pipe_ends ends = make_pipe();
  return {.given = std::move(ends.write), .other_end = std::move(ends.read)};
}

// The user's terminal, opened for writing only.
input_end from_write_only_terminal(std::string const& /*content*/) {
  terminal_pair pty = open_terminal();
  std::array<char, 64> name{};
  EXPECT_EQ(::ttyname_r(pty.terminal.fd, name.data(), name.size()), 0);
  return {.given = open_path(name.data(), O_WRONLY | O_NOCTTY),
          .other_end = std::move(pty.controller)};
}

input_end from_listening_socket(std::string const& /*content*/) {
  return {.given = listening_socket(), .other_end = {}};
}

// The pseudo-terminal's master side, holding what its terminal wrote.
input_end from_terminal_controller(std::string const& content) {
  terminal_pair pty = open_terminal();
  type(pty.terminal.fd, content);
  return {.given = std::move(pty.controller), .other_end = std::move(pty.terminal)};
}

// A datagram socket never ends: an empty datagram before the key is neither
// a key nor the end of input. One read takes one datagram whole, so what is
// left is the datagram after the one the key came in.
input_end from_unix_datagrams(std::string const& content) {
  pipe_ends ends = socket_pair(SOCK_DGRAM);
  send_each(ends.write.fd, {"", content, "next"});
  return {.given = std::move(ends.read), .other_end = std::move(ends.write)};
}

input_end from_udp_datagrams(std::string const& content) {
  pipe_ends ends = udp_pair();
  send_each(ends.write.fd, {"", content, "next"});
  return {.given = std::move(ends.read), .other_end = std::move(ends.write)};
}

// On a SOCK_SEQPACKET socket an empty record is how a closed peer shows too:
// it ends the wait, and the record after it stays.
input_end from_empty_record(std::string const& content) {
  pipe_ends ends = socket_pair(SOCK_SEQPACKET);
  send_each(ends.write.fd, {"", content});
  return {.given = std::move(ends.read), .other_end = std::move(ends.write)};
}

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
// feed). Wine's console would read the terminal itself.
INSTANTIATE_TEST_SUITE_P(
    PosixInput, Source,
    testing::Values(source_case{"terminal_controller", from_terminal_controller, "abc\ndef\n",
                                "bc\r\ndef\r\n"},
                    source_case{"unix_datagrams_empty_first", from_unix_datagrams, "xyz", "next"},
                    source_case{"udp_datagrams_empty_first", from_udp_datagrams, "xyz", "next"},
                    source_case{"seqpacket_empty_record", from_empty_record, "xyz", "xyz"}),
    case_name{});

// ---------------------------------------------------------------------------
// Nothing the caller passes changes what the program does.

struct invocation_case {
  char const* name;
  std::vector<std::string> arguments;
  std::optional<std::vector<std::string>> environment;  // nullopt: the runner's own
  // Locales the environment names, as NAME.CHARMAP, made for the run: a
  // machine need not have them installed, and without them a program that
  // formats through the locale would pass.
  std::vector<std::string> locales{};
};

class Invocation : public testing::TestWithParam<invocation_case> {};

// glibc's default place for locale sources and character maps.
constexpr std::string_view locale_sources = "/usr/share/i18n";

// Makes the locales into directory with localedef and points the
// environment's LOCPATH there, then checks that the environment selects a
// locale that groups digits. Wine takes a Windows locale from the name
// alone, so the Windows program needs no files.
void provide_locales(std::vector<std::string> const& names, std::string const& directory,
                     std::optional<std::vector<std::string>>& environment) {
  if (names.empty() || target().windows) {
    return;
  }
  if (!environment) {
    FAIL() << "a case that names locales gives its environment";
  }
  std::string const localedef = find_on_path("localedef");
  std::string const locale = find_on_path("locale");
  if (localedef.empty() || locale.empty()) {
    GTEST_SKIP() << "localedef or locale not found: the locale cannot be made here";
  }
  for (std::string const& name : names) {
    std::string const source = name.substr(0, name.find('.'));
    std::string const charmap = name.substr(name.find('.') + 1);
    for (std::string const& needed :
         {std::string(locale_sources) + "/locales/" + source,
          std::string(locale_sources) + "/charmaps/" + charmap + ".gz"}) {
      if (::access(needed.c_str(), R_OK) != 0) {
        GTEST_SKIP() << needed << " is missing: `script/bootstrap build` installs it (locales)";
      }
    }
    // It unpacks the character map with gzip, which fails on a closed stdin.
    unique_fd const nothing = open_path("/dev/null", O_RDONLY);
    finished_run const run =
        finish(start_captured({.input = nothing.fd,
                               .command = {localedef, "-i", source, "-f", charmap,
                                           (std::filesystem::path(directory) / name).string()}},
                              capture::output_and_errors));
    ASSERT_TRUE(run.outcome.exited && run.outcome.status == 0) << run;
  }
  environment->push_back("LOCPATH=" + directory);

  finished_run const run = finish(
      start_captured({.environment = environment, .command = {locale, "-k", "thousands_sep"}},
                     capture::output_and_errors));
  std::string const separator = run.output.value_or("");
  ASSERT_TRUE(separator.starts_with("thousands_sep=\"") && separator != "thousands_sep=\"\"\n")
      << "the environment must select a locale that groups digits" << run;
}

TEST_P(Invocation, ChangesNothing) {
  invocation_case const& c = GetParam();
  scratch_directory const locales;
  std::optional<std::vector<std::string>> environment = c.environment;
  ASSERT_NO_FATAL_FAILURE(provide_locales(c.locales, locales.path, environment));
  if (IsSkipped()) {
    return;
  }
  unique_fd const input = make_file("xyz");
  expect_clean_run({.arguments = c.arguments, .environment = environment, .input = input.fd});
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
                        std::vector<std::string>{"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8"},
                        {"de_DE.UTF-8"}},
        invocation_case{"grouping_locale",
                        {},
                        std::vector<std::string>{"LC_NUMERIC=en_US.UTF-8"},
                        {"en_US.UTF-8"}},
        invocation_case{
            "posix_locale", {}, std::vector<std::string>{"LC_ALL=C", "POSIXLY_CORRECT=1"}},
        invocation_case{"odd_entries", {}, std::vector<std::string>{"=", "NOEQUALS", "TERM=dumb"}}),
    case_name{});

// ---------------------------------------------------------------------------
// The wait: both texts reach standard output before it, whatever that is, and
// it lasts until a byte arrives, however the input was left set up.

// The child's standard input as the read end, and the end the test types into.
pipe_ends key_pipe() { return make_pipe(); }

// As an earlier program may leave it.
pipe_ends nonblocking_key_pipe() {
  pipe_ends channel = make_pipe();
  set_nonblocking(channel.read.fd);
  return channel;
}

// SO_RCVTIMEO: a read gives up long before the key.
pipe_ends key_socket_with_timeout() {
  std::array<int, 2> ends{};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
  pipe_ends channel{.read = unique_fd(ends[0]), .write = unique_fd(ends[1])};
  timeval const timeout{.tv_sec = 0, .tv_usec = 20000};
  EXPECT_EQ(::setsockopt(channel.read.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
  return channel;
}

// Sets SO_RCVLOWAT; on a pipe there is none, and nothing happens.
void set_low_water_mark(int socket, int bytes) {
  (void)::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

// SO_RCVLOWAT above what is typed: poll() holds out for more than one byte, a
// one-byte read does not.
pipe_ends key_socket_with_low_water_mark() {
  pipe_ends channel = connect_on_loopback();
  set_low_water_mark(channel.read.fd, 5);
  return channel;
}

// An empty datagram, queued before the start, is no key.
pipe_ends key_unix_datagrams() {
  pipe_ends channel = socket_pair(SOCK_DGRAM);
  send_each(channel.write.fd, {""});
  return channel;
}

pipe_ends key_udp_datagrams() {
  pipe_ends channel = udp_pair();
  send_each(channel.write.fd, {""});
  return channel;
}

pipe_ends key_socket() { return socket_pair(SOCK_STREAM); }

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

  std::string_view const typed = "kept";
  ASSERT_EQ(::write(input.write.fd, typed.data(), typed.size()),
            static_cast<ssize_t>(typed.size()));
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

// ---------------------------------------------------------------------------
// An interactive terminal: the screen shows both texts before the wait, the
// key arrives with its line, and nothing of that line is left for the shell.
// Enter sends a carriage return, as a terminal's Enter key does.

// How the terminal was left by whoever ran before the program.
enum class terminal_mode {
  canonical,
  canonical_no_minimum,  // VMIN=0 too, which only a non-canonical read heeds
  nonblocking,           // O_NONBLOCK on the terminal's open file
  raw,                   // non-canonical, VMIN=1: one key is one byte
  raw_minimum_two,       // VMIN=2: poll() waits for two keys, a one-byte read for one
  raw_no_minimum,        // VMIN=0, VTIME=0: a read returns at once, key or not
  raw_short_timeout      // VMIN=0, VTIME=1: a read gives up after 0.1 s
};

struct terminal_case {
  char const* name;
  std::string typed;
  std::string left;  // what the next reader of the terminal still gets
  terminal_mode mode = terminal_mode::canonical;
  // Instead of typing, the terminal hangs up: its controller closes.
  bool hang_up = false;
};

// How soon a wait must end once its terminal hangs up.
constexpr std::chrono::milliseconds hang_up_limit{2000};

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

void set_terminal_mode(int terminal, terminal_mode mode) {
  if (mode == terminal_mode::canonical) {
    return;
  }
  if (mode == terminal_mode::nonblocking) {
    set_nonblocking(terminal);
    return;
  }
  termios settings{};
  ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
  if (mode != terminal_mode::canonical_no_minimum) {
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  }
  settings.c_cc[VMIN] = 0;
  if (mode == terminal_mode::raw) {
    settings.c_cc[VMIN] = 1;
  } else if (mode == terminal_mode::raw_minimum_two) {
    settings.c_cc[VMIN] = 2;
  }
  settings.c_cc[VTIME] = mode == terminal_mode::raw_short_timeout ? 1 : 0;
  ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &settings), 0);
}

// Makes whatever the terminal still holds readable at once, complete line or not.
void read_terminal_without_lines(int terminal) {
  set_terminal_mode(terminal, terminal_mode::raw_no_minimum);
}

TEST_P(Terminal, ShowsPromptAndTakesTheTypedLine) {
  terminal_case const& c = GetParam();
  terminal_pair pty = open_terminal();
  int const controller = pty.controller.fd;
  int const terminal = pty.terminal.fd;
  set_terminal_mode(terminal, c.mode);
  std::string const settings = shared_settings(terminal);

  captured_child const child = start_captured({.input = terminal, .output = terminal});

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
        terminal_case{"hang_up_no_minimum", "", "", terminal_mode::raw_no_minimum, true}),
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

bool leaves_line_mode(int terminal) {
  return holds_within(
      [&] {
        termios settings{};
        return ::tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ICANON) == 0;
      },
      run_limit);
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
    // Wine's console takes the terminal out of line mode only when the shell
    // first reads; keys typed before that would meet the old settings.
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

// ---------------------------------------------------------------------------
// What only a Windows caller can set up, through the tests' Windows helper.

// Skips where there is no Windows program, or no helper to run it with.
bool have_windows_helper() { return target().windows && !target().helper.empty(); }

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

// The error line speaks the system's language, whichever it is: under a
// German locale, Wine's own German words for the error.
TEST(WindowsErrorLine, InTheSystemsOwnLanguage) {
  if (!have_windows_helper()) {
    GTEST_SKIP() << "needs the Windows program and --helper";
  }
  std::vector<std::string> const german{"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8"};
  unique_fd const input = make_file("xyz");
  finished_run const run = finish(start_captured({.environment = german, .input = input.fd}));
  finished_run const expected =
      finish(start_captured({.environment = german, .command = helper_command({"error-line", "6"})},
                            capture::output_and_errors));
  expect_exit(run, 1);
  EXPECT_EQ(run.errors, expected.output.value_or("")) << run << "expected:" << expected;
  EXPECT_NE(run.errors, windows_error_line(6)) << "the locale must select another language" << run;
}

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

  auto const start = std::chrono::steady_clock::now();
  std::chrono::milliseconds const cpu_before = cpu_time_used(program);
  std::this_thread::sleep_for(still_waiting_period);
  watched_wait seen;
  seen.cpu_used = cpu_time_used(program) - cpu_before;
  seen.watched = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  expect_little_cpu_time(seen);

  ASSERT_EQ(::write(go.write.fd, "\n", 1), 1);
  expect_clean_exit(finish(helper));
}

// Standard streams closed in the runner would be handed out again by pipe()
// and open(), and land where the child's own streams go.
void keep_standard_streams_open() {
  for (int stream = 0; stream < 3; ++stream) {
    if (::fcntl(stream, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) < 0) {
      std::perror("result_report_tests: open /dev/null");
      std::exit(2);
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
        take_option(argv[index], "--launcher=", configured.launcher) ||
        take_option(argv[index], "--helper=", configured.helper)) {
      continue;
    }
    if (take_option(argv[index], "--platform=", platform) &&
        (platform == "windows" || platform == "posix")) {
      configured.windows = platform == "windows";
      continue;
    }
    (void)std::fprintf(stderr,
                       "usage: %s [gtest options] [--program=PATH] [--launcher=PATH] "
                       "[--platform=posix|windows] [--helper=PATH]\n",
                       argv[0]);
    return 2;
  }
  return RUN_ALL_TESTS();
}
