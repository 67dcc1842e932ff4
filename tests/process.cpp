/*
 * Starts a program as a child, with its streams, environment, signals and limits chosen by the
 * caller, and turns what it does into values a test can compare. A launch becomes a word list,
 * then a spawned process; finish waits for its end, collects it and reads the pipes into a
 * finished_run, which prints itself for failure messages. In between, a test may watch the running
 * child or read from its pipe. finish comes last, since after it the pid no longer belongs to the
 * child. A setup or system call that fails here mostly throws, with errno in the text.
 */
#include "process.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "expected_output.h"

namespace {

// Reads errno, so it belongs directly after the call that failed.
[[noreturn]] void fail(std::string const& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Bytes as a C string literal would show them, so control characters and
// line ends can be seen in a failure message.
std::string as_c_literal(std::string_view bytes) {
  // The bytes a, line feed, 0xff come out as "a\n\xff", quotes included.
  std::string shown = "\"";
  for (char const byte : bytes) {
    auto const code = static_cast<unsigned char>(byte);
    if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '"' || byte == '\\') {
      shown += '\\';
      shown += byte;
    } else if (code < 0x20 || code >= 0x7f) {
      // Room for a backslash, an x, two digits and the closing null. The digits stay two because
      // code is unsigned: a negative char would print as eight.
      std::array<char, 5> escape{};
      (void)std::snprintf(escape.data(), escape.size(), "\\x%02x", code);
      shown += escape.data();
    } else {
      shown += byte;
    }
  }
  return shown + "\"";
}

}  // namespace

// Built at the first call and handed out by reference, so what one caller sets is what later
// callers see.
program_under_test& target() {
  static program_under_test configured;
  return configured;
}

// The line end follows the configured target, so one comparison serves a Windows program and a
// POSIX one.
std::string expected_report() { return expected_report(target().windows ? "\r\n" : "\n"); }

int checked(int result, std::string_view call) {
  if (result < 0) {
    fail(std::string(call));
  }
  return result;
}

// For the posix_spawn family, which returns its error number instead of setting errno. The number
// is put into errno because fail takes its description from there.
void checked_error_number(int error_number, std::string_view call) {
  if (error_number != 0) {
    errno = error_number;
    fail(std::string(call));
  }
}

void checked_whole(ssize_t result, std::size_t count, std::string_view call) {
  if (result < 0) {
    fail(std::string(call));
  }
  // A short count is no error to the system and leaves errno without meaning, so this message
  // gives the two sizes instead of calling fail.
  if (static_cast<std::size_t>(result) != count) {
    throw std::runtime_error(std::string(call) + ": moved " + std::to_string(result) + " of " +
                             std::to_string(count) + " bytes");
  }
}

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor it is meant to
  // keep.
  if (this != &other) {
    reset();
    fd = other.release();
  }
  return *this;
}

unique_fd::~unique_fd() { reset(); }

// Hands the descriptor to the caller, who must close it from now on; the destructor then finds -1
// and does nothing.
int unique_fd::release() noexcept {
  int const owned = fd;
  fd = -1;
  return owned;
}

void unique_fd::reset() noexcept {
  if (fd >= 0) {
    ::close(fd);
  }
  // Forgetting the number keeps a second reset, such as the destructor's, from closing a
  // descriptor that has since been given out again under the same number.
  fd = -1;
}

// Both ends close on exec, so a child gets just the copies placed on its standard streams. A write
// end that leaked into a child would keep the reader from seeing the end of the data.
pipe_ends make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  return {.read = unique_fd(ends[0]), .write = unique_fd(ends[1])};
}

namespace {

// A template for mkostemp or mkdtemp, in the directory for temporary files.
std::string temporary_name() {
  char const* const dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/result-report-test-XXXXXX";
}

}  // namespace

