// The behaviour tests' runner: which program they run, and how.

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
        take_option(argv[index], "--helper=", configured.helper)) {
      continue;
    }
    if (take_option(argv[index], "--platform=", platform) &&
        (platform == "windows" || platform == "posix")) {
      configured.windows = platform == "windows";
      continue;
    }
    (void)std::fprintf(stderr,
                       "usage: %s [gtest options] [--program=PATH] [--launcher=PATH] "
                       "[--platform=posix|windows] [--helper=PATH]\n",
                       argv[0]);
    return 2;
  }
  return RUN_ALL_TESTS();
}
