#!/usr/bin/env bash
# Stages, once per test run, the releases the release checks read: the
# source directory's HEAD released in fresh clones, with throwaway keys and
# certificates made here, side by side.
#   release_stage.sh SOURCE_DIR RELEASES
# RELEASES is made anew. It holds, when this ends with status 0:
#   keys/          the OpenPGP keys of the table below (NAME.key, the secret
#                  key, armoured; NAME.pgp and NAME.asc, the public key, binary
#                  and armoured; their homes gnupg-NAME), `passphrase`, that of
#                  the key `protected`; code-signing certificates release and
#                  other (NAME.crt, NAME.key.pem, NAME.p12) and
#                  `pkcs12-password`, the .p12s' password; tsa/, a timestamp
#                  authority (tsa/ca.crt verifies its timestamps)
#   NAME/          each release's dist/, NAME.log its output, clone-NAME the
#                  clone it was made in, with its build trees
#   commit, version, epoch, base
#                  the released commit, its version, its date and the
#                  --download-url BASE of the releases that name one
#   staged         written last: the stage is complete
# The checks name the releases by the table's names; tests/README.md says
# which reads which.
set -uo pipefail
(($# == 2)) || {
  echo "usage: ${0##*/} SOURCE_DIR RELEASES" >&2
  exit 2
}
source_dir=$1 releases=$2
scratch=$releases
# shellcheck disable=SC2034 # the lib counts into it
failures=0
# shellcheck source=tests/release_test_lib.sh
source "$(dirname "$0")/release_test_lib.sh" || exit 1

cleanup() {
  stop_timestamp_servers
  stop_gpg_agents "$releases/keys"
  ((${#stage_jobs[@]} == 0)) || kill -TERM "${stage_jobs[@]}" 2>/dev/null
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The keys: NAME ALGORITHM [SUBKEY-ALGORITHM] [--offline] (make_key).
key_table=(
  "release ed25519"
  "other ed25519"
  "rsa3072 rsa3072"
  "offline ed25519 ed25519 --offline"
  "protected ed25519"
  "ecdsa nistp256"
)

# The releases: NAME, the builds it ships (all, or presets), where it runs
# (here, or elsewhere: another directory, time zone, language and file mode
# mask), and its options, in which KEYS stands for the keys' folder, TSA for
# the timestamp server's URL and BASE for the --download-url.
#   signed          every build, both keys, BASE/
#   timestamped     every build, both keys and timestamps, BASE/
#   unsigned        three builds, no key: what its readers compare with
#                   the signed release is x86-64's and Windows' alone
#   signed-again    three builds, the certificate, BASE without its slash,
#                   elsewhere
#   unsigned-again  the same as unsigned, made again
#   newer           three builds, both keys, a patch version higher
#   rsa3072, offline, protected
#                   two builds, that OpenPGP key
#   rollback        two builds, the key rsa3072, a patch version higher,
#                   carrying the release rsa3072 (--previous-release), and so
#                   made once that one is
# PREVIOUS stands for the stage's folder of releases.
release_table=(
  "signed|all|here|--openpgp-key KEYS/release.key --authenticode KEYS/release.p12 --download-url BASE/"
  "timestamped|all|here|--openpgp-key KEYS/release.key --authenticode KEYS/release.p12 --timestamp-url TSA --download-url BASE/"
  "unsigned|release deb windows|here|"
  "signed-again|release deb windows|elsewhere|--authenticode KEYS/release.p12 --download-url BASE"
  "unsigned-again|release deb windows|here|"
  "newer|release deb windows|here|--openpgp-key KEYS/release.key --authenticode KEYS/release.p12"
  "rsa3072|release deb|here|--openpgp-key KEYS/rsa3072.key"
  "offline|release deb|here|--openpgp-key KEYS/offline.key"
  "protected|release deb|here|--openpgp-key KEYS/protected.key"
  "rollback|release deb|here|--openpgp-key KEYS/rsa3072.key --previous-release PREVIOUS/rsa3072"
)

# stage_release NAME BUILDS WHERE OPTIONS: the release NAME, in the
# background; its job is stage_jobs[NAME].
declare -A stage_jobs=() name_of_job=()
stage_release() {
  local name=$1 builds=$2 where=$3 words=() options=() word clone=$releases/clone-$1
  read -ra words <<<"$4"
  for word in "${words[@]}"; do
    word=${word//KEYS/$releases/keys}
    word=${word//TSA/$server_url}
    word=${word//PREVIOUS/$releases}
    options+=("${word//BASE/$base}")
  done
  if [ "$builds" = all ]; then clone "$clone"; else read -ra words <<<"$builds" && clone "$clone" "${words[@]}"; fi
  if [ "$name" = newer ] || [ "$name" = rollback ]; then
    bump_patch_version "$clone" || setup_failed "could not raise the version of $clone"
  fi
  (
    if [ "$name" = protected ]; then
      RESULT_REPORT_OPENPGP_PASSPHRASE=$(<"$releases/keys/passphrase") || exit 1
      export RESULT_REPORT_OPENPGP_PASSPHRASE
    fi
    if [ "$where" = elsewhere ]; then
      mkdir -p "$releases/elsewhere-$name" && cd "$releases/elsewhere-$name" && umask 077 &&
        TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 LANGUAGE=fr \
          timeout 1200 "$clone/script/release" "${options[@]}"
    else
      cd "$clone" && timeout 1200 script/release "${options[@]}"
    fi
  ) >"$releases/$name.log" 2>&1 </dev/null && mv "$clone/dist" "$releases/$name" &
  stage_jobs[$name]=$!
  name_of_job[$!]=$name
}

# after NAME: the release whose --previous-release NAME's is, if any.
after() {
  [[ $1 =~ --previous-release\ PREVIOUS/([^ ]*) ]] && echo "${BASH_REMATCH[1]}"
}

# --- Keys --------------------------------------------------------------------------

commit=$(git -C "$source_dir" rev-parse --verify -q HEAD) ||
  setup_failed "$source_dir is no git checkout: the releases are of its HEAD"
[ -z "$(git -C "$source_dir" status --porcelain)" ] ||
  echo "${0##*/}: releasing HEAD; the work tree's changes are not in it"
for tool in gpg openssl osslsigncode socat git; do
  command -v "$tool" >/dev/null || setup_failed "no $tool: script/bootstrap signing installs it"
done
if ! { rm -rf "$releases" && mkdir -p "$releases" && mkdir -m 700 "$releases/keys"; }; then
  setup_failed "cannot make $releases"
fi
keys=$releases/keys
if ! { echo "throwaway-$RANDOM$RANDOM" >"$keys/passphrase" &&
  echo "throwaway-$RANDOM$RANDOM" >"$keys/pkcs12-password"; }; then
  setup_failed "cannot write in $keys"
fi
for row in "${key_table[@]}"; do
  read -ra fields <<<"$row"
  make_key "$keys" "${fields[@]}" || setup_failed "gpg could not make the key ${fields[0]}"
done
RESULT_REPORT_PKCS12_PASSWORD=$(<"$keys/pkcs12-password")
export RESULT_REPORT_PKCS12_PASSWORD
make_certificate release "$keys"
make_certificate other "$keys"
make_timestamp_authority "$keys/tsa"
start_timestamp_server "$keys/tsa" good
# Stopped: the releases import the keys into homes of their own.
stop_gpg_agents "$keys"

base=https://downloads.example.org/result-report
if ! { printf '%s\n' "$commit" >"$releases/commit" &&
  git -C "$source_dir" log -1 --format=%ct "$commit" >"$releases/epoch" &&
  git -C "$source_dir" show "$commit:CMakeLists.txt" |
  sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' >"$releases/version" && [ -s "$releases/version" ] &&
    printf '%s\n' "$base" >"$releases/base"; }; then
  setup_failed "cannot write the stage's facts"
fi

# --- Releases ----------------------------------------------------------------------

# Side by side, but each that carries another once that one is made.
started=$SECONDS
waiting=()
for row in "${release_table[@]}"; do
  IFS='|' read -r name builds where options <<<"$row"
  if [ -n "$(after "$options")" ]; then
    waiting+=("$row")
  else
    stage_release "$name" "$builds" "$where" "$options"
  fi
done
failed=()
for ((running = ${#stage_jobs[@]}; running > 0; running--)); do
  status=0
  wait -n -p done_job || status=$?
  name=${name_of_job[$done_job]}
  ((status == 0)) || failed+=("$name")
  for row in "${waiting[@]}"; do
    IFS='|' read -r next builds where options <<<"$row"
    [ "$(after "$options")" = "$name" ] || continue
    if ((status == 0)); then
      stage_release "$next" "$builds" "$where" "$options"
      running=$((running + 1))
    else
      failed+=("$next")
    fi
  done
done
stage_jobs=()
for name in "${failed[@]}"; do
  echo "${0##*/}: the release $name failed; the end of its log:" >&2
  tail -n 20 "$releases/$name.log" | sed 's/^/  | /' >&2
done
((${#failed[@]} == 0)) || setup_failed "${#failed[@]} releases failed: ${failed[*]}"
echo "${0##*/}: ${#release_table[@]} releases in $((SECONDS - started)) s"
touch "$releases/staged" || setup_failed "cannot write $releases/staged"
