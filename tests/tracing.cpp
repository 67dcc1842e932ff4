#include "tracing.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <fcntl.h>

#include "process.h"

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
