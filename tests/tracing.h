#ifndef RESULT_REPORT_TESTS_TRACING_H
#define RESULT_REPORT_TESTS_TRACING_H

// The program run under strace, for what no stream can stage: it injects
// faults into the program's calls and logs the calls it makes.

#include <string>
#include <string_view>
#include <vector>

#include "process.h"

inline constexpr std::string_view strace_missing =
    "strace not found: `script/bootstrap build` installs it";

// strace with options, following every process, logging to log, for a
// launch's tracer; empty where strace is missing. LeakSanitizer cannot stop a
// traced program's threads to look for leaks, and fails its exit: it is
// turned off, the sanitizer build's other checks stay on.
std::vector<std::string> strace_tracer(std::string const& log,
                                       std::vector<std::string> const& options);

// The log strace wrote, whole.
std::string read_log(std::string const& log);

// The last part of a log, for a failure message.
std::string log_tail(std::string const& traced);

#endif
