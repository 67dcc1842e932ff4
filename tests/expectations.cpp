/*
 * Checks runs of the program with gtest and works out what the target lets a test assume. Checks
 * of a finished run build on one another, down to exact comparisons of status and standard error.
 * A failed check does not stop the calling test, so later ones still report. The expected Windows
 * text comes from running the helper.
 */
#include "expectations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "expected_output.h"
#include "process.h"

void expect_exit(finished_run const& run, int status) {
  // A run that did not exit has no status to compare, so the next check is then skipped.
  ASSERT_TRUE(run.outcome.exited) << run;
  EXPECT_EQ(run.outcome.status, status) << run;
}

void expect_clean_exit(finished_run const& run) {
  expect_exit(run, 0);
  EXPECT_EQ(run.errors, "") << run;
}

void expect_write_error(finished_run const& run, std::string_view posix_description) {
  EXPECT_EQ(run.errors, std::string(expected_error_label) + std::string(posix_description) + "\n")
      << run;
}

void expect_errors(finished_run const& run, char const* posix_error) {
  if (posix_error == nullptr) {
    EXPECT_EQ(run.errors, "") << run;
  } else {
    expect_write_error(run, posix_error);
  }
}

void expect_clean_run(launch const& how) {
  finished_run const run = finish(start_captured(how, capture::output_and_errors));

  expect_clean_exit(run);
  EXPECT_EQ(run.output, expected_report()) << run;
}

void expect_little_cpu_time(watched_wait const& seen) {
  // A fifth of the time watched: 300 ms of waiting allows 60 ms of CPU time.
  EXPECT_LE(seen.cpu_used, seen.watched / 5)
      << "spins instead of sleeping: used " << seen.cpu_used.count() << " ms of CPU time in "
      << seen.watched.count() << " ms of waiting";
}

void expect_idle_wait(child_process const& child, std::string_view what,
                      std::chrono::milliseconds period) {
  watched_wait const seen = watch_wait(child.pid, period);
  EXPECT_TRUE(seen.still_running) << what;
  expect_little_cpu_time(seen);
}

bool has_program_interpreter(std::string const& path) {
  unique_fd const program = open_path(path.c_str(), O_RDONLY);
  Elf64_Ehdr header{};
  if (::pread(program.fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    return false;
  }
  for (Elf64_Half index = 0; index < header.e_phnum; ++index) {
    Elf64_Phdr segment{};
    // Widened to 64 bits before multiplying: with the table at 64 and entries of 56 bytes, entry 2
    // is read at 176.
    auto const at = static_cast<off_t>(header.e_phoff + (Elf64_Off{index} * header.e_phentsize));
    // PT_INTERP names the dynamic loader; a statically linked program has no such entry.
    if (::pread(program.fd, &segment, sizeof segment, at) == static_cast<ssize_t>(sizeof segment) &&
        segment.p_type == PT_INTERP) {
      return true;
    }
  }
  return false;
}

bool starts_without_descriptors() {
  return target().launcher.empty() && !has_program_interpreter(target().path);
}

std::string windows_path(std::string const& path) {
  // Wine's drive Z: is by default the root directory, so path must be absolute: /tmp/a becomes
  // Z:\tmp\a.
  std::string named = "Z:" + path;
  std::ranges::replace(named, '/', '\\');
  return named;
}

bool have_windows_helper() { return target().windows && !target().helper.empty(); }

std::vector<std::string> helper_command(std::vector<std::string> const& arguments) {
  std::vector<std::string> command{target().launcher, target().helper};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::string windows_error_line(unsigned long code,
                               std::optional<std::vector<std::string>> const& environment) {
  finished_run const run = finish(start_captured(
      {.environment = environment, .command = helper_command({"error-line", std::to_string(code)})},
      capture::output_and_errors));
  // A failed helper is reported here, before its output misleads the caller's comparison.
  EXPECT_TRUE(run.outcome.exited && run.outcome.status == 0) << "the helper:" << run;
  return run.output.value_or("");
}
