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

# Built as Debian builds its packages: every hardening flag dpkg-buildflags
# gives under hardening=+all for the architecture is in each of the program's
# compile commands (the link's are checked on the program itself).
# dpkg's name for the architecture, where a tarball's is given (aarch64,
# armv7): a cross-built tree's packaging names it, a native tree's is this
# machine's.
debian_architecture() {
  local named
  if dpkg-architecture -a "$architecture" -qDEB_HOST_ARCH >/dev/null 2>&1; then
    echo "$architecture"
    return
  fi
  named=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  echo "${named:-$(dpkg --print-architecture)}"
}

# The C library's file NAME for the architecture, this machine's or a
# cross-compiler's; nothing where it has none.
c_library_file() {
  local multiarch file
  multiarch=$(dpkg-architecture -a "$(debian_architecture)" -qDEB_HOST_MULTIARCH 2>/dev/null)
  for file in "/usr/lib/$multiarch/$1" "/usr/$multiarch/lib/$1"; do
    if [ -f "$file" ]; then
      echo "$file"
      return
    fi
  done
}

check_hardening_flags() {
  local debian_arch flags flag commands checked=0
  debian_arch=$(debian_architecture)
  flags=$(export DEB_HOST_ARCH=$debian_arch DEB_BUILD_MAINT_OPTIONS=hardening=+all &&
    dpkg-buildflags --get CPPFLAGS && dpkg-buildflags --get CXXFLAGS) ||
    fail "dpkg-buildflags failed for $debian_arch"
  commands=$(grep -F '"command"' "$build/compile_commands.json" | grep -F 'result-report.dir/') ||
    fail "no compile commands of the program in $build/compile_commands.json"
  for flag in $flags; do
    case $flag in
      -fstack-protector* | -fstack-clash-protection | -fcf-protection* | -mbranch-protection=* | \
        -D_FORTIFY_SOURCE=*)
        if grep -vqF -- " $flag " <<<"$commands"; then
          fail "the program is compiled without dpkg-buildflags' $flag"
        fi
        checked=$((checked + 1))
        ;;
    esac
  done
  ((checked > 0)) || fail "dpkg-buildflags gave no hardening flags for $debian_arch"
}

# What hardening-check finds in the program, less what it cannot see here:
# - fortified calls: every call the C library could fortify has sizes the
#   compiler proves safe, so no checking variant is linked in;
# - the processor's control-flow marking (x86's IBT and SHSTK, arm64's BTI and
#   PAC): a program carries it only when every object linked in does, and the
#   C library's start files may lack it (x86-64's on Debian 12 and 13, arm64's
#   on Debian 12), and armhf, riscv64 and s390x have none. hardening-check's
#   check of x86's marking does not apply to the others.
# The flags themselves are checked above.
check_hardening() {
  local program=$1 debian_arch marking start unchecked="" status skip=(--nofortify)
  debian_arch=$(debian_architecture)
  case $debian_arch in
    amd64) marking='x86 feature: IBT, SHSTK' ;;
    arm64) marking='AArch64 feature: BTI, PAC' skip+=(--nocfprotection) ;;
    armhf | riscv64 | s390x) marking='' skip+=(--nocfprotection) ;;
    *) fail "no control-flow marking known for $debian_arch" ;;
  esac
  if [ -z "$marking" ]; then
    unchecked="$debian_arch has none"
  else
    start=$(c_library_file Scrt1.o)
    [ -n "$start" ] || fail "no C library start file for $debian_arch"
    readelf -nW "$start" | grep -qF "$marking" || unchecked="$start lacks it"
  fi
  if [ -n "$unchecked" ]; then
    echo "package_test: control-flow marking not checked: $unchecked"
    [ "$debian_arch" != amd64 ] || skip+=(--nocfprotection)
    # Debian 13's hardening-check also checks branch protection; Debian 12's
    # rejects the option (status 2).
    status=0
    hardening-check --nobranchprotection --quiet "$program" >/dev/null 2>&1 || status=$?
    [ "$status" -eq 2 ] || skip+=(--nobranchprotection)
  fi
  hardening-check "${skip[@]}" "$program" || fail "hardening-check found the program unhardened"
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
      usr/share/doc/result-report/copyright usr/share/doc/result-report/changelog.gz \
      usr/share/lintian/overrides/result-report
    # Dynamically linked, as Debian policy wants, and against the C library alone.
    # On arm64, armhf and riscv64 the stack protector's guard value lives in
    # the dynamic loader, which every dynamic program loads anyway.
    program=$scratch/root/usr/bin/result-report
    loader=$(readelf --program-headers "$program" | sed -n 's/.*interpreter: .*\/\(.*\)\]$/\1/p')
    needed=$(needed_libraries "$program" | grep -vxF "${loader:-none}" || true)
    [ "$needed" = libc.so.6 ] || fail "the program needs '${needed//$'\n'/ }', not libc.so.6 alone"
    changelog_head=$(gzip -dc "$scratch/root/usr/share/doc/result-report/changelog.gz" | head -n 1)
    [[ $changelog_head == "result-report ($version) "* ]] ||
      fail "changelog starts '$changelog_head', not with version $version"
    check_installed_program "$scratch/root/usr/bin/result-report"
    check_man_page "$scratch/root/usr/share/man/man1/result-report.1.gz"
    check_hardening "$scratch/root/usr/bin/result-report"
    check_hardening_flags
    # Errors and warnings fail, and so does any hardening tag; info and
    # pedantic notes are shown.
    lintian_output=$(lintian --fail-on error,warning --display-info --pedantic "$deb") ||
      fail "lintian found errors or warnings: $lintian_output"
    [ -z "$lintian_output" ] || echo "$lintian_output"
    [[ $lintian_output != *hardening-* ]] || fail "lintian found the program unhardened"
    ;;
  tarball)
    (cd "$scratch" && cpack -G TGZ --config "$build/CPackConfig.cmake" >/dev/null)
    tarball=$(echo "$scratch"/result-report-"$version"-linux-*.tar.gz)
    [ -f "$tarball" ] || fail "cpack made no tarball"
    mkdir "$scratch/root"
    tar -xzf "$tarball" -C "$scratch/root"
    top=$scratch/root/$(basename "$tarball" .tar.gz)
    check_files "$top" bin/result-report share/man/man1/result-report.1.gz LICENSE README.md \
      THIRD-PARTY-NOTICES
    # Runs on any Linux: needs no loader and no library. A static PIE, so
    # that ASLR places it, where the C library has the start file for one;
    # hardened as the .deb's program is.
    [[ $(readelf --program-headers "$top/bin/result-report") != *INTERP* ]] ||
      fail "the program is not statically linked"
    if [ -n "$(c_library_file rcrt1.o)" ]; then
      [[ $(readelf --file-header "$top/bin/result-report") == *"DYN (Position-Independent"* ]] ||
        fail "the program is not a static PIE"
    else
      echo "package_test: static PIE not checked: the C library for $(debian_architecture) has no rcrt1.o"
    fi
    check_hardening_flags
    "$(dirname "$0")/notices_test.sh" "$top/THIRD-PARTY-NOTICES" linux "$version"
    check_installed_program "$top/bin/result-report"
    check_man_page "$top/share/man/man1/result-report.1.gz"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "package_test: $mode: passed"
