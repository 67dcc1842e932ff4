#include "process.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(std::string const& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Bytes as a C string literal would show them, so control characters and
// line ends can be seen in a failure message.
std::string as_c_literal(std::string_view bytes) {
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

program_under_test& target() {
  static program_under_test configured;
  return configured;
}

std::string expected_report() {
  return std::string("result = 1234567890123456790") + (target().windows ? "\r\n" : "\n") + ">";
}

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd = other.release();
  }
  return *this;
}

unique_fd::~unique_fd() { reset(); }

int unique_fd::release() noexcept {
  int const owned = fd;
  fd = -1;
  return owned;
}

void unique_fd::reset() noexcept {
  if (fd >= 0) {
    ::close(fd);
  }
  fd = -1;
}

pipe_ends make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  return {.read = unique_fd(ends[0]), .write = unique_fd(ends[1])};
}

unique_fd make_file(std::string_view content) {
  char const* const dir = std::getenv("TMPDIR");
  std::string name =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/result-report-test-XXXXXX";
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
    lowered.rlim_cur = *limit;
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) {
      fail("setrlimit");
    }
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

}  // namespace

child_process start_program(launch const& how) {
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
    words.insert(words.begin(), {"/bin/sh", "-c", limit + " && exec \"$@\"", "sh"});
  }
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  std::vector<std::string> environment_words = how.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  envp.reserve(environment_words.size() + 1);
  for (std::string& word : environment_words) {
    envp.push_back(word.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::array<int, 3> const sources{how.input, how.output, how.error};
  for (int stream = 0; stream < 3; ++stream) {
    if (sources[static_cast<std::size_t>(stream)] < 0) {
      posix_spawn_file_actions_addclose(&actions, stream);
    } else {
      posix_spawn_file_actions_adddup2(&actions, sources[static_cast<std::size_t>(stream)], stream);
    }
  }

  // The runner ignores SIGPIPE for its own writes; the child must start with
  // the defaults, or a program that forgot about broken pipes or file-size
  // limits would pass.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  child_process child;
  for (std::string const& word : words) {
    if (!child.command.empty()) {
      child.command += ' ';
    }
    child.command += as_c_literal(word);
  }
  int result = 0;
  {
    scoped_file_size_limit const limit(how.file_size_limit);
    result = posix_spawn(&child.pid, argv[0], &actions, &attributes, argv.data(),
                         how.environment ? envp.data() : environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    errno = result;
    fail("posix_spawn " + words.front());
  }
  return child;
}

std::string describe(exit_outcome const& outcome) {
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
  if (bytes.size() <= shown_output_limit) {
    return as_c_literal(bytes);
  }
  return as_c_literal(bytes.substr(0, shown_output_limit)) + " and " +
         std::to_string(bytes.size() - shown_output_limit) + " bytes more";
}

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
  outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return outcome;
}

constexpr std::chrono::milliseconds poll_interval{5};

}  // namespace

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

bool still_running_after(pid_t child, std::chrono::milliseconds period) {
  auto const ended = [&] {
    siginfo_t info{};
    // WNOWAIT leaves the child for wait_for_exit to collect.
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      fail("waitid");
    }
    return info.si_pid != 0;
  };
  return !holds_within(ended, period);
}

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
  out << "\n  command: " << run.command << "\n  ended:   " << describe(run.outcome)
      << "\n  stdout:  " << (run.output ? shown_output(*run.output) : "(not captured)")
      << "\n  stderr:  " << shown_output(run.errors) << "\n";
  return out;
}

finished_run finish(child_process const& child, int errors_fd, int output_fd) {
  finished_run run;
  run.command = child.command;
  run.outcome = wait_for_exit(child.pid, run_limit);
  run.errors = read_available(errors_fd);
  if (output_fd >= 0) {
    run.output = read_available(output_fd);
  }
  return run;
}
