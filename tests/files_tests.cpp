// The manual's FILES: none are opened. strace logs every open the program
// makes: a static program makes none; a dynamic one only those its loader
// makes before main, which the loader alone shows, asked to list the
// libraries and stop (LD_TRACE_LOADED_OBJECTS).

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "expectations.h"
#include "process.h"
#include "tracing.h"

namespace {

// What a sanitized build's runtime opens of its own before main.
constexpr char const* sanitizer_runtime_reads = "/proc/self/";

bool sanitized_build() {
#if RESULT_REPORT_PROGRAM_SANITIZED
  return true;
#else
  return false;
#endif
}

// The paths of the files a run opens, as strace logs them, each once.
// options go to strace: the tracer itself must not see what the loader is
// asked.
std::set<std::string> opened_by(std::vector<std::string> options) {
  scratch_directory const scratch;
  std::string const log = scratch.path + "/strace.log";
  options.insert(options.end(), {"-e", "trace=open,openat,openat2,creat"});
  unique_fd const input = make_file("xyz");
  finished_run const run = finish(start_captured(
      {.input = input.fd, .tracer = strace_tracer(log, options)}, capture::output_and_errors));
  EXPECT_TRUE(run.outcome.exited && run.outcome.status == 0) << run;

  // Only the open calls are traced: the first quoted string of a line is
  // the path it opens (a call strace shows in two parts has it in the first).
  std::istringstream lines(read_log(log));
  std::set<std::string> paths;
  for (std::string line; std::getline(lines, line);) {
    std::size_t const start = line.find('"');
    std::size_t const end = start == std::string::npos ? start : line.find('"', start + 1);
    if (end != std::string::npos) {
      paths.insert(line.substr(start + 1, end - start - 1));
    }
  }
  return paths;
}

TEST(PosixFiles, NoneAreOpened) {
  if (!target().launcher.empty()) {
    GTEST_SKIP() << "strace would see the launcher's own files";
  }
  if (find_on_path("strace").empty()) {
    GTEST_SKIP() << strace_missing;
  }
  std::set<std::string> const opened = opened_by({});
  std::set<std::string> loaded;
  if (has_program_interpreter(target().path)) {
    loaded = opened_by({"-E", "LD_TRACE_LOADED_OBJECTS=1"});
    EXPECT_FALSE(loaded.empty()) << "the loader opened no library";
  }
  for (std::string const& path : opened) {
    if (sanitized_build() && path.starts_with(sanitizer_runtime_reads)) {
      continue;
    }
    EXPECT_TRUE(loaded.contains(path)) << "opened " << path << ", which its loader does not";
  }
}

}  // namespace
