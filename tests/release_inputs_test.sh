#!/usr/bin/env bash
# Checks that script/release proves each signing input before it builds
# anything, with the throwaway keys and certificates that
# tests/release_inputs_keys.sh made in INPUTS (the fixture release.inputs-keys):
#   - each bad --openpgp-key, --authenticode or --timestamp-url, and each
#     --download-url BASE that is no URL of a folder or holds what a file
#     naming it cannot, is refused at once: status 1, one "release: OPTION
#     FILE: REASON" line naming FILE (or URL) as the caller wrote it, the
#     previous dist/ as it was, no build/dist/, nothing left in TMPDIR; the
#     timestamp servers are the row's own, on the loopback address: one
#     that answers garbage, one that never answers, and a closed port;
#   - each good one is accepted, in a release of its own: the SHA256SUMS
#     signature is the caller's key's, with gpgv; a passphrase reaches no
#     command line, file or build; a key near its expiry is warned of by
#     date; FILE is the caller's, relative or a pipe; a timestamp server
#     whose authority the system does not know is warned of.
#   release_inputs_test.sh SOURCE_DIR INPUTS CASE
# Each CASE is a row below (--list lists them): one refusal, or one accepted
# input's release and its checks, of SOURCE_DIR's HEAD in a fresh clone of
# the row's own shipping only a few builds. The status is 1 if a check failed.
set -uo pipefail
(($# == 3)) || {
  echo "usage: ${0##*/} SOURCE_DIR INPUTS CASE" >&2
  exit 2
}
source_dir=$1 inputs=$2
# shellcheck source=tests/release_test_lib.sh
source "$(dirname "$0")/release_test_lib.sh" || exit 1
select_row "$3"
failures=0 scratch=""

mounts=()
cleanup() {
  local mount
  stop_timestamp_servers
  for mount in "${mounts[@]}"; do
    umount "$mount" || echo "${0##*/}: could not unmount $mount" >&2
  done
  [ -z "$scratch" ] || {
    stop_gpg_agents "$scratch"
    rm -rf "$scratch"
  }
}
trap cleanup EXIT


# in_environment ENVIRONMENT COMMAND...: COMMAND with only the secrets
# ENVIRONMENT names: none, pkcs12, pkcs12-wrong, pkcs12-no-legacy (with no
# legacy provider of OpenSSL's to be found), openpgp, openpgp-wrong, pkcs11
# (the token's PIN), pkcs11-wrong;
# or none of them, in the POSIX locale of a minimal Debian (posix-locale).
# Run in a subshell: it exports them.
in_environment() {
  unset RESULT_REPORT_PKCS12_PASSWORD RESULT_REPORT_OPENPGP_PASSPHRASE RESULT_REPORT_PKCS11_PIN
  case $1 in
    none) ;;
    pkcs11) export RESULT_REPORT_PKCS11_PIN=$token_pin ;;
    pkcs11-wrong) export RESULT_REPORT_PKCS11_PIN=$wrong_password ;;
    pkcs12) export RESULT_REPORT_PKCS12_PASSWORD=$pkcs12_password ;;
    pkcs12-wrong) export RESULT_REPORT_PKCS12_PASSWORD=$wrong_password ;;
    pkcs12-no-legacy)
      # Where OpenSSL finds no legacy provider.
      export RESULT_REPORT_PKCS12_PASSWORD=$pkcs12_password OPENSSL_MODULES=$scratch/no-modules
      ;;
    openpgp) export RESULT_REPORT_OPENPGP_PASSPHRASE=$passphrase ;;
    openpgp-wrong) export RESULT_REPORT_OPENPGP_PASSPHRASE=$wrong_password ;;
    posix-locale)
      unset LANG LANGUAGE
      export LC_ALL=C
      ;;
    *) setup_failed "no environment '$1'" ;;
  esac
  shift
  "$@"
}

