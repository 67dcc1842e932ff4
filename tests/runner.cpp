// The behaviour tests' runner: which program they run, how, and which of
// their suites apply to it. tests/README.md says which test holds which
// promise of the manual.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>

#include "process.h"

namespace {

// Standard streams closed in the runner would be handed out again by pipe()
// and open(), and land where the child's own streams go.
void keep_standard_streams_open() {
  for (int stream = 0; stream < 3; ++stream) {
    if (::fcntl(stream, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) < 0) {
      std::perror("result_report_tests: open /dev/null");
      std::exit(2);
    }
  }
}

bool take_option(std::string_view argument, std::string_view name, std::string& value) {
  if (argument.substr(0, name.size()) != name) {
    return false;
  }
  value = argument.substr(name.size());
  return true;
}

// Suites named Posix* hold what only a POSIX program can be asked (its
// terminals' line discipline, signals, resource limits, tracers), Windows*
// what only a Windows program can (consoles, PIPE_NOWAIT pipes, its error
// text); every other suite holds for both. The other platform's suites are
// left out here, whatever else the filter asks, both when listing and when
// running, so that nobody else names them.
void leave_out_other_platform(bool windows) {
  std::string filter = GTEST_FLAG_GET(filter);
  filter += filter.find('-') == std::string::npos ? "-" : ":";
  filter += windows ? "Posix*" : "Windows*";
  GTEST_FLAG_SET(filter, filter);
}

}  // namespace

int main(int argc, char** argv) {
  keep_standard_streams_open();
  // Writes to a child that has already ended must fail, not end the runner.
  (void)std::signal(SIGPIPE, SIG_IGN);

  testing::InitGoogleTest(&argc, argv);
  program_under_test& configured = target();
  configured.path = RESULT_REPORT_PROGRAM;
  for (int index = 1; index < argc; ++index) {
    std::string platform;
    if (take_option(argv[index], "--program=", configured.path) ||
        take_option(argv[index], "--launcher=", configured.launcher) ||
        take_option(argv[index], "--helper=", configured.helper) ||
        take_option(argv[index], "--locales=", configured.locales)) {
      continue;
    }
    if (take_option(argv[index], "--platform=", platform) &&
        (platform == "windows" || platform == "posix")) {
      configured.windows = platform == "windows";
      continue;
    }
    (void)std::fprintf(stderr,
                       "usage: %s [gtest options] [--program=PATH] [--launcher=PATH] "
                       "[--platform=posix|windows] [--helper=PATH] [--locales=DIR]\n",
                       argv[0]);
    return 2;
  }
  leave_out_other_platform(configured.windows);
  return RUN_ALL_TESTS();
}