// The file loses its name at once and lives until its last descriptor is closed. Its offset is
// back at 0 and is shared with a child that inherits it: after a program takes one byte of "xyz",
// reading here gives "yz".
unique_fd make_file(std::string_view content) {
  std::string name = temporary_name();
  unique_fd file(::mkostemp(name.data(), O_CLOEXEC));
  if (file.fd < 0) {
    fail("mkostemp");
  }
  ::unlink(name.c_str());
  if (::write(file.fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
      ::lseek(file.fd, 0, SEEK_SET) != 0) {
    fail("writing a test file");
  }
  return file;
}

// No mode is passed to open, so flags must not ask for a file to be created.
unique_fd open_path(char const* path, int flags) {
  unique_fd opened(::open(path, flags | O_CLOEXEC));
  if (opened.fd < 0) {
    fail(std::string("open ") + path);
  }
  return opened;
}

namespace {

// Sets the runner's own limit for as long as the child is being started: a
// spawned child inherits it, and the runner writes no file meanwhile.
struct scoped_file_size_limit {
  std::optional<rlimit> saved;
  explicit scoped_file_size_limit(std::optional<rlim_t> limit) {
    if (!limit) {
      return;
    }
    rlimit current{};
    if (::getrlimit(RLIMIT_FSIZE, &current) != 0) {
      fail("getrlimit");
    }
    rlimit lowered = current;
    // Just the soft limit changes. The hard one stays, so the destructor can raise the soft limit
    // again without privileges.
    lowered.rlim_cur = *limit;
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) {
      fail("setrlimit");
    }
    // Set last: the destructor restores a limit if, and only if, one was really changed.
    saved = current;
  }
  scoped_file_size_limit(scoped_file_size_limit const&) = delete;
  scoped_file_size_limit& operator=(scoped_file_size_limit const&) = delete;
  ~scoped_file_size_limit() {
    if (saved) {
      ::setrlimit(RLIMIT_FSIZE, &*saved);
    }
  }
};

// What posix_spawn is given besides the command, released however the start ends.
struct spawn_setup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  spawn_setup() {
    checked_error_number(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    if (int const error_number = posix_spawnattr_init(&attributes); error_number != 0) {
      // A constructor that throws gets no destructor call, so the actions already made are
      // released by hand.
      posix_spawn_file_actions_destroy(&actions);
      checked_error_number(error_number, "posix_spawnattr_init");
    }
  }
  spawn_setup(spawn_setup const&) = delete;
  spawn_setup& operator=(spawn_setup const&) = delete;
  ~spawn_setup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

// Quoting each word keeps empty ones and blanks apart: the words sh, "a b" and an empty one are
// shown as "sh" "a b" "".
std::string shown_command(std::vector<std::string> const& words) {
  std::string shown;
  for (std::string const& word : words) {
    if (!shown.empty()) {
      shown += ' ';
    }
    shown += as_c_literal(word);
  }
  return shown;
}

// Builds the words from the inside out. With a descriptor limit of 0, a tracer T and a program P,
// the result is T /bin/sh -c 'ulimit -n 0 && exec "$@"' sh P. The tracer comes first and so keeps
// its own descriptors. An explicit command replaces launcher and program, but still gets the
// arguments, limit and tracer.
std::vector<std::string> command_words(launch const& how) {
  std::vector<std::string> words = how.command;
  if (words.empty()) {
    if (!target().launcher.empty()) {
      words.push_back(target().launcher);
    }
    words.push_back(target().path);
  }
  words.insert(words.end(), how.arguments.begin(), how.arguments.end());
  if (how.descriptor_limit) {
    std::string const limit = "ulimit -n " + std::to_string(*how.descriptor_limit);
    // The shell takes the last "sh" as $0, so "$@" is exactly the command, with blanks and empty
    // arguments intact. exec puts the program in the shell's place, under the same pid.
    words.insert(words.begin(), {"/bin/sh", "-c", limit + " && exec \"$@\"", "sh"});
  }
  words.insert(words.begin(), how.tracer.begin(), how.tracer.end());
  return words;
}

// The pointers lead into words, which must outlive the result and stay unchanged. The closing null
// is what exec expects.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  return argv;
}

// The first word must be a path, since posix_spawn, unlike posix_spawnp, does not search PATH. The
// caller keeps ownership of the descriptors in how, and has to collect the child.
child_process start_program(launch const& how) {
  std::vector<std::string> words = command_words(how);
  std::vector<char*> argv = argv_of(words);

  // An empty list and no list differ: the first starts the child with no variables at all, the
  // second passes on the runner's environment below.
  std::vector<std::string> environment_words = how.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  envp.reserve(environment_words.size() + 1);
  for (std::string& word : environment_words) {
    envp.push_back(word.data());
  }
  envp.push_back(nullptr);

  // A setup call that failed would start the child with the runner's own
  // streams, and the test would fail later for the wrong reason.
  spawn_setup setup;
  // A negative source closes that stream in the child. The actions run in the order 0, 1, 2, so a
  // source numbered below 3 means whatever the earlier actions left there.
  std::array<int, 3> const sources{how.input, how.output, how.error};
  for (int stream = 0; stream < 3; ++stream) {
    if (sources[static_cast<std::size_t>(stream)] < 0) {
      checked_error_number(posix_spawn_file_actions_addclose(&setup.actions, stream),
                           "posix_spawn_file_actions_addclose");
    } else {
      checked_error_number(posix_spawn_file_actions_adddup2(
                               &setup.actions, sources[static_cast<std::size_t>(stream)], stream),
                           "posix_spawn_file_actions_adddup2");
    }
  }

  // The runner ignores SIGPIPE for its own writes; the child must start with
  // the defaults, or a program that forgot about broken pipes or file-size
  // limits would pass.
  sigset_t defaults;
  checked(sigemptyset(&defaults), "sigemptyset");
  checked(sigaddset(&defaults, SIGPIPE), "sigaddset");
  checked(sigaddset(&defaults, SIGXFSZ), "sigaddset");
  sigset_t none;
  checked(sigemptyset(&none), "sigemptyset");
  checked_error_number(posix_spawnattr_setsigdefault(&setup.attributes, &defaults),
                       "posix_spawnattr_setsigdefault");
  checked_error_number(posix_spawnattr_setsigmask(&setup.attributes, &none),
                       "posix_spawnattr_setsigmask");
  // Without these flags posix_spawn ignores both signal sets.
  checked_error_number(
      posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
      "posix_spawnattr_setflags");

  child_process child;
  child.command = shown_command(words);
  // Kept outside the block, so that the runner's own file size limit is back before the result is
  // checked.
  int result = 0;
  {
    scoped_file_size_limit const limit(how.file_size_limit);
    result = posix_spawn(&child.pid, argv[0], &setup.actions, &setup.attributes, argv.data(),
                         how.environment ? envp.data() : environ);
  }
  checked_error_number(result, "posix_spawn " + words.front());
  return child;
}

captured_child start_captured(launch how, capture what) {
  pipe_ends errors = make_pipe();
  pipe_ends output;
  how.error = errors.write.fd;
  if (what == capture::output_and_errors) {
    output = make_pipe();
    how.output = output.write.fd;
  }
  captured_child started{.process = start_program(how),
                         .errors = std::move(errors.read),
                         .output = std::move(output.read)};
  return started;
}

finished_run finish(captured_child const& child, std::chrono::milliseconds limit) {
  return finish(child.process, child.errors.fd, child.output.fd, limit);
}

std::string describe(exit_outcome const& outcome) {
  // Comes first, because wait_for_exit fills in nothing else after a timeout.
  if (outcome.timed_out) {
    return "still running at the time limit";
  }
  if (outcome.exited) {
    return "exited with status " + std::to_string(outcome.status);
  }
  return "killed by signal " + std::to_string(outcome.signal);
}

namespace {

// A long output would bury the rest of a failure message.
constexpr std::size_t shown_output_limit = 2000;

std::string shown_output(std::string_view bytes) {
  // The limit counts bytes before escaping: of 2500 bytes, 2000 are shown, followed by "500 bytes
  // more".
  if (bytes.size() <= shown_output_limit) {
    return as_c_literal(bytes);
  }
  return as_c_literal(bytes.substr(0, shown_output_limit)) + " and " +
         std::to_string(bytes.size() - shown_output_limit) + " bytes more";
}

// Gives nullopt while the child runs. An outcome means that the child has been collected, so its
// pid must not be waited for again.
std::optional<exit_outcome> poll_exit(pid_t child) {
  int status = 0;
  pid_t const ended = ::waitpid(child, &status, WNOHANG);
  if (ended < 0) {
    fail("waitpid");
  }
  if (ended == 0) {
    return std::nullopt;
  }
  exit_outcome outcome;
  outcome.exited = WIFEXITED(status);
  // A child ended by a signal gets -1, which no real exit status, 0 to 255, can equal.
  outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return outcome;
}

constexpr std::chrono::milliseconds poll_interval{5};

}  // namespace

// Tests the condition before the clock, so it is tried at least once even with a limit of 0, and
// one that comes true during the last sleep still counts.
bool holds_within(std::function<bool()> const& condition, std::chrono::milliseconds limit) {
  auto const deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(poll_interval);
  }
  return true;
}

