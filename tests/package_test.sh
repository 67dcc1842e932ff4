#!/usr/bin/env bash
# Checks what users get: the tree `cmake --install` makes, the .deb or the
# tarball for any Linux CPack makes, the man page in each, the files each
# holds, and the installed program's behaviour.
#   package_test.sh install|deb|tarball BUILD_DIR VERSION BEHAVIOUR_TESTS [LAUNCHER ARCHITECTURE]
# LAUNCHER runs a program built for another machine, of Debian ARCHITECTURE.
set -euo pipefail
mode=$1 build=$2 version=$3 behaviour_tests=$4
launcher=${5-}
architecture=${6:-$(dpkg --print-architecture)}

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

# Exactly these files, no more, under the directory.
check_files() {
  local root=$1 got expected
  shift
  got=$(cd "$root" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
  [ "$got" = "$expected" ] || fail "files: got '${got//$'\n'/ }', expected '${expected//$'\n'/ }'"
}

# The libraries the program loads at start-up, one a line.
needed_libraries() {
  readelf --dynamic "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
}

check_installed_program() {
  local program=$1
  [ -x "$program" ] || fail "no program at $program"
  "$behaviour_tests" --program="$program" ${launcher:+--launcher="$launcher"} --gtest_brief=1
}

case $mode in
  install)
    cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
    check_files "$scratch/prefix" bin/result-report share/man/man1/result-report.1.gz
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
    expect_field Architecture "$architecture"
    for field in Maintainer Description Section; do
      [ -n "$(dpkg-deb --field "$deb" "$field")" ] || fail "control field $field is empty"
    done
    depends=$(dpkg-deb --field "$deb" Depends)
    [[ $depends =~ ^libc6( \(\>= [0-9.]+\))?$ ]] || fail "Depends is '$depends', not libc6 alone"
    dpkg-deb --extract "$deb" "$scratch/root"
    check_files "$scratch/root" usr/bin/result-report usr/share/man/man1/result-report.1.gz \
      usr/share/doc/result-report/copyright usr/share/doc/result-report/changelog.gz
    # Dynamically linked, as Debian policy wants, and against the C library alone.
    needed=$(needed_libraries "$scratch/root/usr/bin/result-report")
    [ "$needed" = libc.so.6 ] || fail "the program needs '${needed//$'\n'/ }', not libc.so.6 alone"
    changelog_head=$(gzip -dc "$scratch/root/usr/share/doc/result-report/changelog.gz" | head -n 1)
    [[ $changelog_head == "result-report ($version) "* ]] ||
      fail "changelog starts '$changelog_head', not with version $version"
    check_installed_program "$scratch/root/usr/bin/result-report"
    check_man_page "$scratch/root/usr/share/man/man1/result-report.1.gz"
    # Errors and warnings fail; info and pedantic notes are shown.
    lintian --fail-on error,warning --display-info --pedantic "$deb" ||
      fail "lintian found errors or warnings"
    ;;
  tarball)
    (cd "$scratch" && cpack -G TGZ --config "$build/CPackConfig.cmake" >/dev/null)
    tarball=$(echo "$scratch"/result-report-"$version"-linux-*.tar.gz)
    [ -f "$tarball" ] || fail "cpack made no tarball"
    mkdir "$scratch/root"
    tar -xzf "$tarball" -C "$scratch/root"
    top=$scratch/root/$(basename "$tarball" .tar.gz)
    check_files "$top" bin/result-report share/man/man1/result-report.1.gz LICENSE README.md
    # Runs on any Linux: needs no loader and no library.
    [[ $(readelf --program-headers "$top/bin/result-report") != *INTERP* ]] ||
      fail "the program is not statically linked"
    check_installed_program "$top/bin/result-report"
    check_man_page "$top/share/man/man1/result-report.1.gz"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "package_test: $mode: passed"
