#ifndef RESULT_REPORT_TESTS_PROCESS_H
#define RESULT_REPORT_TESTS_PROCESS_H

// Runs the program under test as a real child process, wired to real pipes,
// files and terminals, and waits for it with a time limit.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

#include "expected_output.h"

// Which executable the tests run, and how: set once from the runner's command line.
struct program_under_test {
  std::string path;
  std::string launcher;  // empty to run the program directly, else e.g. wine
  bool windows = false;
  std::string helper;   // the Windows tests' own helper program, run through the launcher
  std::string locales;  // where the locales the tests make are kept for the next case; empty: none
};

program_under_test& target();

inline constexpr std::chrono::milliseconds run_limit{run_limit_ms};
inline constexpr std::chrono::milliseconds still_waiting_period{still_waiting_ms};

// Everything the program writes before its wait, with the target's line end.
std::string expected_report();

// Fails the test with the call's name and the system's description of its
// error: a call that returned -1 and set errno, or (posix_spawn and its
// helpers) one that returned the error number itself. Returns result.
int checked(int result, std::string_view call);
void checked_error_number(int error_number, std::string_view call);
// The same for a read, write or send that must move all of count bytes at
// once: a short count fails it too.
void checked_whole(ssize_t result, std::size_t count, std::string_view call);

// Owns one file descriptor; -1 for none.
struct unique_fd {
  int fd = -1;
  unique_fd() = default;
  explicit unique_fd(int owned) : fd(owned) {}
  unique_fd(unique_fd&& other) noexcept : fd(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept;
  unique_fd(unique_fd const&) = delete;
  unique_fd& operator=(unique_fd const&) = delete;
  ~unique_fd();
  int release() noexcept;
  void reset() noexcept;
};

struct pipe_ends {
  unique_fd read;
  unique_fd write;
};

pipe_ends make_pipe();

// A new temporary file holding content, positioned at its start and already unlinked.
unique_fd make_file(std::string_view content);
unique_fd open_path(char const* path, int flags);

// How to start the child. Its standard streams: -1 leaves that stream closed.
struct launch {
  std::vector<std::string> arguments{};
  std::optional<std::vector<std::string>> environment{};  // nullopt: the runner's own
  int input = -1;
  int output = -1;
  int error = -1;
  std::optional<rlim_t> file_size_limit{};  // RLIMIT_FSIZE in bytes; nullopt: the runner's own
  // RLIMIT_NOFILE, set by a shell that then runs the program: the child must
  // still open its streams, and the runner keep its own. nullopt: the runner's own.
  std::optional<rlim_t> descriptor_limit{};
  // Run instead of the program under test, as it stands: no launcher added.
  std::vector<std::string> command{};
  // A tracer's command (strace and its options) that starts everything
  // else: the shell that sets the descriptor limit, the launcher, the program.
  std::vector<std::string> tracer{};
};

// The words of the command line how starts, the program's path or the
// command first, as start_program runs it.
std::vector<std::string> command_words(launch const& how);

// WORDS as execve's argument vector, ending in a null pointer; it points into
// WORDS, which must outlive it.
std::vector<char*> argv_of(std::vector<std::string>& words);

// Words as a person would type them, for failure messages.
std::string shown_command(std::vector<std::string> const& words);

struct child_process {
  pid_t pid = -1;
  std::string command;  // as a person would type it, for failure messages
};

child_process start_program(launch const& how);

struct exit_outcome {
  bool exited = false;  // false: killed by a signal, or by us at the time limit
  int status = -1;
  int signal = 0;
  bool timed_out = false;
};

std::string describe(exit_outcome const& outcome);

// Waits up to limit; a child still running then is killed and reported as timed out.
exit_outcome wait_for_exit(pid_t child, std::chrono::milliseconds limit);

// How a run ended and what it wrote, shown whole when a check of it fails.
struct finished_run {
  std::string command;
  exit_outcome outcome;
  std::optional<std::string> output;  // nullopt: not read back from a pipe
  std::string errors;
};

std::ostream& operator<<(std::ostream& out, finished_run const& run);

// Waits for the child (up to limit, run_limit unless told), then takes
// what it left in its stderr pipe and, given one, its stdout pipe.
finished_run finish(child_process const& child, int errors_fd, int output_fd = -1,
                    std::chrono::milliseconds limit = run_limit);

// A child whose stderr, and its stdout when asked, the test reads back from
// pipes of its own; the child's ends are closed once it has started.
struct captured_child {
  child_process process;
  unique_fd errors;
  unique_fd output;  // -1 unless captured
};

enum class capture { errors, output_and_errors };

// Starts how with the streams what names replaced by pipes.
captured_child start_captured(launch how, capture what = capture::errors);

finished_run finish(captured_child const& child, std::chrono::milliseconds limit = run_limit);

// Checks condition every few milliseconds until it holds or the limit
// passes; says whether it held.
bool holds_within(std::function<bool()> const& condition, std::chrono::milliseconds limit);

// True if the child has not ended within the given time.
bool still_running_after(pid_t child, std::chrono::milliseconds period);

// How a child spent a period of watching it: whether it was still running at
// its end, and the CPU time it used meanwhile, all its threads counted.
struct watched_wait {
  bool still_running = false;
  std::chrono::milliseconds watched{};
  std::chrono::milliseconds cpu_used{};
};

// Watches from the moment the child's CPU time settles (settle_cpu_time,
// with period as its limit) for period.
watched_wait watch_wait(pid_t child, std::chrono::milliseconds period);

// Returns once the CPU time of a process, any process, held still for a
// sample of 50 ms, or after limit. Under load, Wine goes on starting up for
// a while after the program's first output, on the program's own clock: a
// watch for spinning starts after it. One that spins never holds still, and
// is watched all the same.
void settle_cpu_time(pid_t process, std::chrono::milliseconds limit);

// The CPU time a process has used so far, all its threads counted; any
// process, not only a child.
std::chrono::milliseconds cpu_time_used(pid_t process);

// The process whose command line holds marker, or -1 if there is none.
pid_t find_process(std::string_view marker);

// What a run must leave as it found it on a descriptor it shares with its
// caller: the open file's status flags (O_NONBLOCK among them) and, on a
// terminal, every one of its settings. Readable in a failure message.
std::string shared_settings(int fd);

// A new empty directory, removed with everything in it when this ends.
struct scratch_directory {
  std::string path;
  scratch_directory();
  scratch_directory(scratch_directory const&) = delete;
  scratch_directory& operator=(scratch_directory const&) = delete;
  ~scratch_directory();
};

// Where name is found on PATH, or empty.
std::string find_on_path(std::string_view name);

// What is readable on fd right now, without waiting for more.
std::string read_available(int fd);

// Reads fd until done accepts what was read so far, or the limit passes.
std::string read_until(int fd, std::function<bool(std::string const&)> const& done,
                       std::chrono::milliseconds limit);

// The whole content of a file, whatever its current position.
std::string file_content(int fd);

#endif
