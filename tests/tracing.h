#ifndef RESULT_REPORT_TESTS_TRACING_H
#define RESULT_REPORT_TESTS_TRACING_H

// The program run under a tracer, for what no stream can stage: strace
// injects faults into its calls and logs the calls it makes; a tracer of the
// tests' own cuts its writes short, as a stream that takes part of each
// write would.

#include <cstddef>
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

// Whether start_with_short_writes can trace here: the program runs natively
// on a machine whose registers it knows (x86-64).
bool can_cut_writes();

// Starts how, with its standard output and errors captured as
// start_captured does, its first writes to standard output each cut to at
// most the next of limits (0: it takes nothing); then leaves it untraced,
// its writes whole.
captured_child start_with_short_writes(launch how, std::vector<std::size_t> const& limits);

#endif