// Always collects the child. One that outlasts the limit is killed, and the blocking waitpid that
// follows leaves no zombie behind.
exit_outcome wait_for_exit(pid_t child, std::chrono::milliseconds limit) {
  std::optional<exit_outcome> outcome;
  holds_within([&] { return (outcome = poll_exit(child)).has_value(); }, limit);
  if (outcome) {
    return *outcome;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  exit_outcome timed_out;
  timed_out.timed_out = true;
  return timed_out;
}

// Returns early when the child ends, so the full period passes just for one that keeps running.
bool still_running_after(pid_t child, std::chrono::milliseconds period) {
  auto const ended = [&] {
    siginfo_t info{};
    // WNOWAIT leaves the child for wait_for_exit to collect.
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      fail("waitid");
    }
    // With WNOHANG, waitid also succeeds when nothing has ended; si_pid then stays at the 0 set
    // above.
    return info.si_pid != 0;
  };
  return !holds_within(ended, period);
}

// In user and system mode together, from the utime and stime fields of
// /proc/PID/stat.
std::chrono::milliseconds cpu_time_used(pid_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    fail("reading /proc/" + std::to_string(process) + "/stat");
  }
  // The command name in parentheses may hold blanks; the fields after it
  // start with the state, field 3, so utime and stime are the 12th and 13th.
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::string skipped;
  // Skips eleven words, fields 3 to 13, which leaves utime and stime, fields 14 and 15, to be read
  // next.
  for (int field = 3; field < 14; ++field) {
    fields >> skipped;
  }
  long long user_ticks = 0;
  long long system_ticks = 0;
  fields >> user_ticks >> system_ticks;
  if (!fields) {
    throw std::runtime_error("no CPU times in /proc/" + std::to_string(process) + "/stat");
  }
  long long const ticks_per_second = ::sysconf(_SC_CLK_TCK);
  // Multiplies before dividing to keep fractions of a second: at 100 ticks a second, 3 user and 2
  // system ticks give 50 ms. Shorter use than one tick does not show.
  return std::chrono::milliseconds((user_ticks + system_ticks) * 1000 / ticks_per_second);
}

