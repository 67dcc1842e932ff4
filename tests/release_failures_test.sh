#!/usr/bin/env bash
# Checks that a release that fails says why and loses nothing: releases the
# source directory's HEAD, in fresh clones that ship a row or three, each
# with a TMPDIR of its own under the scratch directory, and checks
#   - interrupted (SIGINT, SIGTERM, SIGHUP) while it signs or builds: it ends
#     128+signal saying "release: interrupted", the previous dist/ byte for
#     byte (or still none), no dist.new/ or dist.old/, TMPDIR empty, no
#     gpg-agent and no process of the signing step left;
#   - killed (SIGKILL) while it signs: the next release in that checkout, even
#     one refused at once, removes the private directory and stops the agent
#     the killed one left; the previous dist/ survives both;
#   - one at a time: a second release in the same checkout is refused at once,
#     one in another checkout is not, and the first ends well;
#   - the caller's compiler flags, compilers and CMake variables change no byte
#     of dist/, and each is named in a warning;
#   - a build that fails: status 1, the compiler's error and the log's path
#     shown, the previous dist/ untouched;
#   - the PKCS#12 password and the OpenPGP passphrase reach no build;
#   - the signed .zip's program is 0755, as the unsigned one's is: the
#     staged releases signed and unsigned (tests/release_stage.sh, in
#     RELEASES), the one row that reads the stage.
# Faults come from stand-ins first on PATH, which wait at the release's real
# signing step; the release itself is run as it is.
#   release_failures_test.sh SOURCE_DIR RELEASES CASE
# Each CASE is a row below (--list lists them), whose releases are its own,
# with throwaway keys of its own. The status is 1 if a check failed.
set -uo pipefail
(($# == 3)) || {
  echo "usage: ${0##*/} SOURCE_DIR RELEASES CASE" >&2
  exit 2
}
source_dir=$1 stage=$2
# shellcheck source=tests/release_test_lib.sh
source "$(dirname "$0")/release_test_lib.sh" || exit 1
select_row "$3"
failures=0 scratch=""

started=()
# Where a release that hangs is given up on, in seconds.
release_timeout=300

mounts=()
cleanup() {
  local pid mount
  for pid in "${started[@]}"; do
    kill -KILL -- "-$pid" 2>/dev/null
  done
  for mount in "${mounts[@]}"; do
    umount "$mount" || echo "${0##*/}: could not unmount $mount" >&2
  done
  [ -n "$scratch" ] || return 0
  kill_agents_under "$scratch"
  stop_gpg_agents "$scratch"
  rm -rf "$scratch"
}
trap cleanup EXIT
# So that the cleanup runs when the test itself is interrupted.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# microseconds as seconds, to the millisecond
seconds() { printf '%d.%03d' $(($1 / 1000000)) $(($1 / 1000 % 1000)); }
# within SECONDS MICROSECONDS
within() {
  (($2 < $1 * 1000000)) && return
  echo "it took $(seconds "$2") s"
  return 1
}
every_gone() {
  local pid
  for pid; do
    gone "$pid" || return 1
  done
}

# The gpg-agents (PID and command line) whose home is under DIR.
agents_under() { pgrep -a -x gpg-agent | grep -F -- " $1/"; }
no_agents_now() { ! agents_under "$1" >/dev/null; }
no_agents_under() {
  wait_until 5 no_agents_now "$1" && return
  echo "gpg-agent still running for a home under $1:"
  agents_under "$1"
  return 1
}
kill_agents_under() {
  local pid
  for pid in $(agents_under "$1" | cut -d' ' -f1); do
    kill "$pid"
  done
}

# make_stand_in DIR TOOL: DIR/TOOL, to go first on a release's PATH. The
# first time it is asked to do the release's real signing step (gpg: a file
# .../SHA256SUMS or .../Release; osslsigncode: -in .../result-report.exe; not
# the proofs on scratch files), it writes "ITS-PID SLEEP-PID" to DIR/marker
# and waits for a sleep of at most 300 s, then runs the real tool. A signal
# to it ends its sleep too: stopped, it leaves nothing running, as the real
# tool would not.
make_stand_in() {
  local dir=$1 tool=$2 proof=${3-no}
  mkdir -p "$dir"
  {
    echo '#!/bin/bash'
    printf 'marker=%q tool=%q proof=%q\n' "$dir/marker" "$tool" "$proof"
    cat <<'EOF'
signing_step() {
  local previous="" argument
  for argument; do
    if [ "${proof-}" = yes ]; then
      [[ $previous == -in && ${argument##*/} == proof.exe ]] && return 0
    elif [ "$tool" = gpg ]; then
      [[ $argument == */SHA256SUMS || $argument == */Release ]] && return 0
    else
      [[ $previous == -in && ${argument##*/} == result-report.exe ]] && return 0
    fi
    previous=$argument
  done
  return 1
}
if [ ! -e "$marker" ] && [ "${proof-}" = yes ] && signing_step "$@"; then
  # As timeout does, a process group of its own for what it waits for.
  set -m
  sleep 300 &
  set +m
  echo "$$ $!" >"$marker.new" && mv "$marker.new" "$marker"
  wait
elif [ ! -e "$marker" ] && signing_step "$@"; then
  sleep 300 &
  sleeper=$!
  trap 'kill "$sleeper"; exit 129' HUP
  trap 'kill "$sleeper"; exit 130' INT
  trap 'kill "$sleeper"; exit 143' TERM
  echo "$$ $sleeper" >"$marker.new" && mv "$marker.new" "$marker"
  wait "$sleeper"
  trap - HUP INT TERM
fi
exec "/usr/bin/$tool" "$@"
EOF
  } >"$dir/$tool"
  chmod 755 "$dir/$tool"
}

# make_recorders DIR: DIR/cmake and DIR/cpack, which write their command line
# and environment to a file DIR/record.* each, then run the real one.
make_recorders() {
  local dir=$1 tool
  mkdir -p "$dir"
  for tool in cmake cpack; do
    {
      echo '#!/bin/bash'
      # shellcheck disable=SC2016 # expanded by the recorder
      printf 'record=$(mktemp %q) tool=%q\n' "$dir/record.XXXXXX" "$tool"
      cat <<'EOF2'
{
  printf %s "$tool"
  (($#)) && printf ' %q' "$@"
  echo
  env
} >"$record"
exec "/usr/bin/$tool" "$@"
EOF2
    } >"$dir/$tool"
    chmod 755 "$dir/$tool"
  done
}

# The row's throwaway keys, each made the first time a row needs it:
# $scratch/release.key (OpenPGP), $scratch/release.p12 (PKCS#12, under
# pkcs12_password) and $scratch/protected.key, whose passphrase,
# openpgp_passphrase, make_key reads from $scratch/passphrase.
need_release_key() {
  [ -e "$scratch/release.key" ] || make_openpgp_key release
}
need_certificate() {
  [ -e "$scratch/release.p12" ] ||
    RESULT_REPORT_PKCS12_PASSWORD=$pkcs12_password make_certificate release
}
need_protected_key() {
  [ -e "$scratch/protected.key" ] && return 0
  if ! { printf '%s\n' "$openpgp_passphrase" >"$scratch/passphrase" &&
    make_key "$scratch" protected ed25519; }; then
    setup_failed "gpg could not make a throwaway protected key"
  fi
}

# A previous release's dist/, made up: files of distinctive bytes and modes,
# a subdirectory and a symbolic link.
make_previous_dist() {
  local dist=$1
  if ! { mkdir -p "$dist/apt/dists/stable" &&
    printf 'previous release %s\n' "$RANDOM$RANDOM" >"$dist/SHA256SUMS" &&
    head -c 4096 /dev/urandom >"$dist/result-report_0.9.0_amd64.deb" &&
    printf 'Suite: previous\n' >"$dist/apt/dists/stable/Release" &&
    printf '#!/bin/sh\necho previous\n' >"$dist/install.sh" && chmod 755 "$dist/install.sh" &&
    printf 'kept private\n' >"$dist/notes" && chmod 600 "$dist/notes" &&
    ln -s apt/dists/stable/Release "$dist/Release"; }; then
    setup_failed "could not make a previous dist/"
  fi
}
dist_listing() { (cd "$1" && find . -printf '%M %P %l\n' | LC_ALL=C sort); }
# same_dist PREVIOUS DIST: the same files, bytes, modes and links.
same_dist() {
  [ -d "$2" ] || {
    echo "$2 is gone"
    return 1
  }
  diff -r "$1" "$2" && diff <(dist_listing "$1") <(dist_listing "$2")
}
# same_downloads RELEASE DIST: the programs' packages and installers in DIST
# (.tar.gz, .deb, .zip, .msi) byte for byte those of RELEASE.
same_downloads() {
  local file found=0
  for file in "$2"/*-linux-*.tar.gz "$2"/*.deb "$2"/*.zip "$2"/*.msi; do
    [ -f "$file" ] || continue
    found=$((found + 1))
    cmp -- "$1/${file##*/}" "$file" || return 1
  done
  ((found)) || { echo "$2 holds no package" && return 1; }
}
absent() {
  local path status=0
  for path; do
    [ ! -e "$path" ] && [ ! -L "$path" ] && continue
    echo "$path is there:"
    ls -ld -- "$path"
    status=1
  done
  return "$status"
}
empty_dir() {
  [ -d "$1" ] || {
    echo "$1 is gone"
    return 1
  }
  [ -z "$(ls -A "$1")" ] || {
    echo "$1 holds:"
    find "$1" -mindepth 1 -maxdepth 2 | head -20
    return 1
  }
}

# split_assignments [NAME=VALUE...] [OPTION...]: the leading assignments into
# the caller's assignments array, the rest into its options array. They are
# exported (export_assignments), not handed to env: a secret among them
# would be on env's command line.
split_assignments() {
  assignments=() options=()
  while (($#)) && [[ $1 =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; do
    assignments+=("$1")
    shift
  done
  options=("$@")
}
export_assignments() {
  local assignment
  for assignment; do
    export "${assignment?}" || return 1
  done
}

# run_release LOG DIR [NAME=VALUE...] [OPTION...]: script/release OPTION... in
# DIR with those variables set, its output in LOG.out and LOG.err; its status.
run_release() {
  local log=$1 dir=$2 assignments options
  shift 2
  split_assignments "$@"
  (cd "$dir" && export_assignments "${assignments[@]}" && exec timeout -k 10 "$release_timeout" script/release "${options[@]}") \
    >"$log.out" 2>"$log.err"
}
# start_release LOG DIR [NAME=VALUE...] [OPTION...]: the same in the
# background, in a session of its own, so that a signal reaches the script
# alone; its PID (the script's) in release_pid.
start_release() {
  local log=$1 dir=$2 assignments options
  shift 2
  split_assignments "$@"
  (cd "$dir" && export_assignments "${assignments[@]}" && exec setsid script/release "${options[@]}") >"$log.out" 2>"$log.err" &
  release_pid=$!
  started+=("$release_pid")
}
# The release's last lines, where a check of it fails.
show_tail() {
  echo "--- the release's last lines ($1.out, $1.err):"
  tail -n 8 "$1.out" "$1.err"
}
# status_is LOG EXPECTED ACTUAL
status_is() {
  [ "$3" = "$2" ] && return
  echo "status $3, not $2"
  show_tail "$1"
  return 1
}
# output_has LOG FIXED-STRING: the release's stdout or stderr holds it.
output_has() {
  grep -hF -- "$2" "$1.out" "$1.err" && return
  echo "no '$2' in its output"
  show_tail "$1"
  return 1
}
output_lacks() {
  ! grep -hF -- "$2" "$1.out" "$1.err"
}
# one_line_only LOG FIXED-STRING: all it printed is one line, holding that.
one_line_only() {
  cat "$1.out" "$1.err"
  [ "$(cat "$1.out" "$1.err" | wc -l)" -eq 1 ] && grep -qF -- "$2" "$1.err"
}
# reaches PID LOG SECONDS COMMAND...: COMMAND succeeds within SECONDS while
# the release PID runs.
reaches() {
  local pid=$1 log=$2 seconds=$3
  shift 3
  wait_until "$seconds" reached_or_ended "$pid" "$@"
  "$@" && return
  if gone "$pid"; then
    echo "the release ended first"
  else
    echo "not within $seconds s"
  fi
  show_tail "$log"
  return 1
}
reached_or_ended() {
  gone "$1" && return
  shift
  "$@"
}
line_in() { grep -q -- "$2" "$1"; }

# checked DESCRIPTION COMMAND...: check, and whether it passed.
checked() {
  local before=$failures
  check "$@"
  ((failures == before))
}

# signal_and_wait PID SIGNAL: sends SIGNAL to the release PID and waits at
# most 30 s for it to end (then kills its session); sets ended_status (its
# status, or why none) and stop_us (how long it took).
signal_and_wait() {
  local pid=$1 start
  start=$(now_us)
  kill -s "$2" "$pid"
  if wait_until 30 gone "$pid"; then
    stop_us=$(($(now_us) - start))
    wait "$pid" 2>/dev/null
    ended_status=$?
  else
    stop_us=""
    ended_status="none: still running 30 s after SIG$2"
    kill -KILL -- "-$pid"
    wait_until 10 gone "$pid"
  fi
}
# end_session PID TMPDIR: whatever of the release PID's session, and of its
# agents, a failed check left running.
end_session() {
  kill -KILL -- "-$1" 2>/dev/null
  kill_agents_under "$2"
}

# interrupt NAME SIGNAL AT PREVIOUS: a release interrupted by SIGNAL AT
# (openpgp or authenticode: its real signing step, build: its first build),
# over a previous dist/ (kept) or none.
interrupt() {
  local name=$1 signal=$2 at=$3 previous=$4
  local dir=$scratch/$name tmp=$scratch/$name.tmp standin=$scratch/$name.bin log=$scratch/$name
  local options=(--openpgp-key "$scratch/release.key") presets=(release deb) point
  need_release_key
  mkdir -p "$tmp" "$standin"
  case $at in
    openpgp) make_stand_in "$standin" gpg ;;
    authenticode-proof)
      need_certificate
      make_stand_in "$standin" osslsigncode yes
      options+=(--authenticode "$scratch/release.p12")
      presets+=(windows)
      ;;
    authenticode)
      need_certificate
      make_stand_in "$standin" osslsigncode
      options+=(--authenticode "$scratch/release.p12")
      presets+=(windows)
      ;;
  esac
  clone "$dir" "${presets[@]}"
  [ "$previous" = none ] || cp -a "$scratch/previous-dist" "$dir/dist"
  start_release "$log" "$dir" "TMPDIR=$tmp" "PATH=$standin:$PATH" \
    "RESULT_REPORT_PKCS12_PASSWORD=$pkcs12_password" "${options[@]}"
  local pid=$release_pid
  if [ "$at" = build ]; then
    point=(line_in "$log.out" '^release: \[1/')
  else
    point=(test -e "$standin/marker")
  fi
  if ! checked "$name: the release gets to its $at step" reaches "$pid" "$log" 180 "${point[@]}"; then
    echo "$name: never got to its $at step"
    end_session "$pid" "$tmp"
    return
  fi
  # Quiet: bash would report a job that a signal ended.
  signal_and_wait "$pid" "$signal" 2>/dev/null
  if [ -n "$stop_us" ]; then
    echo "$name: ended $(seconds "$stop_us") s after SIG$signal ($at)"
  else
    echo "$name: still running 30 s after SIG$signal ($at)"
  fi
  check "$name: status 128+SIG$signal" status_is "$log" $((128 + $(kill -l "$signal"))) "$ended_status"
  check "$name: a 'release: interrupted' line" output_has "$log" "release: interrupted"
  if [ "$previous" = none ]; then
    check "$name: still no dist/" absent "$dir/dist"
  else
    check "$name: the previous dist/ byte for byte" same_dist "$scratch/previous-dist" "$dir/dist"
  fi
  check "$name: no dist.new/ or dist.old/" absent "$dir/dist.new" "$dir/dist.old"
  check "$name: TMPDIR empty" empty_dir "$tmp"
  check "$name: no gpg-agent for a home under TMPDIR" no_agents_under "$tmp"
  if [ -e "$standin/marker" ]; then
    local pids
    read -ra pids <"$standin/marker"
    check "$name: the stand-in $at and its sleep are gone" wait_until 5 every_gone "${pids[@]}"
  fi
  end_session "$pid" "$tmp"
}

private_dirs() { find "$1" -mindepth 1 -maxdepth 1 -type d -name 'result-report-release.*' | grep .; }
no_private_dir() {
  ! private_dirs "$1"
}

# Killed while it signs; then the next release in that checkout, refused at
# once for a key that is not there, cleans up after it.
killed() {
  local dir=$scratch/killed tmp=$scratch/killed.tmp standin=$scratch/killed.bin log=$scratch/killed
  local pid pids status
  need_release_key
  mkdir -p "$tmp"
  make_stand_in "$standin" gpg
  clone "$dir" release deb
  cp -a "$scratch/previous-dist" "$dir/dist"
  start_release "$log" "$dir" "TMPDIR=$tmp" "PATH=$standin:$PATH" --openpgp-key "$scratch/release.key"
  pid=$release_pid
  if ! checked "killed: the release gets to its openpgp step" \
    reaches "$pid" "$log" 180 test -e "$standin/marker"; then
    end_session "$pid" "$tmp"
    return
  fi
  # Quiet: bash reports a job that SIGKILL ended.
  signal_and_wait "$pid" KILL 2>/dev/null
  read -ra pids <"$standin/marker"
  check "killed: the signing step's stand-in and its sleep end within 5 s" \
    wait_until 5 every_gone "${pids[@]}"
  # What SIGKILL leaves running of the signing step, the test ends.
  kill "${pids[0]}" 2>/dev/null
  wait_until 10 every_gone "${pids[@]}"
  check --show "killed: its private directory is left" private_dirs "$tmp"
  if agents_under "$tmp"; then
    echo "killed: a gpg-agent is left for it, as may be"
  else
    echo "killed: no gpg-agent is left for it (so the next release has none to stop)"
  fi
  check "killed: the previous dist/ byte for byte" same_dist "$scratch/previous-dist" "$dir/dist"

  release_timeout=60 run_release "$log-next" "$dir" "TMPDIR=$tmp" --openpgp-key /nonexistent
  status=$?
  check "killed, then a release refused: status 1" status_is "$log-next" 1 "$status"
  check "killed, then a release refused: for the key" \
    output_has "$log-next" "release: --openpgp-key /nonexistent: "
  check "killed, then a release refused: the private directory is removed" no_private_dir "$tmp"
  check "killed, then a release refused: no gpg-agent for a home under TMPDIR" no_agents_under "$tmp"
  check "killed, then a release refused: the previous dist/ byte for byte" \
    same_dist "$scratch/previous-dist" "$dir/dist"
  if [ -e "$dir/dist.new" ]; then
    echo "killed, then a release refused: dist.new/ is still there"
  fi
  end_session "$pid" "$tmp"
}

# One release at a time in a checkout: a second in it, while the first waits
# in the stand-in gpg, is refused at once; one in another checkout, with the
# same TMPDIR, goes on as far as its own bad key; then the first ends well.
one_at_a_time() {
  local first=$scratch/first second=$scratch/second tmp=$scratch/lock.tmp standin=$scratch/lock.bin
  local pid pids start took status
  need_release_key
  mkdir -p "$tmp"
  make_stand_in "$standin" gpg
  clone "$first" release deb
  clone "$second" release deb
  start_release "$first" "$first" "TMPDIR=$tmp" "PATH=$standin:$PATH" --openpgp-key "$scratch/release.key"
  pid=$release_pid
  if ! checked "one at a time: the first release gets to its openpgp step" \
    reaches "$pid" "$first" 180 test -e "$standin/marker"; then
    end_session "$pid" "$tmp"
    return
  fi
  start=$(now_us)
  release_timeout=60 run_release "$first-again" "$first" "TMPDIR=$tmp" --openpgp-key "$scratch/release.key"
  status=$?
  took=$(($(now_us) - start))
  echo "one at a time: the second release in the checkout ended in $(seconds "$took") s"
  check "one at a time: the second release in the checkout: status 1" status_is "$first-again" 1 "$status"
  check "one at a time: the second release in the checkout: within 10 s" within 10 "$took"
  check --show "one at a time: the second release in the checkout: one line, another release is running" \
    one_line_only "$first-again" "another release is running"

  release_timeout=120 run_release "$second" "$second" "TMPDIR=$tmp" --openpgp-key "$scratch/garbage.key"
  status=$?
  check "one at a time: a release in another checkout: status 1" status_is "$second" 1 "$status"
  check --show "one at a time: a release in another checkout: refused for its key" \
    output_has "$second" "release: --openpgp-key $scratch/garbage.key: "
  check "one at a time: a release in another checkout: not for another release" \
    output_lacks "$second" "another release is running"

  # The stand-in goes on to sign when its sleep ends.
  read -ra pids <"$standin/marker"
  kill "${pids[1]}"
  if wait_until 120 gone "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
  else
    status="none: still running 120 s after its stand-in went on"
  fi
  check "one at a time: the first release then ends well" status_is "$first" 0 "$status"
  end_session "$pid" "$tmp"
}

# What the caller may have set that steers a build: each must be set aside,
# changing nothing, and named in a warning.
caller_environment=(
  CXXFLAGS=-fno-omit-frame-pointer
  CFLAGS=-O0
  "LDFLAGS=-Wl,-z,norelro"
  CC=false
  CXX=false
  CMAKE_BUILD_TYPE=Debug
  CMAKE_CXX_COMPILER_LAUNCHER=false
)
# same_releases LOG STATUS LOG STATUS: both 0, both dist/ the same.
same_releases() {
  status_is "$1" 0 "$2" && status_is "$3" 0 "$4" && diff -r "$1/dist" "$3/dist"
}
warning_names() { grep '^release: warning:' "$1" | grep -w -- "$2"; }
caller_steering() {
  local plain=$scratch/plain steered=$scratch/steered job status assignment
  mkdir -p "$plain.tmp" "$steered.tmp"
  clone "$plain" release deb windows
  clone "$steered" release deb windows
  # Side by side: they are independent.
  run_release "$plain" "$plain" "TMPDIR=$plain.tmp" &
  job=$!
  run_release "$steered" "$steered" "TMPDIR=$steered.tmp" "${caller_environment[@]}"
  status=$?
  wait "$job"
  check "caller's environment: both releases end well, with the same dist/" \
    same_releases "$plain" $? "$steered" "$status"
  for assignment in "${caller_environment[@]}"; do
    check "caller's environment: a warning names ${assignment%%=*}" \
      warning_names "$steered.err" "${assignment%%=*}"
  done
}

# A build that fails says so, with the compiler's words and the log's path.
loud_failure() {
  local dir=$scratch/broken status
  mkdir -p "$dir.tmp"
  clone "$dir" release deb
  printf '#error broken on purpose\n' >>"$dir/src/compute_result.cpp"
  git -C "$dir" -c user.name=test -c user.email=test@result-report.example \
    commit --quiet -am "Scratch: break the build" || setup_failed "could not break the build"
  cp -a "$scratch/previous-dist" "$dir/dist"
  run_release "$dir" "$dir" "TMPDIR=$dir.tmp"
  status=$?
  check "broken build: status 1" status_is "$dir" 1 "$status"
  check --show "broken build: the compiler's error shown" \
    output_has "$dir" "error: #error broken on purpose"
  check --show "broken build: the log's path shown" output_has "$dir" "build/dist/release.log"
  check "broken build: the log holds the error" grep -F "broken on purpose" "$dir/build/dist/release.log"
  check "broken build: the previous dist/ byte for byte" same_dist "$scratch/previous-dist" "$dir/dist"
  check "broken build: no dist.new/ or dist.old/" absent "$dir/dist.new" "$dir/dist.old"
}

# The builds' command lines and environments, as the recorders in DIR saw
# them: every cmake or cpack run but cmake -E.
build_records() {
  local record
  for record in "$1"/record.*; do
    head -n 1 "$record" | grep -qE '^(cpack|cmake)( |$)' || continue
    head -n 1 "$record" | grep -qE '^cmake -E ' && continue
    echo "$record"
  done
}
# records_of DIR PATTERN: some build's command line matches PATTERN.
records_of() {
  local record
  for record in $(build_records "$1"); do
    head -n 1 "$record" | grep -qE -- "$2" && return
  done
  echo "no build ran '$2'; the recorders saw:"
  head -q -n 1 "$1"/record.* 2>/dev/null
  return 1
}
# none_sees DIR NAME VALUE: no build's environment has NAME or VALUE; and
# there were builds: a configure, a build and a cpack.
none_sees() {
  local record status=0
  records_of "$1" '^cmake .*--preset' && records_of "$1" '^cmake .*--build' &&
    records_of "$1" '^cpack' || return 1
  for record in $(build_records "$1"); do
    if tail -n +2 "$record" | grep -qF -e "$2=" -e "$3"; then
      echo "$(head -n 1 "$record"): its environment has $2"
      status=1
    fi
  done
  return "$status"
}

# The signing secrets are the release's, not the builds'.
secrets() {
  local dir=$scratch/secrets recorders=$scratch/secrets.bin status
  need_protected_key
  need_certificate
  mkdir -p "$dir.tmp"
  make_recorders "$recorders"
  clone "$dir" release deb windows
  run_release "$dir" "$dir" "TMPDIR=$dir.tmp" "PATH=$recorders:$PATH" \
    "RESULT_REPORT_PKCS12_PASSWORD=$pkcs12_password" \
    "RESULT_REPORT_OPENPGP_PASSPHRASE=$openpgp_passphrase" \
    --openpgp-key "$scratch/protected.key" --authenticode "$scratch/release.p12"
  status=$?
  check "secrets: the release signed with both ends well" status_is "$dir" 0 "$status"
  check "secrets: no build sees the PKCS#12 password" \
    none_sees "$recorders" RESULT_REPORT_PKCS12_PASSWORD "$pkcs12_password"
  check "secrets: no build sees the OpenPGP passphrase" \
    none_sees "$recorders" RESULT_REPORT_OPENPGP_PASSPHRASE "$openpgp_passphrase"
}

# exe_mode DIST: the mode zipinfo shows for the program in DIST's .zip.
exe_mode() {
  local zips
  zips=("$1"/*.zip)
  [ -f "${zips[0]}" ] || {
    echo "no .zip in $1"
    return 1
  }
  zipinfo "${zips[0]}" | awk '$NF ~ /\/result-report\.exe$/ { print $1 }'
}
# same_exe_mode SIGNED UNSIGNED: both programs -rwxr-xr-x.
same_exe_mode() {
  local signed unsigned
  signed=$(exe_mode "$1") && unsigned=$(exe_mode "$2") || return 1
  echo "signed: $signed, unsigned: $unsigned"
  [ "$signed" = -rwxr-xr-x ] && [ "$unsigned" = -rwxr-xr-x ]
}

# The staged releases' programs, signed and not.
staged_exe_mode() {
  use_stage "$stage"
  check --show "the signed .zip's program is 0755, as the unsigned one's" \
    same_exe_mode "$releases/signed" "$releases/unsigned"
}

# refused_release NAME EXPECTED PREPARE: a release in a clone of the row's
# own, over a previous dist/, after PREPARE CLONE, is refused: status 1, its
# last line EXPECTED, the previous dist/ as it was.
refused_release() {
  local name=$1 expected=$2 prepare=$3 dir=$scratch/$1 status
  mkdir -p "$dir.tmp"
  clone "$dir" release deb
  cp -a "$scratch/previous-dist" "$dir/dist"
  "$prepare" "$dir" || setup_failed "$name: could not $prepare"
  release_timeout=120 run_release "$dir" "$dir" "TMPDIR=$dir.tmp"
  status=$?
  check "$name: status 1" status_is "$dir" 1 "$status"
  check --show "$name: the release's last line says why" \
    last_line_has "$dir.err" "$expected"
  check "$name: the previous dist/ byte for byte" same_dist "$scratch/previous-dist" "$dir/dist"
}

last_line_has() { tail -n 1 "$1" | grep -F -- "$2"; }

# A changed file, and an index git cannot read.
damage_index() {
  echo changed >>"$1/README.md" && head -c 64 /dev/urandom >"$1/.git/index"
}
# The commit dated a year from now: the clock is behind it.
commit_from_the_future() {
  local later
  later=$(date -u -d '+1 year' +%FT%TZ) &&
    GIT_COMMITTER_DATE=$later git -C "$1" -c user.name=test -c user.email=test@result-report.example \
      commit --quiet --allow-empty -m "Scratch: from the future"
}
# Owned by another user, nobody.
owned_by_nobody() { chown -R 65534:65534 "$1"; }

# full_while NAME TOOL ARGUMENT EXPECTED BUILDS...: a release of BUILDS in a
# clone on a small filesystem of the row's own, which also holds its TMPDIR,
# over a previous dist/; TOOL finds that filesystem full while it runs with
# ARGUMENT among its arguments, the first time, and no longer once it ends.
# EXPECTED is `fails WORDS` (status 1, WORDS in what it says on stderr,
# the previous dist/ as it was) or `same RELEASE` (status 0, and its
# downloads those of the staged RELEASE).
full_while() {
  local name=$1 tool=$2 argument=$3 expected=$4 mount=$scratch/$1 standin=$scratch/$1.bin
  local dir=$scratch/$1/clone status words
  shift 4
  mkdir -p "$mount" "$standin" || setup_failed "cannot make $mount"
  mount -t tmpfs -o size=3g tmpfs "$mount" || setup_failed "cannot mount a tmpfs at $mount (run as root)"
  mounts+=("$mount")
  mkdir "$mount/tmp" || setup_failed "cannot make $mount/tmp"
  clone "$dir" "$@"
  cp -a "$scratch/previous-dist" "$dir/dist"
  if ! {
    echo '#!/bin/bash'
    printf 'mount=%q tool=%q argument=%q\n' "$mount" "$(command -v "$tool")" "$argument"
    cat <<'EOF'
full=""
for word; do [ "$word" != "$argument" ] || full=$mount/filler; done
[ -z "$full" ] || fallocate -l "$(df --output=avail -B1 "$mount" | tail -n 1)" "$full" || exit 1
status=0
"$tool" "$@" || status=$?
# Once: later calls, and the bills' look for the tool, find the real one.
[ -z "$full" ] || rm -f "$full" "$0"
exit "$status"
EOF
  } >"$standin/$tool" || ! chmod 755 "$standin/$tool"; then
    setup_failed "cannot write the stand-in $tool"
  fi
  run_release "$mount" "$dir" "TMPDIR=$mount/tmp" "PATH=$standin:$PATH"
  status=$?
  read -r expected words <<<"$expected"
  if [ "$expected" = fails ]; then
    check "$name: status 1" status_is "$mount" 1 "$status"
    check --show "$name: the release says what it could not write" \
      grep -F -- "$words" "$mount.err"
    check "$name: the previous dist/ byte for byte" same_dist "$scratch/previous-dist" "$dir/dist"
  else
    use_stage "$stage"
    check "$name: status 0" status_is "$mount" 0 "$status"
    check --show "$name: its downloads are those of the release $words" \
      same_downloads "$releases/$words" "$dir/dist"
  fi
}

commit=$(git -C "$source_dir" rev-parse --verify -q HEAD) ||
  setup_failed "$source_dir is no git checkout: this test releases its HEAD"
[ -z "$(git -C "$source_dir" status --porcelain)" ] ||
  echo "release_failures_test: releasing HEAD; the work tree's changes are not in it"
for tool in git gpg gpgconf gpg-agent openssl osslsigncode setsid timeout pgrep zipinfo diff; do
  command -v "$tool" >/dev/null ||
    setup_failed "no $tool (script/bootstrap signing installs gnupg, openssl, osslsigncode; zipinfo is Debian's unzip)"
done
# The stand-ins run the real tools from there.
for tool in gpg osslsigncode cmake cpack; do
  [ -x "/usr/bin/$tool" ] || setup_failed "no /usr/bin/$tool for the stand-ins to run"
done
# Nothing of the caller's gets in where the test does not put it.
unset RESULT_REPORT_PKCS12_PASSWORD RESULT_REPORT_OPENPGP_PASSPHRASE "${caller_environment[@]%%=*}"
# Short: the release's GnuPG homes, and their sockets, go under it.
scratch=$(mktemp -d /tmp/rr-failures.XXXXXX) || exit 1
pkcs12_password=pkcs12-$RANDOM$RANDOM-secret
openpgp_passphrase=openpgp-$RANDOM$RANDOM-secret
printf 'not a key\n' >"$scratch/garbage.key" || setup_failed "cannot write in $scratch"
make_previous_dist "$scratch/previous-dist"

# Interrupted: NAME SIGNAL AT (the step it is interrupted at) PREVIOUS (dist/).
row int-gpg interrupt int-gpg INT openpgp kept
row term-osslsigncode interrupt term-osslsigncode TERM authenticode kept
row hup-build interrupt hup-build HUP build kept
row term-no-dist interrupt term-no-dist TERM openpgp none
row term-proving-authenticode interrupt term-proving-authenticode TERM authenticode-proof kept
row killed-while-signing killed
row one-at-a-time one_at_a_time
row caller-environment caller_steering
row broken-build loud_failure
row damaged-index refused_release damaged-index "git status failed" damage_index
row clock-before-commit refused_release clock-before-commit "before the commit's time" commit_from_the_future
row disk-full-apt-index full_while disk-full-apt-index apt-ftparchive packages "fails cannot write" release deb
row disk-full-bills-hashes full_while disk-full-bills-hashes sha256sum -z "fails cannot hash" release deb
row disk-full-msi-tables full_while disk-full-msi-tables msiinfo tables "same unsigned-again" release deb windows
row owned-by-another refused_release owned-by-another "is owned by nobody" owned_by_nobody
row secrets-reach-no-build secrets
row signed-zip-program-0755 staged_exe_mode
finish
