#!/usr/bin/env bash
# ctest interrupted as a user at a terminal interrupts it, with Ctrl-C, in
# the middle of a case of this build tree that releases or runs Wine: the
# case is run alone, by a ctest of its own on a pseudo-terminal, and the
# Ctrl-C typed there once the case's PROCESS runs. Within a few seconds of
# ctest's end nothing the case started may still run, and nothing of it be
# left in /tmp or in the user's runtime folder.
#   interrupted_test.sh BUILD_DIR WINDOWS_PRESET ROW
# It runs in a mount namespace of its own, where /tmp and /run/user are new
# and empty. Wine's server folders are the machine's, bound in: the case's
# Wine must find the server the rest of the run shares for its prefix, and
# those folders, Wine's own, are kept for the next run as Wine keeps them.
# What the case started is told by the mark in its environment, or its
# terminal session.
set -uo pipefail
(($# == 3)) || {
  echo "usage: ${0##*/} BUILD_DIR WINDOWS_PRESET ROW" >&2
  exit 2
}
build=$1 windows=$2
# shellcheck disable=SC2034 # the lib counts into it
failures=0
# shellcheck source=tests/release_test_lib.sh
source "$(dirname "$0")/release_test_lib.sh" || exit 1
select_row "$3"

mark_name=RESULT_REPORT_INTERRUPTED_MARK
uid=$(id -u)

# In a mount namespace of its own, unless it is already.
if [ "${RESULT_REPORT_INTERRUPTED_INSIDE:-}" != "$$" ]; then
  for tool in unshare script ctest jq mount pgrep; do
    command -v "$tool" >/dev/null || setup_failed "no $tool: script/bootstrap installs what the tests need"
  done
  ((uid == 0)) || setup_failed "a mount namespace of its own needs root"
  # Where / is no mount point (a chroot), no namespace can keep its mounts
  # to itself: skipped (ctest's SKIP_RETURN_CODE), and said.
  if ! refusal=$(unshare --mount --propagation private true 2>&1); then
    echo "${0##*/}: skipped: no private mount namespace here: $refusal" >&2
    exit 77
  fi
  # The Wine case runs in the run's prefix. Its server must be one that
  # sees the machine's /tmp: one the case started in the namespace below
  # would go on serving the rest of the run with the check's /tmp instead.
  # A Wine client held open from here, until this check ends, keeps one.
  if [ "$3" = wine ]; then
    hold=$build/tests/interrupted-$3.hold
    if ! { rm -f "$hold" && mkfifo "$hold"; }; then setup_failed "cannot make $hold"; fi
    timeout 600 sh "$build/tests/shipped/$windows/tools/launcher" cmd /c pause <"$hold" >/dev/null 2>&1 &
    # shellcheck disable=SC2034 # held open, not written: its end ends the client
    exec {hold_fd}>"$hold"
    rm -f "$hold"
    # Once cmd runs under Wine, the prefix's server does.
    wait_until 60 pgrep -f 'cmd\.exe /c pause' >/dev/null ||
      setup_failed "no Wine client in $windows's prefix within 60 s"
  fi
  export RESULT_REPORT_INTERRUPTED_INSIDE=$$
  exec unshare --mount --propagation private -- "$0" "$@"
fi
unset RESULT_REPORT_INTERRUPTED_INSIDE

scratch=$build/tests/interrupted-$3
cleanup() {
  [ -z "${keys_fd:-}" ] || exec {keys_fd}>&-
  stop_marked KILL
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# private_folders: /tmp and /run/user new and empty tmpfs, but for Wine's
# server folders, the machine's, bound in through descriptors opened
# before (mount, told no path, binds what the descriptor is): no path of
# the machine's /tmp is reachable from here, so nothing here can remove what
# it holds. Without a runtime folder Wine keeps a prefix's server in
# /tmp/wine-XXXXXX, its name drawn from the prefix, or /tmp/.wine-UID,
# which may be a link: a link is made again here, and the folder it names
# bound in. wine_folders lists them.
wine_folders=()
private_folders() {
  local folder target fd
  local -A fd_of=() link_of=()
  for folder in "/tmp/.wine-$uid" /tmp/wine-* "/run/user/$uid/wine"; do
    if ! [ -d "$folder" ] || ! [ -O "$folder" ]; then continue; fi
    target=$folder
    if [ -L "$folder" ]; then
      if ! { link_of[$folder]=$(readlink "$folder") && target=$(readlink -f "$folder"); }; then
        setup_failed "cannot read the link $folder"
      fi
    fi
    exec {fd}<"$target" && fd_of[$target]=$fd
    wine_folders+=("$folder" "$target")
  done
  mount -t tmpfs -o mode=1777 interrupted /tmp || setup_failed "cannot put a tmpfs of its own on /tmp"
  # A runtime folder only where the machine gives one: Wine and GnuPG pick
  # their folders by whether it is there.
  if [ -d "/run/user/$uid" ]; then
    if ! { mount -t tmpfs -o mode=0755 interrupted /run/user && mkdir -m 700 "/run/user/$uid"; }; then
      setup_failed "cannot put a tmpfs of its own on /run/user"
    fi
  fi
  for target in "${!fd_of[@]}"; do
    fd=${fd_of[$target]}
    if ! { mkdir -p "$target" && mount --no-canonicalize --bind "/proc/$$/fd/$fd" "$target"; }; then
      setup_failed "cannot bind Wine's $target in"
    fi
    exec {fd}<&-
  done
  for folder in "${!link_of[@]}"; do
    ln -s "${link_of[$folder]}" "$folder" || setup_failed "cannot link $folder to ${link_of[$folder]}"
  done
}

# left_outside_wine FOLDER: nothing in FOLDER but Wine's folders.
left_outside_wine() {
  local folder skip=()
  for folder in "${wine_folders[@]}"; do
    skip+=(! -path "$folder" ! -path "$folder/*")
  done
  left_in "$1" "${skip[@]}"
}

# ctest_file TEST DIR: DIR/CTestTestfile.cmake, the case TEST of the build
# tree alone: its command, working folder and environment; no fixtures,
# which the run that holds this check has set up.
ctest_file() {
  local test=$1 dir=$2
  mkdir -p "$dir" || setup_failed "cannot make $dir"
  ctest --test-dir "$build" --show-only=json-v1 -R "^${test//./\\.}\$" >"$dir/tests.json" ||
    setup_failed "ctest cannot list $test in $build"
  # CMake's bracket arguments take any text that holds no ]==].
  jq -er --arg name "$test" '
    def bracket: "[==[" + (tostring) + "]==]";
    [.tests[] | select(.name == $name)] | if length == 1 then .[0] else error("no one case \($name)") end
    | "add_test(\(.name | bracket) \(.command | map(bracket) | join(" ")))",
      (.properties[] | select(.name == "WORKING_DIRECTORY" or .name == "ENVIRONMENT")
       | "set_tests_properties(\($name | bracket) PROPERTIES \(.name) \(
           if (.value | type) == "array" then .value | join(";") else .value end | bracket))")
  ' "$dir/tests.json" >"$dir/CTestTestfile.cmake" || setup_failed "$build has no case $test"
}

# marked: the processes carrying this run's mark, or in the terminal's
# session; PID and command, one a line.
marked() {
  local environ pid stat fields
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/} pid=${pid%/environ}
    ((pid != $$ && pid != BASHPID)) || continue
    if ! grep -qzxF "$mark_name=$mark" "$environ" 2>/dev/null; then
      [ -n "${session:-}" ] || continue
      { IFS= read -r stat <"/proc/$pid/stat"; } 2>/dev/null || continue
      read -ra fields <<<"${stat##*) }"
      [ "${fields[3]}" = "$session" ] || continue
    fi
    printf '%s %s\n' "$pid" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-160)"
  done
}
stop_marked() {
  local pid
  for pid in $(marked | cut -d' ' -f1); do kill "-$1" "$pid" 2>/dev/null; done
}

