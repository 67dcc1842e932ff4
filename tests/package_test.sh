#!/usr/bin/env bash
# Checks what users get: the tree `cmake --install` makes, the .deb or the
# tarball for any Linux CPack makes, the man page in each, the files each
# holds, and the installed program's behaviour.
#   package_test.sh install|deb|tarball BUILD_DIR VERSION BEHAVIOUR_TESTS [LAUNCHER ARCHITECTURE]
# LAUNCHER runs a program built for another machine; ARCHITECTURE is the one
# the .deb must name, by default the tree's. What the tree's machine is, and
# what its C library can do, the tree says (cmake/machine.cmake,
# cmake/linking.cmake).
set -euo pipefail
mode=$1 build=$2 version=$3 behaviour_tests=$4
launcher=${5-}
architecture=${6-}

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

# One of the facts the tree keeps about its machine (cmake/machine.cmake) and
# what its C library can do (cmake/linking.cmake).
tree_fact() {
  sed -n "s/^RESULT_REPORT_$1:INTERNAL=//p" "$build/CMakeCache.txt"
}
debian_arch=$(tree_fact DEBIAN_ARCHITECTURE)
[ -n "$debian_arch" ] || fail "$build names no Debian architecture"
architecture=${architecture:-$debian_arch}

# The C library's file NAME for the architecture, this machine's or a
# cross-compiler's; nothing where it has none.
c_library_file() {
  local multiarch file
  multiarch=$(dpkg-architecture -a "$debian_arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  for file in "/usr/lib/$multiarch/$1" "/usr/$multiarch/lib/$1"; do
    if [ -f "$file" ]; then
      echo "$file"
      return
    fi
  done
}

# Built as Debian builds its packages: every hardening flag dpkg-buildflags
# gives under hardening=+all for the architecture is in each of the program's
# compile commands (the link's are checked on the program itself).
check_hardening_flags() {
  local flags flag commands checked=0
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
# - the processor's control-flow marking: a program carries it only when
#   every object linked in does, and the C library's start files may lack it,
#   or the machine have none. hardening-check looks for x86's marking (IBT and
#   SHSTK) and, Debian 13's, for arm64's (BTI and PAC); each kind of marking,
#   not each machine, is named here.
# The flags themselves are checked above.
check_hardening() {
  local program=$1 flag marking="" start unchecked="" status skip=(--nofortify)
  flag=$(tree_fact CONTROL_FLOW)
  case $flag in
    -fcf-protection*) marking='x86 feature: IBT, SHSTK' ;;
    -mbranch-protection=*) marking='AArch64 feature: BTI, PAC' skip+=(--nocfprotection) ;;
    "") skip+=(--nocfprotection) ;;
    *) fail "no control-flow marking known for $flag" ;;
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
    [[ " ${skip[*]} " == *" --nocfprotection "* ]] || skip+=(--nocfprotection)
    # Debian 13's hardening-check also checks branch protection; Debian 12's
    # rejects the option (status 2).
    status=0
    hardening-check --nobranchprotection --quiet "$program" >/dev/null 2>&1 || status=$?
    [ "$status" -eq 2 ] || skip+=(--nobranchprotection)
  fi
  hardening-check "${skip[@]}" "$program" || fail "hardening-check found the program unhardened"
}

# The behaviour tests on the installed program. They mostly wait for the
# program, and little work: in four shards side by side, each shard's
# output shown, the status failed if any shard failed.
check_installed_program() {
  local program=$1 shards=4 shard status=0
  local pids=()
  [ -x "$program" ] || fail "no program at $program"
  for ((shard = 0; shard < shards; shard++)); do
    # The locales the runner's own cases keep beside it (tests/CMakeLists.txt).
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard "$behaviour_tests" --program="$program" \
      ${launcher:+--launcher="$launcher"} --locales="${behaviour_tests%/*}/locales" \
      --gtest_brief=1 >"$scratch/shard-$shard.log" 2>&1 &
    pids+=("$!")
  done
  for ((shard = 0; shard < shards; shard++)); do
    wait "${pids[shard]}" || status=$?
    cat "$scratch/shard-$shard.log"
  done
  ((status == 0)) || fail "the behaviour tests failed on $program"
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
    # Dynamically linked, as Debian policy wants, through the machine's
    # loader, and against the C library alone. Where the stack protector's
    # guard value lives in the loader, the program names it as a library
    # too, which costs nothing: every dynamic program loads it.
    program=$scratch/root/usr/bin/result-report
    loader=$(readelf --program-headers "$program" | sed -n 's/.*interpreter: \(.*\)\]$/\1/p')
    expected_loader=$(tree_fact DYNAMIC_LOADER)
    [ -z "$expected_loader" ] || [ "$loader" = "$expected_loader" ] ||
      fail "the program's loader is '$loader', not $expected_loader"
    needed=$(needed_libraries "$program" | grep -vxF "${loader:+$(basename "$loader")}" || true)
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
    if [ "$(tree_fact STATIC_PIE)" = ON ]; then
      [[ $(readelf --file-header "$top/bin/result-report") == *"DYN (Position-Independent"* ]] ||
        fail "the program is not a static PIE"
      if [ "$(tree_fact PACKED_RELOCATIONS)" = ON ]; then
        [[ $(readelf --section-headers --wide "$top/bin/result-report") == *" .relr.dyn "* ]] ||
          fail "the static PIE's relative relocations are not packed"
      fi
    else
      echo "package_test: static PIE not checked: the C library for $debian_arch has no rcrt1.o"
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
