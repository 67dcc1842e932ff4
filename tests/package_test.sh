#!/usr/bin/env bash
# Checks what users get: the tree `cmake --install` makes, the .deb CPack
# makes, the man page in both, and the installed program's behaviour.
#   package_test.sh install|deb BUILD_DIR VERSION BEHAVIOUR_TESTS
set -euo pipefail
mode=$1 build=$2 version=$3 behaviour_tests=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "package_test: $*" >&2
  exit 1
}

# Renders the page as man would show it; any warning fails.
check_man_page() {
  local page=$1 warnings
  [ -f "$page" ] || fail "no man page at $page"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man page warnings: $warnings"
}

check_installed_program() {
  local program=$1
  [ -x "$program" ] || fail "no program at $program"
  "$behaviour_tests" --program="$program" --gtest_brief=1
}

case $mode in
  install)
    cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
    check_installed_program "$scratch/prefix/bin/result-report"
    check_man_page "$scratch/prefix/share/man/man1/result-report.1.gz"
    ;;
  deb)
    (cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
    deb=$(echo "$scratch"/result-report_*.deb)
    [ -f "$deb" ] || fail "cpack made no .deb"
    expect_field() {
      local got
      got=$(dpkg-deb --field "$deb" "$1")
      [ "$got" = "$2" ] || fail "control field $1 is '$got', not '$2'"
    }
    expect_field Package result-report
    expect_field Version "$version"
    expect_field Architecture "$(dpkg --print-architecture)"
    for field in Maintainer Description Section; do
      [ -n "$(dpkg-deb --field "$deb" "$field")" ] || fail "control field $field is empty"
    done
    dpkg-deb --extract "$deb" "$scratch/root"
    check_installed_program "$scratch/root/usr/bin/result-report"
    check_man_page "$scratch/root/usr/share/man/man1/result-report.1.gz"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "package_test: $mode: passed"
