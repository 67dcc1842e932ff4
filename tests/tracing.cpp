#include "tracing.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process.h"

// Only where no registers are known, for the error that says so.
#if !defined(__x86_64__)
#include <stdexcept>
#endif

std::vector<std::string> strace_tracer(std::string const& log,
                                       std::vector<std::string> const& options) {
  std::string const strace = find_on_path("strace");
  if (strace.empty()) {
    return {};
  }
  std::vector<std::string> tracer{
      strace, "-f", "-qq", "-o", log, "-s", "200", "-E", "LSAN_OPTIONS=detect_leaks=0"};
  tracer.insert(tracer.end(), options.begin(), options.end());
  return tracer;
}

std::string read_log(std::string const& log) {
  return file_content(open_path(log.c_str(), O_RDONLY).fd);
}

std::string log_tail(std::string const& traced) {
  constexpr std::size_t shown = 2000;
  return traced.substr(traced.size() - std::min(traced.size(), shown));
}

bool can_cut_writes() {
#if defined(__x86_64__)
  return target().launcher.empty();
#else
  return false;
#endif
}

namespace {

// Waits for the tracee's next stop or its end, up to deadline; leaves an
// ended child for finish() to collect. Says whether it stopped, with status.
bool next_stop(pid_t child, std::chrono::steady_clock::time_point deadline, int& status) {
  for (;;) {
    siginfo_t info{};
    checked(::waitid(P_PID, static_cast<id_t>(child), &info,
                     WEXITED | WSTOPPED | WNOHANG | WNOWAIT | __WALL),
            "waitid");
    if (info.si_pid != 0) {
      if (info.si_code != CLD_TRAPPED && info.si_code != CLD_STOPPED) {
        return false;
      }
      checked(::waitpid(child, &status, WNOHANG | __WALL), "waitpid");
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// At the entry of a write to standard output, cuts what it may take to limit.
void cut_write(pid_t child, std::size_t limit) {
#if defined(__x86_64__)
  user_regs_struct registers{};
  checked(static_cast<int>(::ptrace(PTRACE_GETREGS, child, nullptr, &registers)),
          "ptrace PTRACE_GETREGS");
  registers.rdx = std::min<std::uint64_t>(registers.rdx, limit);
  checked(static_cast<int>(::ptrace(PTRACE_SETREGS, child, nullptr, &registers)),
          "ptrace PTRACE_SETREGS");
#else
  (void)child;
  (void)limit;
  throw std::logic_error("cut_write: no registers known for this machine");
#endif
}

bool is_write_to_standard_output(pid_t child) {
  __ptrace_syscall_info info{};
  checked(static_cast<int>(::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info)),
          "ptrace PTRACE_GET_SYSCALL_INFO");
  return info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_write &&
         info.entry.args[0] == STDOUT_FILENO;
}

// Follows the child from one system call to the next until limits are spent,
// then lets it go.
void trace_writes(pid_t child, std::vector<std::size_t> const& limits) {
  auto const deadline = std::chrono::steady_clock::now() + run_limit;
  int status = 0;
  // Stopped by the exec that it asked to be traced across.
  if (!next_stop(child, deadline, status)) {
    return;
  }
  checked(static_cast<int>(::ptrace(PTRACE_SETOPTIONS, child, nullptr,
                                    PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)),
          "ptrace PTRACE_SETOPTIONS");
  std::size_t next = 0;
  int passed_signal = 0;
  while (next < limits.size()) {
    checked(static_cast<int>(::ptrace(PTRACE_SYSCALL, child, nullptr, passed_signal)),
            "ptrace PTRACE_SYSCALL");
    passed_signal = 0;
    if (!next_stop(child, deadline, status)) {
      return;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      passed_signal = WSTOPSIG(status);
    } else if (is_write_to_standard_output(child)) {
      cut_write(child, limits[next]);
      ++next;
    }
  }
  checked(static_cast<int>(::ptrace(PTRACE_DETACH, child, nullptr, passed_signal)),
          "ptrace PTRACE_DETACH");
}

}  // namespace

captured_child start_with_short_writes(launch how, std::vector<std::size_t> const& limits) {
  pipe_ends errors = make_pipe();
  pipe_ends output = make_pipe();
  how.error = errors.write.fd;
  how.output = output.write.fd;
  std::vector<std::string> words = command_words(how);
  std::vector<char*> argv = argv_of(words);
  std::array<int, 3> const sources{how.input, how.output, how.error};

  // posix_spawn cannot ask to be traced: fork does, calling only what is
  // safe between fork and exec, with the same streams and signal defaults
  // start_program gives.
  pid_t const child = checked(::fork(), "fork");
  if (child == 0) {
    for (int stream = 0; stream < 3; ++stream) {
      int const source = sources[static_cast<std::size_t>(stream)];
      if ((source < 0 ? ::close(stream) : ::dup2(source, stream)) < 0) {
        ::_exit(127);
      }
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    (void)std::signal(SIGPIPE, SIG_DFL);
    (void)std::signal(SIGXFSZ, SIG_DFL);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) {
      ::execv(argv[0], argv.data());
    }
    ::_exit(127);
  }
  captured_child started{.process = {.pid = child, .command = shown_command(words)},
                         .errors = std::move(errors.read),
                         .output = std::move(output.read)};
  try {
    trace_writes(child, limits);
  } catch (...) {
    // Stopped under a tracer that gave up, it would never end by itself.
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    throw;
  }
  return started;
}