// Returns the first match in directory order, or -1. The arguments in cmdline are separated by
// null bytes, not blanks, so a marker has to lie within one argument.
pid_t find_process(std::string_view marker) {
  for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
    std::string const name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string const words((std::istreambuf_iterator<char>(cmdline)),
                            std::istreambuf_iterator<char>());
    if (words.find(marker) != std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return -1;
}

// Waits until two samples 50 ms apart agree: readings of 30, 50 and 50 ms end it at the third. At
// the limit it returns without complaint, and a busy process is then left for the caller's own
// measurement to show.
void settle_cpu_time(pid_t process, std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds sample{50};
  auto const give_up = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds used = cpu_time_used(process);
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(sample);
    std::chrono::milliseconds const now_used = cpu_time_used(process);
    if (now_used == used) {
      return;
    }
    used = now_used;
  }
}

watched_wait watch_wait(pid_t child, std::chrono::milliseconds period) {
  // Lets the start-up work finish first, so that it is not charged to the wait. The whole call may
  // therefore take about twice the period.
  settle_cpu_time(child, period);
  auto const start = std::chrono::steady_clock::now();
  std::chrono::milliseconds const cpu_before = cpu_time_used(child);
  watched_wait seen;
  seen.still_running = still_running_after(child, period);
  // Read while the child is still there to read: one that ended is a zombie
  // until wait_for_exit collects it, and its times stay readable.
  seen.cpu_used = cpu_time_used(child) - cpu_before;
  // Measured rather than taken from period, because the watch is cut short when the child ends and
  // may run over on a busy machine.
  seen.watched = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return seen;
}

