#ifndef RESULT_REPORT_TESTS_EXPECTATIONS_H
#define RESULT_REPORT_TESTS_EXPECTATIONS_H

// What the behaviour tests expect of a run, and what they know of the
// program under test and of the Windows tests' helper. A failure shows the
// command, how it ended and everything it wrote.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"

// How a run ended: status, and nothing on stderr for a clean one.
void expect_exit(finished_run const& run, int status);
void expect_clean_exit(finished_run const& run);

// The write-error line with the C library's description.
void expect_write_error(finished_run const& run, std::string_view posix_description);

// No error line, or the one for the given POSIX description.
void expect_errors(finished_run const& run, char const* posix_error);

// Runs the program with its output and errors captured in pipes, and expects
// the report, nothing on stderr and status 0.
void expect_clean_run(launch const& how);

// The child goes on waiting through a period of watching, and sleeps while it
// does: a wait that tried a non-blocking read or write again and again would
// use about as much CPU time as the time waited. Under Wine the child is the
// Windows program's own process too (the launcher executes Wine, which runs
// the program in the process it was started as); what a spin costs Wine's
// server and console processes is not counted, so such a spin shows in part.
void expect_little_cpu_time(watched_wait const& seen);
void expect_idle_wait(child_process const& child, std::string_view what,
                      std::chrono::milliseconds period = still_waiting_period);

// Longer than any time the program waits before it asks a stream again, or
// gives up on one that keeps saying "not yet": a key or room that comes this
// late must still be waited for.
inline constexpr std::chrono::milliseconds late{6000};

// How soon a wait must end once the other end of its input goes away.
inline constexpr std::chrono::milliseconds hang_up_limit{2000};

// Names each instance of a table after its case.
struct case_name {
  template <typename table_case>
  std::string operator()(testing::TestParamInfo<table_case> const& instance) const {
    return instance.param.name;
  }
};

// Shows a case by its name in failure messages, and in the ctest names that
// gtest_discover_tests makes, instead of as raw bytes. Each file's tables
// live in its anonymous namespace, where `using table_cases::operator<<;`
// lets gtest find this by argument-dependent lookup, the only lookup its
// printer makes (which clang-tidy does not see).
namespace table_cases {
template <typename table_case>
auto operator<<(std::ostream& out, table_case const& shown) -> decltype(shown.name, out) {
  return out << shown.name;
}
}  // namespace table_cases

// Whether the program needs its dynamic loader, which must open libraries.
bool has_program_interpreter(std::string const& path);

// Under a zero descriptor limit only a program that opens nothing to start
// can run: not one linked dynamically, nor one started through a launcher.
bool starts_without_descriptors();

// The program's path as Windows names it under Wine.
std::string windows_path(std::string const& path);

// Skips where there is no Windows program, or no helper to run it with.
bool have_windows_helper();

// The Windows tests' helper, run through the launcher.
std::vector<std::string> helper_command(std::vector<std::string> const& arguments);

// The error line a Windows program must write for a write that failed with
// code: the description FormatMessage gives for it here, in the language the
// environment selects, as the helper prints it.
std::string windows_error_line(unsigned long code,
                               std::optional<std::vector<std::string>> const& environment = {});

#endif