# run_release NAME DIR ENVIRONMENT COMMAND...: COMMAND (a script/release,
# bounded), run from DIR with TMPDIR $scratch/t/NAME; its stdout, stderr,
# status and time in $scratch/run-NAME.{out,err,status,time}.
run_release() {
  local name=$1 dir=$2 environment=$3 start status
  shift 3
  local run=$scratch/run-$name
  mkdir -p "$scratch/t/$name"
  start=${EPOCHREALTIME//[!0-9]/}
  (cd "$dir" && export TMPDIR=$scratch/t/$name && in_environment "$environment" "$@") \
    </dev/null >"$run.out" 2>"$run.err"
  status=$?
  echo "$status" >"$run.status"
  printf '%s\n' "$(((${EPOCHREALTIME//[!0-9]/} - start) / 100000))" |
    sed 's/.$/.&/; s/^\./0./' >"$run.time"
}

# A previous release's dist/ in CLONE: files, a subdirectory, modes of more
# than one kind, old times; kept as $scratch/dist-before.
fake_dist() {
  local dist=$1/dist
  if ! { mkdir -p "$dist/apt/dists/stable" &&
    printf 'previous release\n' >"$dist/SHA256SUMS" &&
    head -c 4096 /dev/urandom >"$dist/result-report-0.9.0.tar.gz" &&
    printf 'Suite: stable\n' >"$dist/apt/dists/stable/Release" &&
    chmod 600 "$dist/result-report-0.9.0.tar.gz" && chmod 750 "$dist/apt" &&
    find "$dist" -exec touch -d '2020-01-02 03:04:05 UTC' {} + &&
    rm -rf "$scratch/dist-before" && cp -a "$dist" "$scratch/dist-before"; }; then
    setup_failed "could not make a previous dist/"
  fi
}

# Each file's path, type and mode, owner, size and time.
file_listing() {
  (cd "$1" && find . -printf '%p %M %U:%G %s %T@\n' | LC_ALL=C sort)
}

# leftovers DIR: nothing in DIR, and no process naming it (a gpg-agent of a
# GNUPGHOME in it).
leftovers() {
  local dir=$1 found=0
  if [ -n "$(ls -A "$dir")" ]; then
    echo "left in $dir:"
    ls -lAR "$dir"
    found=1
  fi
  printf '%s\n' "$dir" >"$scratch/pattern-leftovers"
  if grep -lFf "$scratch/pattern-leftovers" /proc/[0-9]*/cmdline 2>/dev/null; then
    echo "processes still name $dir"
    found=1
  fi
  return "$found"
}

# refusal NAME CLONE OPTION FILE ENVIRONMENT REASON [ARGUMENT...]:
# script/release ARGUMENT... OPTION FILE, run from $scratch in CLONE, whose
# dist/ is $scratch/dist-before, must refuse FILE before building. REASON,
# an extended regular expression, must match the reason (case aside).
refusal() {
  local name=$1 clone=$2 option=$3 file=$4 environment=$5 reason=$6 problems=0 lines line
  shift 6
  local run=$scratch/run-$name
  run_release "$name" "$scratch" "$environment" timeout 120 "$clone/script/release" "$@" \
    "$option" "$file"
  echo "refused in $(<"$run.time") s, status $(<"$run.status")"
  sed 's/^/stderr: /' "$run.err"
  grep -q . "$run.out" && sed 's/^/stdout: /' "$run.out" | tail -5
  [ "$(<"$run.status")" = 1 ] || {
    echo "expected status 1"
    problems=1
  }
  lines=$(grep -c '^release: ' "$run.err")
  line=$(grep -m 1 '^release: ' "$run.err")
  if [ "$lines" != 1 ]; then
    echo "expected one line starting 'release: ' on stderr, not $lines"
    problems=1
  elif [[ $line != "release: $option $file: "* ]]; then
    echo "expected the line to start 'release: $option $file: '"
    problems=1
  elif ! grep -Eiq -- "$reason" <<<"${line#"release: $option $file: "}"; then
    echo "expected the reason to match '$reason'"
    problems=1
  fi
  if grep -qFf "$inputs/secrets" "$run.out" "$run.err"; then
    echo "the output shows a password"
    problems=1
  fi
  if ! { diff -rq "$scratch/dist-before" "$clone/dist" &&
    diff <(file_listing "$scratch/dist-before") <(file_listing "$clone/dist") | head -20; }; then
    echo "dist/ changed"
    problems=1
  fi
  local made
  for made in build/dist dist.new dist.old; do
    [ ! -e "$clone/$made" ] || {
      echo "$made was made"
      problems=1
    }
  done
  leftovers "$scratch/t/$name" || problems=1
  return "$problems"
}

# Every program a release runs, with its arguments and environment: a
# secret that passes through a command line for a moment is seen all the same.
trace=(strace -f -qq --seccomp-bpf -v -s 65536 -e trace=execve -e signal=none)

# secret_nowhere SECRET TRACE DIR...: no program in TRACE (strace's log of a
# release) got SECRET on its command line, no build tool in its environment
# (the release itself starts with it there), and no file in DIR... holds it.
# The secret reaches awk and grep in a file: on their command lines it
# would be on one.
secret_nowhere() {
  local value=$1 trace_log=$2 found=0 programs
  shift 2
  printf '%s\n' "$value" >"$scratch/secret"
  programs=$(grep -c 'execve("' "$trace_log")
  echo "$programs programs run"
  ((programs > 0)) || found=1
  # Not the failed tries of a PATH search.
  awk 'NR == FNR { secret = $0; next }
    /execve\("/ && !/= -1 E[A-Z]+ / && index($0, secret) {
      program = $0; sub(/^[^"]*"/, "", program); sub(/".*/, "", program)
      tool = program; sub(/.*\//, "", tool)
      cut = index($0, "], [")
      if (cut == 0) cut = length($0)
      if (index(substr($0, 1, cut), secret)) print "on the command line of " tool
      else if (tool ~ /^(cmake|cpack|ctest|ninja|make|pack|cc1|cc1plus|collect2|ld|ld\..*|as|gcc.*|g\+\+.*|c\+\+|.*-gcc.*|.*-g\+\+.*|.*-windres|dpkg-shlibdeps|dpkg-deb|dpkg-gencontrol)$/)
        print "in the environment of " tool
    }' "$scratch/secret" "$trace_log" | sort | uniq -c | grep . && found=1
  grep -rlFf "$scratch/secret" "$@" && found=1
  rm -f "$scratch/secret"
  return "$found"
}

released_well() {
  local run=$scratch/run-$1
  echo "$1: released in $(<"$run.time") s, status $(<"$run.status")"
  [ "$(<"$run.status")" = 0 ] || {
    tail -20 "$run.err"
    return 1
  }
  sed -n 's/^release: warning: /warning: /p' "$run.err"
}

# verify KEYRING DIST: gpgv accepts DIST's SHA256SUMS.asc with KEYRING.
verify() {
  timeout 60 gpgv --keyring "$1" "$2/SHA256SUMS.asc" "$2/SHA256SUMS"
}

# verify_authenticode CERTIFICATE DIST: the Windows program in DIST's .zip
# is signed with CERTIFICATE (osslsigncode); shows the verdict.
verify_authenticode() {
  local unpacked=$scratch/unpacked exe status
  rm -rf "$unpacked" && mkdir "$unpacked" && (cd "$unpacked" && cmake -E tar xf "$2"/*.zip) &&
    exe=$(find "$unpacked" -name '*.exe' | head -1) && [ -n "$exe" ] || return 1
  timeout 60 osslsigncode verify -CAfile "$1" -in "$exe" >"$scratch/osslsigncode.log" 2>&1
  status=$?
  grep -E 'Subject|Signature verification|Succeeded|Failed' "$scratch/osslsigncode.log" | sort -u
  return "$status"
}

# warns_of_unlisted_key NAME: the release warned that its key is not among
# the release keys.
warns_of_unlisted_key() {
  grep -E '^release: warning: .*is not among the release keys' "$scratch/run-$1.err"
}

warns_of_expiry() {
  grep -E "^release: warning: .*$2" "$scratch/run-$1.err" || {
    echo "no warning names $2; its warnings:"
    grep '^release: warning: ' "$scratch/run-$1.err"
    return 1
  }
}

# refuse DESCRIPTION OPTION FILE ENVIRONMENT REASON: script/release refuses
# FILE before building, in a clone of the row's own over a previous dist/
# (refusal). ENVIRONMENT is in_environment's, then any arguments before the
# option; REASON's alternatives are an extended regular expression's. The
# Authenticode and timestamp inputs are refused in a clone that ships a
# Windows build, which a release must sign.
refuse() {
  local description=$1 option=$2 file=$3 environment=$4 reason=$5 clone=$scratch/refusing
  local arguments builds=(release deb) id=${2:2:1}
  read -ra arguments <<<"$environment"
  case $option in
    --authenticode* | --pkcs11-module | --timestamp-url) builds+=(windows) ;;
  esac
  clone "$clone" "${builds[@]}"
  fake_dist "$clone"
  check --show "$option $description: refused before building" refusal "$id" "$clone" "$option" \
    "$file" "${arguments[0]}" "$reason" "${arguments[@]:1}"
  echo "$option $description: $(<"$scratch/run-$id.time") s"
}

# refuse_timestamp DESCRIPTION SERVER ENVIRONMENT REASON: refuse of the
# --timestamp-url of a server of the row's own, of one of
# timestamp_reply.sh's modes, over TLS if SERVER is MODE/tls, or of a
# closed port.
refuse_timestamp() {
  local url
  if [ "$2" = closed ]; then
    url=http://127.0.0.1:$(closed_port)/
  else
    if [[ $2 == */tls ]]; then serve_timestamps "${2%/tls}" tls; else serve_timestamps "$2"; fi
    url=$server_url
  fi
  refuse "$1" --timestamp-url "$url" "$3" "$4"
}

# no_control_characters FILE: FILE holds no control character but tabs and
# line breaks, as a terminal would take them.
no_control_characters() {
  if LC_ALL=C grep -n $'[\x01-\x08\x0b-\x1f\x7f]' "$1" | cat -v | grep .; then
    echo "$1 holds control characters, as above"
    return 1
  fi
  echo "no control characters in ${1##*/}"
}

# An HTTP reason phrase of terminal escapes reaches the caller visible.
refuse_escapes() {
  refuse_timestamp "a reason phrase of terminal escapes" escapes "$signing" "no timestamp"
  check --show "the refusal shows no control character" no_control_characters "$scratch/run-t.err"
}

# prove_authenticode NAME P12 [URL]: packaging/windows/prove-authenticode of
# keys/P12 alone, in a private folder of its own, with its password; its
# output in $scratch/NAME.log.
prove_authenticode() {
  local private=$scratch/private-$1
  if ! { mkdir -m 700 "$private" && cp "$keys/$2" "$private/authenticode.p12" &&
    printf '%s' "$pkcs12_password" >"$private/pkcs12-password"; }; then
    setup_failed "cannot make $private"
  fi
  timeout 120 "$source_dir/packaging/windows/prove-authenticode" "$private" "$2" 1700000000 \
    ${3:+"$3"} >"$scratch/$1.log" 2>&1
  local status=$?
  cat "$scratch/$1.log"
  return "$status"
}

# A legacy PKCS#12 is proved, and signs, as a modern one; with no legacy
# provider to be found, it is refused by the release before building.
accept_legacy() {
  check --show "legacy: a PKCS#12 of RC2-40 and 3DES is proved, and signs" \
    prove_authenticode legacy legacy.p12
}

prove_with_roots() { SSL_CERT_FILE=$scratch/roots.pem prove_authenticode "$@"; }

# warned_unknown NAME: the proof NAME warned of an authority the system
# does not know.
warned_unknown() {
  grep -E '^release: warning: .*authority this system does not know' "$scratch/$1.log"
}

# The authority's root in the system's list (SSL_CERT_FILE, as OpenSSL reads
# it, since the tests change no file of the system's): no warning; without
# it, the warning.
known_authority() {
  serve_timestamps good
  cat /etc/ssl/certs/ca-certificates.crt "$scratch/tsa/ca.crt" >"$scratch/roots.pem" ||
    setup_failed "cannot write $scratch/roots.pem"
  check --show "known authority: the proof passes" prove_with_roots known release.p12 "$server_url"
  refused "known authority: a warning that the system does not know it" warned_unknown known
  check --show "unknown authority: the proof passes" \
    prove_authenticode unknown release.p12 "$server_url"
  check --show "unknown authority: a warning that the system does not know it" warned_unknown unknown
}

# serve_timestamps MODE [tls]: a server of the inputs' timestamp authority,
# from a copy of the row's own, where its serial numbers and logs go; sets
# server_url.
serve_timestamps() {
  local tsa=$scratch/tsa
  if [ ! -d "$tsa" ]; then
    if ! { cp -R "$inputs/tsa" "$tsa" && timestamp_configuration "$tsa" >"$tsa/ts.cnf"; }; then
      setup_failed "could not copy the timestamp authority into $tsa"
    fi
  fi
  start_timestamp_server "$tsa" "$1" ${2:+"$2"}
}

# The accepted inputs: each a release of its own, in a clone of its own
# named accept-NAME, whose TMPDIR is $scratch/t/NAME. Its name is short: it
# is its TMPDIR's, and gpg-agent's socket, below that, must fit in a socket
# address (107 bytes) where /run/user/UID is not.

# accepted NAME KEYRING: what every accepted input's release shows: it ended
# well, gpgv accepts its SHA256SUMS.asc with KEYRING, its TMPDIR is empty.
accepted() {
  check --show "$1: released" released_well "$1"
  check "$1: gpgv accepts SHA256SUMS.asc with its key" verify "$2" "$scratch/accept-$1/dist"
  check "$1: nothing left in its TMPDIR" leftovers "$scratch/t/$1"
}

# The rsa3072 key is one of that clone's release keys, as a maintainer
# commits a new one before it signs; the others' keys are not.
accept_rsa3072() {
  clone "$scratch/accept-rsa3072" release deb
  { cat "$keys/rsa3072.asc" >>"$scratch/accept-rsa3072/packaging/release-keys.asc" &&
    git -C "$scratch/accept-rsa3072" -c user.name=test -c user.email=test@result-report.example \
      commit --quiet -am "Scratch: rsa3072 signs releases"; } ||
    setup_failed "could not make the rsa3072 key a release key"
  run_release rsa3072 "$scratch" none timeout 600 "$scratch/accept-rsa3072/script/release" \
    --openpgp-key keys/rsa3072.key
  accepted rsa3072 "$keys/rsa3072.pgp"
  refused "rsa3072, one of the release keys: a warning that it is not among them" \
    warns_of_unlisted_key rsa3072
}

# accept_key NAME: the key keys/NAME.key, in a clone shipping two builds.
accept_key() {
  clone "$scratch/accept-$1" release deb
  run_release "$1" "$scratch" none timeout 600 "$scratch/accept-$1/script/release" \
    --openpgp-key "keys/$1.key"
}

accept_subkey() {
  accept_key subkey
  accepted subkey "$keys/subkey.pgp"
  check --show "subkey: a warning that its key is not among the release keys" \
    warns_of_unlisted_key subkey
}

# The offline primary's secret subkeys sign for the whole key.
accept_offline() {
  accept_key offline
  accepted offline "$keys/subkey.pgp"
}

accept_soon() {
  local expiry
  accept_key soon
  accepted soon "$keys/soon.pgp"
  expiry=$(gpg_in "$scratch" show --with-colons --show-keys "$keys/soon.pgp" |
    awk -F: '$1 == "pub" { print $7 }')
  if [ -z "$expiry" ] || ! expiry=$(date -u -d "@$expiry" +%F); then
    setup_failed "gpg names no expiry of the 30-day key"
  fi
  check --show "soon: a warning names the key's expiry, $expiry" warns_of_expiry soon "$expiry"
}

accept_protected() {
  clone "$scratch/accept-protected" release deb
  run_release protected "$scratch" openpgp timeout 600 "${trace[@]}" -o "$scratch/trace-protected" \
    "$scratch/accept-protected/script/release" --openpgp-key keys/protected.key
  accepted protected "$keys/protected.pgp"
  check --show "protected: the passphrase is on no command line, in no build's environment, in no file" \
    secret_nowhere "$passphrase" "$scratch/trace-protected" "$scratch/t/protected" \
    "$scratch/accept-protected"
}

# FILE relative to the caller's directory, where the clone holds a decoy of
# the same name, ignored by git so that the work tree stays clean.
accept_relative() {
  local caller=$scratch/caller
  clone "$scratch/accept-relative" release deb
  { mkdir "$caller" && cp "$keys/release.key" "$caller/" &&
    cp "$keys/decoy.key" "$scratch/accept-relative/release.key" &&
    echo /release.key >>"$scratch/accept-relative/.git/info/exclude"; } ||
    setup_failed "could not put the caller's key and a decoy in place"
  run_release relative "$caller" none timeout 600 "$scratch/accept-relative/script/release" \
    --openpgp-key release.key
  accepted relative "$keys/release.pgp"
  # With the check above that the caller's key verifies it, not a missing file.
  refused "relative: gpgv with the key of the clone's decoy release.key" \
    verify "$keys/decoy.pgp" "$scratch/accept-relative/dist"
}

accept_pipe() {
  clone "$scratch/accept-pipe" release deb
  run_release pipe "$scratch" none timeout 600 "$scratch/accept-pipe/script/release" \
    --openpgp-key <(cat "$keys/release.key")
  accepted pipe "$keys/release.pgp"
}

# Both keys and a timestamp server, in a clone that ships a Windows build.
accept_windows() {
  serve_timestamps good
  clone "$scratch/accept-windows" release deb windows
  run_release windows "$scratch" pkcs12 timeout 600 "${trace[@]}" -o "$scratch/trace-windows" \
    "$scratch/accept-windows/script/release" --openpgp-key keys/release.key \
    --authenticode keys/release.p12 --timestamp-url "$server_url"
  accepted windows "$keys/release.pgp"
  check --show "windows: the PKCS#12 password is on no command line, in no build's environment, in no file" \
    secret_nowhere "$pkcs12_password" "$scratch/trace-windows" "$scratch/t/windows" \
    "$scratch/accept-windows"
  check --show "windows: osslsigncode verifies the program with the certificate" \
    verify_authenticode "$keys/release.crt" "$scratch/accept-windows/dist"
  check --show "windows: a warning that the system does not know the timestamps' authority" \
    grep -E "^release: warning: --timestamp-url $server_url: .*authority" "$scratch/run-windows.err"
}

# use_token: the row's own SoftHSM2 token (make_token), made fresh, in
# $scratch/token, under a PIN of its own (token_pin).
use_token() {
  token=$scratch/token token_pin=pin-$RANDOM$RANDOM
  make_token "$token" "$token_pin" "$keys" "$inputs/pkcs12-password" || {
    cat "$token/token.log" >&2
    setup_failed "could not make a SoftHSM2 token (script/bootstrap signing)"
  }
}

# refuse_pkcs11 DESCRIPTION OPTION FILE ENVIRONMENT REASON: refuse, with
# the row's own token.
refuse_pkcs11() {
  use_token
  refuse "$@"
}

# logins LOG: the count of C_Login calls opensc's pkcs11-spy logged.
logins() {
  local count
  count=$(grep -c '^[0-9]*: C_Login$' "$1")
  echo "$count logins"
  ((count == 1))
}

# A wrong PIN is tried once, and no more, through a module that logs each
# call it passes on to the token's.
refuse_wrong_pin() {
  use_token
  export PKCS11SPY=$softhsm_module PKCS11SPY_OUTPUT=$scratch/spy.log
  refuse "a wrong PIN" --authenticode-pkcs11 "pkcs11:token=release;object=release" \
    "pkcs11-wrong --pkcs11-module $spy_module" "not the token's PIN"
  check --show "a wrong PIN: tried once" logins "$scratch/spy.log"
}

# verify_msi CERTIFICATE DIST: DIST's .msi is signed with CERTIFICATE.
verify_msi() {
  timeout 60 osslsigncode verify -CAfile "$1" -in "$2"/*.msi >"$scratch/osslsigncode.log" 2>&1
  local status=$?
  grep -E 'Signature verification|Succeeded|Failed' "$scratch/osslsigncode.log" | sort -u
  return "$status"
}

# same_downloads A B KIND...: A's and B's downloads of each KIND are the same bytes.
same_downloads() {
  local a=$1 b=$2 kind file
  shift 2
  for kind in "$@"; do
    for file in "$a"/*."$kind"; do
      cmp "$file" "$b/${file##*/}" || return 1
      echo "${file##*/}: the same bytes"
    done
  done
}

# The key on a token signs as the same key and certificate in a .p12 do:
# both releases, of the same trimmed commit, side by side.
accept_pkcs11() {
  local uri="pkcs11:token=release;object=release" job
  use_token
  clone "$scratch/accept-token" release deb windows
  clone "$scratch/accept-p12" release deb windows
  run_release p12 "$scratch" pkcs12 timeout 600 "$scratch/accept-p12/script/release" \
    --authenticode keys/release.p12 &
  job=$!
  run_release token "$scratch" pkcs11 timeout 600 "${trace[@]}" -o "$scratch/trace-token" \
    "$scratch/accept-token/script/release" --authenticode-pkcs11 "$uri" \
    --pkcs11-module "$softhsm_module"
  wait "$job"
  check --show "token: released" released_well token
  check --show "p12: released" released_well p12
  check --show "token: the PIN is on no command line, in no build's environment, in no file" \
    secret_nowhere "$token_pin" "$scratch/trace-token" "$scratch/t/token" "$scratch/accept-token"
  check --show "token: osslsigncode verifies the program with the token's certificate" \
    verify_authenticode "$token/release.crt" "$scratch/accept-token/dist"
  check --show "token: osslsigncode verifies the .msi with the token's certificate" \
    verify_msi "$token/release.crt" "$scratch/accept-token/dist"
  refused "token: osslsigncode verifies the program with another certificate" \
    verify_authenticode "$token/weak.crt" "$scratch/accept-token/dist"
  refused "token: osslsigncode verifies the .msi with another certificate" \
    verify_msi "$token/weak.crt" "$scratch/accept-token/dist"
  check --show "token: the .zip and .msi are the bytes the .p12 of the same key signs" \
    same_downloads "$scratch/accept-token/dist" "$scratch/accept-p12/dist" zip msi
  check "token: nothing left in its TMPDIR" leftovers "$scratch/t/token"
}

# home_listing HOME: each file's path, mode, size, time and digest, but the
# agent's sockets'.
home_listing() {
  # A folder's own time is left out: where no /run/user folder is, the
  # caller's agent makes its sockets in the home, and removes them.
  (cd "$1" && find . ! -type s ! -type d -printf '%p %M %s %T@\n' | LC_ALL=C sort &&
    find . -type d -printf '%p %M\n' | LC_ALL=C sort &&
    find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}

# verify_openpgp KEYRING DIST: each OpenPGP signature of DIST is KEYRING's,
# as gpgv, sqv and rpm see them.
verify_openpgp() {
  local dist=$2 rpmdb=$scratch/rpmdb-$RANDOM rpm
  timeout 60 gpgv --keyring "$1" "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" &&
    timeout 60 sqv --keyring "$1" "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" &&
    timeout 60 gpgv --keyring "$1" "$dist/apt/dists/stable/InRelease" &&
    timeout 60 gpgv --keyring "$1" "$dist/rpm/repodata/repomd.xml.asc" \
      "$dist/rpm/repodata/repomd.xml" || return 1
  timeout 60 rpmkeys --dbpath "$rpmdb" --import "$dist/rpm/RPM-GPG-KEY-result-report" || return 1
  for rpm in "$dist"/*.rpm; do
    timeout 60 rpmkeys --dbpath "$rpmdb" --checksig "$rpm" | tee "$scratch/rpmkeys.log" &&
      grep -q ' signatures OK$' "$scratch/rpmkeys.log" || return 1
  done
}

# accept_signer NAME KEY: the caller's own GnuPG home, $scratch/gnupg-NAME,
# holding keys/KEY.key, signs the release in place, and is left as it was.
accept_signer() {
  local name=$1 home=$scratch/gnupg-$1 fingerprint
  if ! { mkdir -m 700 "$home" && timeout 60 gpg --homedir "$home" --batch --quiet \
    --import "$keys/$2.key" 2>"$home.log" && gpgconf --homedir "$home" --kill all; }; then
    setup_failed "could not import keys/$2.key into $home"
  fi
  fingerprint=$(gpg_in "$scratch" show --with-colons --show-keys "$keys/subkey.pgp" |
    awk -F: '$1 == "fpr" { print $10; exit }')
  [ -n "$fingerprint" ] || setup_failed "gpg names no fingerprint of keys/subkey.pgp"
  # A key gpg imported is kept in OpenPGP's form until the agent first
  # opens it and writes it in its own, once: a caller's key has signed before.
  if ! { echo used >"$home.used" && timeout 60 gpg --homedir "$home" --batch --quiet \
    --detach-sign "$home.used" 2>>"$home.log" && gpgconf --homedir "$home" --kill all; }; then
    setup_failed "could not sign with the key in $home"
  fi
  home_listing "$home" >"$scratch/home-before" || setup_failed "cannot list $home"
  clone "$scratch/accept-$name" release deb
  GNUPGHOME=$home run_release "$name" "$scratch" none timeout 600 \
    "$scratch/accept-$name/script/release" --openpgp-signer "$fingerprint"
  check --show "$name: released" released_well "$name"
  check --show "$name: gpgv, sqv and rpm accept each signature with its key" \
    verify_openpgp "$keys/subkey.pgp" "$scratch/accept-$name/dist"
  check --show "$name: the caller's GnuPG home is as it was, byte for byte" \
    diff "$scratch/home-before" <(home_listing "$home")
  check "$name: nothing left in its TMPDIR" leftovers "$scratch/t/$name"
}

# unreadable REASON: refuse of a key that cannot be read: chmod 000 stops
# no root from reading, and a directory is as unreadable.
refuse_unreadable() {
  if (($(id -u) == 0)); then
    echo "${0##*/}: running as root, whom chmod 000 does not stop: the unreadable key is a directory"
    refuse "unreadable: a directory" --openpgp-key keys/a-directory none \
      "directory|not a (regular )?file|unreadable|cannot (be )?read|can't (be )?read"
  else
    refuse unreadable --openpgp-key keys/unreadable.key none \
      "unreadable|not readable|cannot (be )?read|can't (be )?read|permission"
  fi
}

# small_tmpfs DIR PAGES: a tmpfs of PAGES pages at DIR, unmounted at the end.
small_tmpfs() {
  { mkdir -p "$1" && mount -t tmpfs -o "size=$(($2 * 4))k,mode=755" tmpfs "$1"; } ||
    setup_failed "cannot mount a tmpfs at $1 (run as root)"
  mounts+=("$1")
}

# A TMPDIR of one page, which the release's first small file fills: the
# key's copy cannot be written there, and the key itself reads fine.
refuse_full_tmpdir() {
  small_tmpfs "$scratch/t/o" 1
  refuse "a TMPDIR that fills" --openpgp-key keys/release.key none \
    "copy cannot be written into .*no space left on device"
}

# A key made 400 days from now: the clock is behind its making.
refuse_future_key() {
  local home=$scratch/gnupg-future later
  later=$(($(date +%s) + 400 * 86400))
  if ! { mkdir -m 700 "$home" &&
    timeout 60 gpg --homedir "$home" --batch --quiet --passphrase '' --faked-system-time "$later" \
      --quick-gen-key "result-report future <future@result-report.example>" ed25519 sign never &&
    timeout 60 gpg --homedir "$home" --batch --quiet --faked-system-time "$later" --armor \
      --export-secret-keys >"$scratch/future.key"; } 2>"$scratch/future.log"; then
    cat "$scratch/future.log" >&2
    setup_failed "gpg could not make a key dated 400 days from now"
  fi
  refuse "made after the clock's time" --openpgp-key future.key none "made after the clock's time"
}

# A release whose checkout, TMPDIR and HOME hold blanks and letters not
# ASCII, signed (rpm proves the key in TMPDIR), and published at an IPv6
# address with a port, which each repository entry and manifest names.
accept_spaces() {
  local name="sp ü" dist url='https://[2001:db8::1]:8443/r'
  clone "$scratch/accept-$name" release deb windows
  mkdir -p "$scratch/hôme of $name" || setup_failed "cannot make a HOME with a blank"
  HOME="$scratch/hôme of $name" run_release "$name" "$scratch" none timeout 600 \
    "$scratch/accept-$name/script/release" --openpgp-key keys/release.key --download-url "$url"
  accepted "$name" "$keys/release.pgp"
  dist=$scratch/accept-$name/dist
  check --show "$name: the apt entry names the IPv6 address" \
    grep -Fx "URIs: $url/apt" "$dist/apt/result-report.sources"
  check --show "$name: the dnf entry names it" grep -Fx "baseurl=$url/rpm" "$dist/rpm/result-report.repo"
  check --show "$name: the winget manifest names it" grep -rF "InstallerUrl: '$url/" "$dist/winget"
  check --show "$name: the Scoop manifest names it" grep -F "\"url\": \"$url/" "$dist/scoop/result-report.json"
  check "$name: an .rpm is released" compgen -G "$dist/*.rpm"
}

commit=$(git -C "$source_dir" rev-parse --verify -q HEAD) ||
  setup_failed "$source_dir is no git checkout: this test releases its HEAD"
for tool in git gpg gpgv gpgconf openssl osslsigncode socat strace timeout softhsm2-util pkcs11-tool; do
  command -v "$tool" >/dev/null || setup_failed "no $tool: script/bootstrap signing installs it"
done
[ -f "$inputs/made" ] ||
  setup_failed "$inputs holds no complete inputs: the fixture release.inputs-keys makes them"
if ! { pkcs12_password=$(<"$inputs/pkcs12-password") && passphrase=$(<"$inputs/passphrase") &&
  wrong_password=$(<"$inputs/wrong-password"); }; then
  setup_failed "cannot read the secrets in $inputs"
fi
keys=$inputs/keys
# Short: the releases' gpg-agent sockets live below it.
scratch=$(mktemp -d /tmp/result-report-inputs.XXXXXX) || exit 1
# The caller's own GnuPG home, which the releases must leave alone; the
# inputs are named from the scratch folder as keys/NAME.
export GNUPGHOME=$scratch/gnupg-caller
if ! { mkdir -m 700 "$GNUPGHOME" "$scratch/t" && ln -s "$keys" "$scratch/keys"; }; then
  setup_failed "could not make $scratch's directories"
fi
signing="pkcs12 --authenticode keys/release.p12"
spy_module=$(find /usr/lib -name pkcs11-spy.so -print -quit)
[ -n "$spy_module" ] || setup_failed "no pkcs11-spy.so: script/bootstrap signing installs opensc"
token_uri="pkcs11:token=release;object=release"
token_signing="pkcs11 --pkcs11-module $softhsm_module --authenticode-pkcs11"

# The refusals: DESCRIPTION OPTION FILE (as given from the scratch folder)
# ENVIRONMENT REASON (refuse).
row openpgp-missing refuse "missing" --openpgp-key keys/missing.key none "missing|no such|not exist|not found"
row openpgp-empty refuse "empty" --openpgp-key keys/empty.key none "empty"
row openpgp-garbage refuse "garbage" --openpgp-key keys/garbage.key none "no (valid )?openpgp|not an? (openpgp|key)|no (secret )?key|garbage|invalid"
row openpgp-public-only refuse "public key only" --openpgp-key keys/public-only.key none "public|no secret|not a secret"
row openpgp-two-keys refuse "two secret keys" --openpgp-key keys/two-keys.key none "two|2 (secret )?keys|more than one|not one"
row openpgp-expired refuse "expired" --openpgp-key keys/expired.key none "expire"
row openpgp-expired-subkey refuse "expired signing subkey" --openpgp-key keys/expired-subkey.key none "expire|no .*sign|cannot sign|can't sign|able to sign"
row openpgp-revoked refuse "revoked" --openpgp-key keys/revoked.key none "revoke"
row openpgp-encrypt-only refuse "encryption-only RSA 3072" --openpgp-key keys/encrypt-only.key none "no .*sign|cannot sign|can't sign|able to sign|encrypt"
row openpgp-certify-encrypt refuse "certify-only primary, cv25519 encryption subkey" --openpgp-key keys/certify-encrypt.key none "no .*sign|cannot sign|can't sign|able to sign|encrypt|certif"
row openpgp-dsa2048 refuse "DSA 2048" --openpgp-key keys/dsa2048.key none "dsa"
row openpgp-rsa1024 refuse "RSA 1024" --openpgp-key keys/rsa1024.key none "rsa.*1024|1024.*rsa|1024 bits|weak|small|short"
row openpgp-protected-no-passphrase refuse "protected, no passphrase" --openpgp-key keys/protected.key none "protected|needs|put it|unset|not set|no passphrase"
row openpgp-protected-wrong-passphrase refuse "protected, wrong passphrase" --openpgp-key keys/protected.key openpgp-wrong "wrong|bad|incorrect|not (its|the) passphrase"
row openpgp-unreadable refuse_unreadable
row openpgp-full-tmpdir refuse_full_tmpdir
row openpgp-made-after-clock refuse_future_key

row authenticode-garbage refuse "garbage" --authenticode keys/garbage.p12 pkcs12 "pkcs ?#?12|not a|invalid|garbage|format"
row authenticode-pem refuse "PEM as PKCS#12" --authenticode keys/pem.p12 pkcs12 "pkcs ?#?12|pem|not a|format"
row authenticode-wrong-password refuse "wrong password" --authenticode keys/release.p12 pkcs12-wrong "wrong|bad|incorrect|not (its|the) password"
row authenticode-password-unset refuse "password unset" --authenticode keys/release.p12 none "needs|unset|not set|no password|protected"
row authenticode-key-only refuse "key only" --authenticode keys/key-only.p12 pkcs12 "no certificate|without (a|its) certificate|key only"
row authenticode-certificate-only refuse "certificate only" --authenticode keys/certificate-only.p12 pkcs12 "no (private )?key|without (a|its) (private )?key|certificate only"
row authenticode-server-auth refuse "serverAuth only" --authenticode keys/server-auth.p12 pkcs12 "code.?signing|extended key usage|eku"
row authenticode-expired refuse "expired" --authenticode keys/expired.p12 pkcs12 "expire|not after|no longer"
row authenticode-not-yet-valid refuse "not yet valid" --authenticode keys/not-yet-valid.p12 pkcs12 "not yet|future|not before|only from"

# The --timestamp-url refusals, with the --authenticode they timestamp but
# the first: before the server is asked, then the servers' failures.
row timestamp-without-authenticode refuse_timestamp "without --authenticode" good none "needs --authenticode|without --authenticode|only with --authenticode"
row timestamp-file-url refuse "a file: URL" --timestamp-url file:///etc/passwd "$signing" "no http:// or https:// url"
row timestamp-option refuse "an option" --timestamp-url -ts "$signing" "no http:// or https:// url"
row timestamp-ftp-url refuse "an ftp: URL" --timestamp-url ftp://x "$signing" "no http:// or https:// url"
row timestamp-closed-port refuse_timestamp "a closed port" closed "$signing" "no timestamp.*(connect|refused)"
row timestamp-garbage-answer refuse_timestamp "a garbage answer" garbage "$signing" "no timestamp.*(reply|answer|asn1)"
row timestamp-no-answer refuse_timestamp "no answer" silent "$signing" "no answer within"
row timestamp-other-digest refuse_timestamp "a token for another digest" other-digest "$signing" "another digest than the signature's"
row timestamp-no-usage refuse_timestamp "a signer not for time stamping" no-usage "$signing" "not for time stamping"
row timestamp-expired-signer refuse_timestamp "an expired signer" expired "$signing" "not valid at the time it states"
row timestamp-no-certificate refuse_timestamp "a token without its certificate" no-certificate "$signing" "no certificate of its signer"
row timestamp-escapes refuse_escapes
row timestamp-tls-untrusted refuse_timestamp "a TLS certificate the system does not trust" good/tls "$signing" "TLS certificate does not verify.*(self-signed|issuer)"
row timestamp-known-authority known_authority
row authenticode-legacy accept_legacy
row authenticode-legacy-no-provider refuse "legacy, and no legacy provider" --authenticode keys/legacy.p12 pkcs12-no-legacy "legacy.*provider"

# The --download-url BASEs refused, each holding what would break a file that
# names it, or that is no URL of a folder. Those with a control character,
# which a row cannot hold, are release_manifests_test.sh's.
row download-url-empty refuse "empty" --download-url "" none "http:// or https://"
row download-url-ftp refuse "ftp://" --download-url ftp://downloads.example.org/r none "http:// or https://"
row download-url-no-scheme refuse "no scheme" --download-url downloads.example.org/r none "http:// or https://"
row download-url-blank refuse "a blank" --download-url "https://downloads.example.org/a b" none "a blank"
row download-url-double-quote refuse "a double quote" --download-url "https://downloads.example.org/a\"b" none "'\"'"
row download-url-single-quote refuse "a single quote" --download-url "https://downloads.example.org/a'b" none "\"'\""
row download-url-dnf-variable refuse "a dnf variable" --download-url "https://downloads.example.org/\$basearch" none "'\\$'"
row download-url-comma refuse "two URLs, by a comma" --download-url "https://a.example/r,https://b.example/r" none "','"
row download-url-semicolon refuse "a semicolon" --download-url "https://downloads.example.org/r;x" none "';'"
row download-url-query refuse "a query" --download-url "https://downloads.example.org/r?v=1" none "'\\?'"
row download-url-fragment refuse "a fragment" --download-url "https://downloads.example.org/r#x" none "'#'"
row download-url-backslash refuse "a backslash" --download-url "https://downloads.example.org/a\\b" none "'\\\\'"
row download-url-brace refuse "a brace" --download-url "https://downloads.example.org/{r}" none "'\\{'"
row download-url-not-ascii refuse "not ASCII, named as given whatever the locale" --download-url "https://downloads.example.org/café" posix-locale "not ascii"
row download-url-bad-percent refuse "a % without two digits" --download-url "https://downloads.example.org/%zz" none "%"
row download-url-user-name refuse "a user name" --download-url "https://user@downloads.example.org/r" none "no host"
row download-url-no-host refuse "no host" --download-url "https:///r" none "no host"
row download-url-hyphen-host refuse "a host of a hyphen first" --download-url "https://-downloads.example.org/r" none "no host"
row download-url-two-slashes refuse "two trailing slashes" --download-url "https://downloads.example.org/r//" none "empty path segment"
row download-url-port-0 refuse "port 0" --download-url "https://downloads.example.org:0/r" none "the port 0,"
row download-url-port-65536 refuse "port 65536" --download-url "https://downloads.example.org:65536/r" none "the port 65536,"
row download-url-port-99999 refuse "port 99999" --download-url "https://downloads.example.org:99999/r" none "the port 99999,"
row download-url-ipv6-port-0 refuse "an IPv6 host, port 0" --download-url "https://[2001:db8::1]:0/r" none "the port 0,"
row download-url-bad-ipv6 refuse "brackets of no IPv6 address" --download-url "https://[2001:db8::1::2]/r" none "no IPv6 address"
row download-url-too-long refuse "too long for winget" --download-url "https://downloads.example.org/$(printf 'r%.0s' {1..1000})" none "longer than"

# The accepted inputs, each a release of its own.
row accepts-rsa3072 accept_rsa3072
row accepts-subkey accept_subkey
row accepts-offline accept_offline
row accepts-protected accept_protected
row accepts-soon accept_soon
row accepts-relative accept_relative
row accepts-pipe accept_pipe
row accepts-windows accept_windows
row accepts-spaces-ipv6 accept_spaces
row accepts-pkcs11 accept_pkcs11
row accepts-signer accept_signer signer subkey
row accepts-signer-offline accept_signer offline offline

row pkcs11-no-module refuse_pkcs11 "no such module" --pkcs11-module keys/missing.so "pkcs11 --authenticode-pkcs11 $token_uri" "no such file"
row pkcs11-not-a-module refuse_pkcs11 "not a module" --pkcs11-module keys/release.crt "pkcs11 --authenticode-pkcs11 $token_uri" "cannot load it"
row pkcs11-no-token refuse_pkcs11 "no such token" --authenticode-pkcs11 "pkcs11:token=missing;object=release" "pkcs11 --pkcs11-module $softhsm_module" "no token 'missing'"
row pkcs11-no-object refuse_pkcs11 "no such object" --authenticode-pkcs11 "pkcs11:token=release;object=missing" "pkcs11 --pkcs11-module $softhsm_module" "no certificate|no such private key"
row pkcs11-wrong-pin refuse_wrong_pin
row pkcs11-pin-unset refuse_pkcs11 "PIN unset" --authenticode-pkcs11 "$token_uri" "none --pkcs11-module $softhsm_module" "RESULT_REPORT_PKCS11_PIN"
row pkcs11-pin-in-uri refuse_pkcs11 "a PIN in the URI" --authenticode-pkcs11 "$token_uri?pin-value=1234" "pkcs11 --pkcs11-module $softhsm_module" "holds a PIN"
row pkcs11-not-the-keys refuse_pkcs11 "a certificate not the key's" --authenticode-certificate keys/release.crt "$token_signing pkcs11:token=release;object=weak" "not the key's"
row pkcs11-server-auth refuse_pkcs11 "serverAuth only" --authenticode-pkcs11 "pkcs11:token=release;object=server-auth" "pkcs11 --pkcs11-module $softhsm_module" "code signing"
row pkcs11-expired refuse_pkcs11 "expired" --authenticode-pkcs11 "pkcs11:token=release;object=expired" "pkcs11 --pkcs11-module $softhsm_module" "expired"
row pkcs11-weak refuse_pkcs11 "RSA 2048" --authenticode-pkcs11 "pkcs11:token=release;object=weak" "pkcs11 --pkcs11-module $softhsm_module" "RSA-2048"
row pkcs11-with-authenticode refuse_pkcs11 "with --authenticode" --authenticode-pkcs11 "$token_uri" "$signing" "not with --authenticode"
row openpgp-signer-with-key refuse "with --openpgp-key" --openpgp-signer 0123456789ABCDEF0123456789ABCDEF01234567 "none --openpgp-key keys/release.key" "not with --openpgp-key"
row openpgp-signer-not-fingerprint refuse "not a fingerprint" --openpgp-signer release "none" "no fingerprint"
row openpgp-signer-no-such-key refuse "no such key" --openpgp-signer 0123456789ABCDEF0123456789ABCDEF01234567 "none" "holds no such key"
finish