// Meant to be taken before and after a run and compared as text. The status flags belong to the
// open file, not the descriptor, so a child that changes O_NONBLOCK on its copy changes them here
// too. For something other than a terminal, the flags are all there is.
std::string shared_settings(int fd) {
  std::ostringstream shown;
  shown << std::hex << std::showbase << "status flags " << ::fcntl(fd, F_GETFL);
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) {
    return shown.str();
  }
  shown << ", terminal iflag " << settings.c_iflag << " oflag " << settings.c_oflag << " cflag "
        << settings.c_cflag << " lflag " << settings.c_lflag << " line "
        << static_cast<unsigned>(settings.c_line) << " ispeed " << ::cfgetispeed(&settings)
        << " ospeed " << ::cfgetospeed(&settings) << " cc";
  for (cc_t const control : settings.c_cc) {
    // The cast prints a number; a cc_t would go out as a raw character.
    shown << ' ' << static_cast<unsigned>(control);
  }
  return shown.str();
}

scratch_directory::scratch_directory() : path(temporary_name()) {
  // mkdtemp writes the final name over the template, so path names the real directory from here
  // on.
  if (::mkdtemp(path.data()) == nullptr) {
    fail("mkdtemp");
  }
}

scratch_directory::~scratch_directory() {
  // Taking an error code keeps remove_all from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string find_on_path(std::string_view name) {
  char const* const search = std::getenv("PATH");
  std::istringstream directories(search != nullptr ? search : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    // An empty entry means the current directory, as in a shell: "/usr/bin::/bin" is searched as
    // /usr/bin, . and /bin.
    std::string candidate = (directory.empty() ? "." : directory) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

// Takes what is there now without waiting, and moves the offset of a file. An empty pipe and a
// closed one both end the loop, so the result does not tell them apart.
std::string read_available(int fd) {
  std::string content;
  std::array<char, 4096> chunk{};
  for (;;) {
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) {
      return content;
    }
    ssize_t const got = ::read(fd, chunk.data(), chunk.size());
    if (got <= 0) {
      return content;
    }
    content.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

// Tests done on everything read so far, before each wait. The content comes back even if the limit
// passes or the writers close first, so the caller has to check it. It may also hold more than
// done asked for, as a read takes up to 4096 bytes.
std::string read_until(int fd, std::function<bool(std::string const&)> const& done,
                       std::chrono::milliseconds limit) {
  std::string content;
  std::array<char, 4096> chunk{};
  auto const deadline = std::chrono::steady_clock::now() + limit;
  while (!done(content)) {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    ssize_t const got = ::read(fd, chunk.data(), chunk.size());
    if (got <= 0) {
      break;
    }
    content.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return content;
}

// Reads from the start with pread, which leaves the shared offset alone, so a program using the
// same file is not disturbed. A pipe cannot be read this way and makes it throw.
std::string file_content(int fd) {
  std::string content;
  std::array<char, 4096> chunk{};
  for (off_t offset = 0;;) {
    ssize_t const got = ::pread(fd, chunk.data(), chunk.size(), offset);
    if (got < 0) {
      fail("pread");
    }
    if (got == 0) {
      return content;
    }
    content.append(chunk.data(), static_cast<std::size_t>(got));
    offset += got;
  }
}

std::ostream& operator<<(std::ostream& out, finished_run const& run) {
  // Starts with a line break so that it can follow a message directly. "(not captured)" keeps a
  // missing capture apart from empty output, shown as "".
  out << "\n  command: " << run.command << "\n  ended:   " << describe(run.outcome)
      << "\n  stdout:  " << (run.output ? shown_output(*run.output) : "(not captured)")
      << "\n  stderr:  " << shown_output(run.errors) << "\n";
  return out;
}

// Reads after the exit, when what the child wrote is already in the pipes and needs no waiting
// for. The pipes must have room for it until then. A negative output_fd leaves run.output unset.
finished_run finish(child_process const& child, int errors_fd, int output_fd,
                    std::chrono::milliseconds limit) {
  finished_run run;
  run.command = child.command;
  run.outcome = wait_for_exit(child.pid, limit);
  run.errors = read_available(errors_fd);
  if (output_fd >= 0) {
    run.output = read_available(output_fd);
  }
  return run;
}
