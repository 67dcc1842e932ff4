#include "process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(std::string const& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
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
  return {unique_fd(ends[0]), unique_fd(ends[1])};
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

pid_t start_program(launch const& how) {
  std::vector<std::string> words;
  if (!target().launcher.empty()) {
    words.push_back(target().launcher);
  }
  words.push_back(target().path);
  words.insert(words.end(), how.arguments.begin(), how.arguments.end());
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
  // the default, or a program that forgot about broken pipes would pass.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t child = -1;
  int const result = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(),
                                 how.environment ? envp.data() : environ);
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

exit_outcome wait_for_exit(pid_t child, std::chrono::milliseconds limit) {
  auto const deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<exit_outcome> const outcome = poll_exit(child)) {
      return *outcome;
    }
    std::this_thread::sleep_for(poll_interval);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  exit_outcome outcome;
  outcome.timed_out = true;
  return outcome;
}

bool still_running_after(pid_t child, std::chrono::milliseconds period) {
  auto const deadline = std::chrono::steady_clock::now() + period;
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t ended{};
    // WNOWAIT leaves the child for wait_for_exit to collect.
    if (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) != 0) {
      fail("waitid");
    }
    if (ended.si_pid != 0) {
      return false;
    }
    std::this_thread::sleep_for(poll_interval);
  }
  return true;
}

std::string read_available(int fd) {
  std::string content;
  std::array<char, 4096> chunk{};
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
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
    pollfd ready{fd, POLLIN, 0};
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
