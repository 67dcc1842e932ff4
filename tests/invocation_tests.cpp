// The manual's OPTIONS and ENVIRONMENT: arguments of any number or form are
// accepted and ignored; no variable is read, and the output is the same in
// every locale, whatever the locale's idea of digits.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <gnu/libc-version.h>
#include <unistd.h>

#include "expectations.h"
#include "process.h"

namespace {

using table_cases::operator<<;  // NOLINT(misc-unused-using-decls): gtest prints cases with it

struct invocation_case {
  char const* name;
  std::vector<std::string> arguments;
  std::optional<std::vector<std::string>> environment;  // nullopt: the runner's own
  // Locales the environment names, as NAME.CHARMAP, made for the run: a
  // machine need not have them installed, and without them a program that
  // formats through the locale would pass.
  std::vector<std::string> locales{};
};

class Invocation : public testing::TestWithParam<invocation_case> {};

// glibc's default place for locale sources and character maps.
constexpr std::string_view locale_sources = "/usr/share/i18n";

// localedef needs about a second of processor time, but a run that builds
// and releases beside it may give it a small share of that: bounded by the
// case's own limit (120 s), not a program's.
constexpr std::chrono::seconds locale_limit{90};

// Makes one locale, NAME.CHARMAP, with localedef at path.
void make_locale(std::string const& localedef, std::string const& name, std::string const& path) {
  std::string const source = name.substr(0, name.find('.'));
  std::string const charmap = name.substr(name.find('.') + 1);
  for (std::string const& needed : {std::string(locale_sources) + "/locales/" + source,
                                    std::string(locale_sources) + "/charmaps/" + charmap + ".gz"}) {
    if (::access(needed.c_str(), R_OK) != 0) {
      GTEST_SKIP() << needed << " is missing: `script/bootstrap build` installs it (locales)";
    }
  }
  // It unpacks the character map with gzip, which fails on a closed stdin.
  unique_fd const nothing = open_path("/dev/null", O_RDONLY);
  finished_run const run =
      finish(start_captured(
                 {.input = nothing.fd, .command = {localedef, "-i", source, "-f", charmap, path}},
                 capture::output_and_errors),
             locale_limit);
  ASSERT_TRUE(run.outcome.exited && run.outcome.status == 0) << run;
}

// Makes the locale name into folder once: each table of the run finds it
// there after the first, since localedef takes a second of processor time
// a locale. Made aside and renamed into place, so that a case never reads
// a locale half made, and cases that make it at once keep the first.
void keep_locale(std::string const& localedef, std::string const& name, std::string const& folder) {
  std::filesystem::path const kept = std::filesystem::path(folder) / name;
  if (std::filesystem::exists(kept)) {
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  ASSERT_FALSE(error) << "cannot make " << folder << ": " << error.message();
  std::string aside = (std::filesystem::path(folder) / ".making-XXXXXX").string();
  ASSERT_NE(::mkdtemp(aside.data()), nullptr)
      << "mkdtemp in " << folder << ": " << std::strerror(errno);
  std::string const made = (std::filesystem::path(aside) / name).string();
  make_locale(localedef, name, made);
  if (!testing::Test::HasFatalFailure() && !testing::Test::IsSkipped() &&
      std::rename(made.c_str(), kept.c_str()) != 0 && errno != EEXIST && errno != ENOTEMPTY) {
    ADD_FAILURE() << "rename " << made << " to " << kept.string() << ": " << std::strerror(errno);
  }
  std::filesystem::remove_all(aside, error);
}

// Makes the locales (into the runner's --locales folder, kept for the
// glibc that made them, else into directory for this case alone) and points
// the environment's LOCPATH there, then checks that the environment selects
// a locale that groups digits. Wine takes a Windows locale from the name
// alone, so the Windows program needs no files.
void provide_locales(std::vector<std::string> const& names, std::string const& directory,
                     std::optional<std::vector<std::string>>& environment) {
  if (names.empty() || target().windows) {
    return;
  }
  if (!environment) {
    FAIL() << "a case that names locales gives its environment";
  }
  std::string const localedef = find_on_path("localedef");
  std::string const locale = find_on_path("locale");
  if (localedef.empty() || locale.empty()) {
    GTEST_SKIP() << "localedef or locale not found: the locale cannot be made here";
  }
  std::string const folder = target().locales.empty()
                                 ? directory
                                 : target().locales + "/glibc-" + ::gnu_get_libc_version();
  for (std::string const& name : names) {
    if (target().locales.empty()) {
      make_locale(localedef, name, (std::filesystem::path(folder) / name).string());
    } else {
      keep_locale(localedef, name, folder);
    }
    if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped()) {
      return;
    }
  }
  environment->push_back("LOCPATH=" + folder);

  finished_run const run = finish(
      start_captured({.environment = environment, .command = {locale, "-k", "thousands_sep"}},
                     capture::output_and_errors));
  std::string const separator = run.output.value_or("");
  ASSERT_TRUE(separator.starts_with("thousands_sep=\"") && separator != "thousands_sep=\"\"\n")
      << "the environment must select a locale that groups digits" << run;
}

TEST_P(Invocation, ChangesNothing) {
  invocation_case const& c = GetParam();
  scratch_directory const locales;
  std::optional<std::vector<std::string>> environment = c.environment;
  ASSERT_NO_FATAL_FAILURE(provide_locales(c.locales, locales.path, environment));
  if (IsSkipped()) {
    return;
  }
  unique_fd const input = make_file("xyz");
  expect_clean_run({.arguments = c.arguments, .environment = environment, .input = input.fd});
  EXPECT_EQ(read_available(input.fd), "yz");
}

// Braces here would read as a two-element list.
std::vector<std::string> many_arguments() {
  return std::vector<std::string>(1000, "--verbose");  // NOLINT(modernize-return-braced-init-list)
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Invocation,
    testing::Values(invocation_case{"none", {}, std::nullopt},
                    invocation_case{"help", {"--help"}, std::nullopt},
                    invocation_case{"version", {"--version"}, std::nullopt},
                    invocation_case{"dash", {"-"}, std::nullopt},
                    invocation_case{"empty_and_blank", {"", " ", "a b"}, std::nullopt},
                    invocation_case{"format_directives", {"%s%n%I64u", "%x"}, std::nullopt},
                    invocation_case{"not_utf8", {"\xff\xfe"}, std::nullopt},
                    invocation_case{"thousand", many_arguments(), std::nullopt}),
    case_name{});

INSTANTIATE_TEST_SUITE_P(
    Environment, Invocation,
    testing::Values(
        invocation_case{"empty", {}, std::vector<std::string>{}},
        invocation_case{"german_locale",
                        {},
                        std::vector<std::string>{"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8"},
                        {"de_DE.UTF-8"}},
        invocation_case{"grouping_locale",
                        {},
                        std::vector<std::string>{"LC_NUMERIC=en_US.UTF-8"},
                        {"en_US.UTF-8"}},
        invocation_case{
            "posix_locale", {}, std::vector<std::string>{"LC_ALL=C", "POSIXLY_CORRECT=1"}},
        invocation_case{"odd_entries", {}, std::vector<std::string>{"=", "NOEQUALS", "TERM=dumb"}}),
    case_name{});

}  // namespace