running_case() { marked | grep -F -- "$process" >/dev/null; }
nothing_marked() { [ -z "$(marked)" ]; }
# no_process_left SECONDS: nothing marked runs within SECONDS; else what does.
no_process_left() {
  wait_until "$1" nothing_marked && return 0
  echo "still running:"
  marked
  return 1
}
left_in() {
  local folder=$1 left
  shift
  left=$(find "$folder" -mindepth 1 "$@" -printf '%p\n' 2>&1) || return 1
  [ -z "$left" ] || { echo "left in $folder:" && echo "$left" && return 1; }
}

# interrupted TEST PROCESS: ctest running TEST alone gets Ctrl-C once a
# process of it whose command holds PROCESS has run for a second.
interrupted() {
  local test=$1 status=0
  process=$2 mark=interrupted-$$-$RANDOM session=""
  if ! { rm -rf "$scratch" && mkdir -p "$scratch"; }; then setup_failed "cannot make $scratch"; fi
  private_folders
  ctest_file "$test" "$scratch/ctest"
  mkfifo "$scratch/keys" || setup_failed "cannot make $scratch/keys"
  exec {keys_fd}<>"$scratch/keys"
  export "$mark_name=$mark"
  script -qefc "$(printf 'exec ctest --test-dir %q --timeout 900' "$scratch/ctest")" /dev/null \
    <"$scratch/keys" >"$scratch/ctest.log" 2>&1 &
  terminal=$!
  unset "$mark_name"
  wait_until 10 pgrep -P "$terminal" >/dev/null || setup_failed "script started no ctest"
  session=$(pgrep -P "$terminal" | head -n 1)
  if ! wait_until 300 running_case; then
    sed 's/^/  | /' "$scratch/ctest.log" >&2
    setup_failed "no process of $test ran '$process' within 300 s"
  fi
  sleep 1
  printf '\003' >&"$keys_fd"
  check "Ctrl-C: ctest ends within 30 s" wait_until 30 gone "$terminal"
  check "Ctrl-C: nothing of $test runs 10 s after" no_process_left 10
  # What is left, ctest too, is ended here, so that the wait is bounded.
  stop_marked KILL
  wait "$terminal" || status=$?
  echo "ctest's status: $status; its output:"
  sed 's/^/  | /' "$scratch/ctest.log"
  check "Ctrl-C: nothing of $test left in /tmp" left_outside_wine /tmp
  if [ -d "/run/user/$uid" ]; then
    check "Ctrl-C: nothing of $test left in /run/user/$uid" \
      left_outside_wine "/run/user/$uid"
  fi
}

row release interrupted release.failures.caller-environment script/release
row wine interrupted "$windows.WindowsHelper.unread-output" windows-helper.exe
finish
