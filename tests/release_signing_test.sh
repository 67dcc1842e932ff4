#!/usr/bin/env bash
# Checks what script/release signs, with throwaway keys made here: releases
# the source directory's HEAD, in fresh clones, once without keys and twice
# with the same OpenPGP key and Authenticode certificate, the second time
# with timestamps from a server of the test's own on the loopback address
# (socat and `openssl ts -reply`), then checks
#   - SHA256SUMS.asc: gpgv and sqv accept it with the release's keyring, and
#     refuse it after one byte of SHA256SUMS changes, or with another key;
#   - Release and the program's signature are dated by the commit;
#   - dist/apt: apt, with a state, cache and sources of its own, updates from
#     it through a file: URI and Signed-By, and downloads each .deb of dist/
#     byte for byte; it refuses a changed Packages, another key, and the
#     unsigned release's repository;
#   - the .zip's program: osslsigncode verifies its SHA-256 signature
#     against the test certificate and not against another; without its
#     signature it is the unsigned release's; the Windows tables pass on it;
#   - the timestamped program, and .msi, verify after their certificate
#     expired, with the timestamp authority's CA; the untimestamped ones do
#     not;
#   - the two signed releases are the same but for the OpenPGP signatures
#     and the timestamp.
#   release_signing_test.sh SOURCE_DIR RUNNER WINDOWS_LAUNCHER WINDOWS_HELPER
# RUNNER is the behaviour tests' runner, WINDOWS_LAUNCHER the Windows tree's
# (an existing Wine prefix), WINDOWS_HELPER the Windows tests' helper
# program. Every check runs and says what failed; the status is 1 if any did.
set -uo pipefail
source_dir=$1 runner=$2 launcher=$3 helper=$4
scratch=$(mktemp -d /tmp/result-report-signing.XXXXXX)
failures=0
# shellcheck source=tests/release_test_lib.sh
source "$(dirname "$0")/release_test_lib.sh"

cleanup() {
  stop_timestamp_servers
  stop_gpg_agents
  rm -rf "$scratch"
}
trap cleanup EXIT

# release NAME [OPTION...]: script/release in a fresh clone, its dist/ kept
# as $scratch/NAME, its output as NAME.log.
release() {
  local name=$1 clone=$scratch/clone-$1
  shift
  clone "$clone"
  if ! { (cd "$clone" && script/release "$@") >"$scratch/$name.log" 2>&1 &&
    mv "$clone/dist" "$scratch/$name" && rm -rf "$clone"; }; then
    tail -20 "$scratch/$name.log" >&2
    setup_failed "script/release $* failed"
  fi
}

# The two verifiers of a detached signature, with a keyring file.
verify_gpgv() { gpgv --keyring "$1" "$2" "$3"; }
verify_sqv() { sqv --keyring "$1" "$2" "$3"; }

# apt NAME KEYRING REPO APT-GET-ARGUMENTS...: apt-get with a state, cache and
# sources of its own ($scratch/apt-NAME), the one source REPO (a file: URI)
# signed by KEYRING, every architecture of dist/'s .debs.
apt_get() {
  local root=$scratch/apt-$1 keyring=$2 repo=$3 arch
  shift 3
  if [ ! -d "$root" ]; then
    mkdir -p "$root"/{state/lists/partial,cache/archives/partial,etc/sources.list.d,parts}
    touch "$root/status"
    sed -e "s|^URIs: .*|URIs: file:$repo|" -e "s|^Signed-By: .*|Signed-By: $keyring|" \
      "$repo/result-report.sources" >"$root/etc/sources.list.d/result-report.sources"
  fi
  local options=(-o "Dir::State=$root/state" -o "Dir::State::status=$root/status"
    -o "Dir::Cache=$root/cache" -o "Dir::Etc=$root/etc" -o Dir::Etc::SourceList=/dev/null
    -o "Dir::Etc::SourceParts=$root/etc/sources.list.d" -o Dir::Etc::Trusted=/dev/null
    -o "Dir::Etc::TrustedParts=$root/parts" -o "Dir::Etc::Parts=$root/parts"
    -o Dir::Etc::Preferences=/dev/null -o "Dir::Etc::PreferencesParts=$root/parts"
    -o APT::Sandbox::User=root -o Debug::NoLocking=true)
  for arch in "${architectures[@]}"; do
    options+=(-o "APT::Architectures::=$arch")
  done
  apt-get -q "${options[@]}" "$@"
}
# Every architecture's .deb, downloaded through apt from the repository,
# must be dist/'s.
download_each() {
  local name=$1 dist=$2 arch deb
  mkdir -p "$scratch/downloads-$name"
  for arch in "${architectures[@]}"; do
    (cd "$scratch/downloads-$name" &&
      apt_get "$name" "$dist/$keyring" "$dist/apt" download "result-report:$arch") || return 1
  done
  for deb in "$dist"/*.deb; do
    cmp "$deb" "$scratch/downloads-$name/${deb##*/}" || return 1
    echo "${deb##*/}: the same bytes"
  done
}

# The .zip's only program unpacked from ZIP into DIR; prints its path.
unpack_program() {
  mkdir -p "$2" && cmake -E chdir "$2" cmake -E tar xf "$1" &&
    find "$2" -type f -name '*.exe'
}
osslsigncode_verify() {
  local output
  output=$(osslsigncode verify -CAfile "$1" -in "$2" 2>&1)
  local status=$?
  echo "$output"
  ((status == 0)) && grep -q 'Message digest algorithm *: SHA256' <<<"$output"
}
same_without_signature() {
  osslsigncode remove-signature -in "$1" -out "$scratch/unsigned.exe" && cmp "$scratch/unsigned.exe" "$2"
}
# The same files and bytes but for the OpenPGP signatures, also each .rpm's,
# and the timestamps of the .zip's program and the .msi, and so what lists
# them, SHA256SUMS, the bills, the manifests and the dnf metadata.
# but_dated_signatures DIST FILE: FILE with what the signed files' own bytes
# decide replaced (the digests of the .rpms, .zips and .msis, in either
# case, and a bill's serial number and namespace hashed from the rest):
# their signatures are dated when made.
but_dated_signatures() {
  local rpm sum edits=()
  for rpm in "$1"/*.rpm "$1"/*.zip "$1"/*.msi; do
    for sum in md5sum sha1sum sha256sum sha512sum; do
      edits+=(-e "s/$($sum "$rpm" | cut -d' ' -f1)/SIGNED-DIGEST/gI")
    done
  done
  sed "${edits[@]}" -e 's/"urn:uuid:[^"]*"/"urn:uuid:SERIAL"/' \
    -e 's|"documentNamespace": *"[^"]*"|"documentNamespace": "NAMESPACE"|' "$2"
}
same_but_signatures() {
  local rpm zip msi file
  diff -r -x SHA256SUMS.asc -x InRelease -x Release.gpg -x SHA256SUMS -x '*.rpm' -x repodata \
    -x '*.cdx.json' -x '*.spdx.json' -x '*.zip' -x '*.msi' -x winget -x scoop "$1" "$2" &&
    diff <(grep -Ev '\.(rpm|json|zip|msi)$' "$1/SHA256SUMS") \
      <(grep -Ev '\.(rpm|json|zip|msi)$' "$2/SHA256SUMS") || return 1
  for rpm in "$1"/*.rpm "$1"/rpm/*.rpm; do
    same_rpm_unsigned "$rpm" "$2/${rpm#"$1/"}" || return 1
  done
  for zip in "$1"/*.zip; do
    same_zip_but_timestamp "$zip" "$2/${zip##*/}" || return 1
  done
  for msi in "$1"/*.msi; do
    same_msi_but_timestamp "$msi" "$2/${msi##*/}" || return 1
  done
  diff <(cd "$1" && find winget scoop | sort) <(cd "$2" && find winget scoop | sort) || return 1
  while IFS= read -r file; do
    diff <(but_dated_signatures "$1" "$1/$file") <(but_dated_signatures "$2" "$2/$file") ||
      return 1
  done < <(cd "$1" && find ./*.cdx.json ./*.spdx.json winget scoop -type f)
  for file in SHA256SUMS.asc apt/dists/stable/InRelease apt/dists/stable/Release.gpg \
    rpm/repodata/repomd.xml.asc; do
    if [ ! -f "$1/$file" ] || [ ! -f "$2/$file" ]; then
      echo "no $file in both"
      return 1
    fi
  done
}
# same_but_timestamp A B: files A and B, signed, the same without their
# signatures, which are the same but for their timestamps.
same_but_timestamp() {
  osslsigncode remove-signature -in "$1" -out "$1.unsigned" >/dev/null &&
    osslsigncode remove-signature -in "$2" -out "$2.unsigned" >/dev/null &&
    cmp "$1.unsigned" "$2.unsigned" && rm "$1.unsigned" "$2.unsigned" &&
    same_signature_but_timestamp "$1" "$2"
}
# same_files_but_timestamp DIR-A DIR-B: the same files, but for the
# program's signature, which is the same but for its timestamp.
same_files_but_timestamp() {
  local exe count=0
  diff -r -x '*.exe' "$1" "$2" || return 1
  while IFS= read -r -d '' exe; do
    same_but_timestamp "$exe" "$2/${exe#"$1/"}" || return 1
    count=$((count + 1))
  done < <(find "$1" -type f -name '*.exe' -print0)
  ((count)) || echo "no program in $1"
  ((count))
}
# same_zip_but_timestamp A B: unpacked, the same files but for the
# program's timestamp.
same_zip_but_timestamp() {
  local a=$scratch/zip-a b=$scratch/zip-b
  rm -rf "$a" "$b"
  unpack_program "$1" "$a" >/dev/null && unpack_program "$2" "$b" >/dev/null &&
    same_files_but_timestamp "$a" "$b" && echo "${1##*/}: the same but for the timestamp"
}
# same_msi_but_timestamp A B: its files the same but for the program's
# timestamp; its tables the same but for the program's size (File) and hash
# (MsiFileHash). Its own signature is over those bytes, and so differs.
same_msi_but_timestamp() {
  local a=$scratch/msi-a b=$scratch/msi-b table
  rm -rf "$a" "$b"
  mkdir -p "$a" "$b" && msiextract -C "$a" "$1" >/dev/null && msiextract -C "$b" "$2" >/dev/null &&
    same_files_but_timestamp "$a" "$b" || return 1
  for table in $(msiinfo tables "$1"); do
    [[ $table != File && $table != MsiFileHash ]] || continue
    diff <(msiinfo export "$1" "$table") <(msiinfo export "$2" "$table") || {
      echo "the $table tables differ"
      return 1
    }
  done
  echo "${1##*/}: the same but for the timestamps"
}
no_signature_files() {
  local file
  for file in SHA256SUMS.asc "$keyring" apt/dists/stable/InRelease apt/dists/stable/Release.gpg \
    rpm/repodata/repomd.xml.asc rpm/RPM-GPG-KEY-result-report; do
    [ ! -e "$1/$file" ] || {
      echo "$file is there"
      return 1
    }
  done
  grep 'release: no --openpgp-key' "$scratch/unsigned.log" &&
    grep 'release: no --authenticode' "$scratch/unsigned.log"
}

# has_field 'NAME: VALUE' FILE: FILE says so; else shows what it says of NAME.
has_field() {
  grep -Fq -- "$1" "$2" && return
  echo "expected '$1'; $2 has:"
  grep -F -- "${1%%:*}:" "$2"
  return 1
}

keyring=result-report-archive-keyring.pgp
commit=$(git -C "$source_dir" rev-parse --verify -q HEAD) ||
  setup_failed "$source_dir is no git checkout: this test releases its HEAD"
[ -z "$(git -C "$source_dir" status --porcelain)" ] ||
  echo "release_signing_test: releasing HEAD; the work tree's changes are not in it"
export GNUPGHOME=$scratch/gnupg-verify
mkdir -m 700 "$GNUPGHOME"
export RESULT_REPORT_PKCS12_PASSWORD=throwaway-$RANDOM$RANDOM
make_openpgp_key release
make_openpgp_key other
make_certificate release
make_certificate other
for tool in socat osslsigncode openssl; do
  command -v "$tool" >/dev/null || setup_failed "no $tool: script/bootstrap signing installs it"
done
make_timestamp_authority "$scratch/tsa"
start_timestamp_server "$scratch/tsa" good

# The releases in parallel: each builds every package.
release unsigned &
unsigned_job=$!
release one --openpgp-key "$scratch/release.key" --authenticode "$scratch/release.p12" &
one_job=$!
release two --openpgp-key "$scratch/release.key" --authenticode "$scratch/release.p12" \
  --timestamp-url "$server_url"
wait "$one_job" || exit 1
wait "$unsigned_job" || exit 1
grep '^release: signed' "$scratch/one.log"

mapfile -t architectures < <(for deb in "$scratch"/one/*.deb; do
  dpkg-deb --field "$deb" Architecture
done | sort -u)
((${#architectures[@]})) || setup_failed "the release has no .deb"

for dist in one two; do
  d=$scratch/$dist
  for verifier in gpgv sqv; do
    check --show "$dist: $verifier accepts SHA256SUMS.asc" "verify_$verifier" "$d/$keyring" \
      "$d/SHA256SUMS.asc" "$d/SHA256SUMS"
  done
done
d=$scratch/one
cp "$d/SHA256SUMS" "$scratch/changed-sums"
# One byte of the first checksum, from its first digit to another.
first=$(head -c 1 "$scratch/changed-sums")
printf '%x' $(((0x$first + 1) % 16)) | dd of="$scratch/changed-sums" bs=1 seek=0 conv=notrunc status=none
for verifier in gpgv sqv; do
  refused "$verifier, SHA256SUMS with one byte changed" "verify_$verifier" "$d/$keyring" \
    "$d/SHA256SUMS.asc" "$scratch/changed-sums"
  refused "$verifier, another key" "verify_$verifier" "$scratch/other.pgp" \
    "$d/SHA256SUMS.asc" "$d/SHA256SUMS"
done
sums_check() { (cd "$1" && sha256sum -c SHA256SUMS); }
check "sha256sum -c SHA256SUMS" sums_check "$d"

# Dated by the commit, as everything but the OpenPGP signatures.
epoch=$(git -C "$source_dir" log -1 --format=%ct "$commit")
check "Release is dated by the commit" \
  has_field "Date: $(date -u -R -d "@$epoch")" "$d/apt/dists/stable/Release"
check --show "apt updates from the signed repository" apt_get one "$d/$keyring" "$d/apt" update
check "apt downloads each architecture's .deb, the same bytes as dist/'s" download_each one "$d"
refused "apt, the repository signed by another key" apt_get other-key "$scratch/other.pgp" \
  "$d/apt" update
refused "apt, the unsigned release's repository" apt_get unsigned "$d/$keyring" \
  "$scratch/unsigned/apt" update
# A changed index, compressed as well, so that apt gets it whichever it asks for.
cp -a "$d/apt" "$scratch/changed-apt"
index=$scratch/changed-apt/dists/stable/main/binary-${architectures[0]}
sed -i 's/^Version: .*/&+changed/' "$index/Packages"
gzip -9 -n -f -k "$index/Packages"
refused "apt, a changed Packages" apt_get changed "$d/$keyring" "$scratch/changed-apt" update

check "the unsigned release has no signatures and says which it left out" \
  no_signature_files "$scratch/unsigned"
signed_exe=$(unpack_program "$d"/*.zip "$scratch/signed-zip")
unsigned_exe=$(unpack_program "$scratch"/unsigned/*.zip "$scratch/unsigned-zip")
if [ ! -f "$signed_exe" ] || [ ! -f "$unsigned_exe" ]; then
  setup_failed "no program in the .zip files"
fi
check --show "osslsigncode verify accepts the signed program with the test certificate" \
  osslsigncode_verify "$scratch/release.crt" "$signed_exe"
cp "$scratch/check.log" "$scratch/verify.log"
check "the program's signing time is the commit's" has_field \
  "Signing time: $(LC_ALL=C date -u -d "@$epoch" '+%b %e %H:%M:%S %Y GMT')" "$scratch/verify.log"
refused "osslsigncode verify, another certificate" osslsigncode_verify "$scratch/other.crt" \
  "$signed_exe"
check "the signed program without its signature is the unsigned release's" \
  same_without_signature "$signed_exe" "$unsigned_exe"

# After the certificate's 30 days: only a timestamp vouches that it signed
# while valid. The .msi's signature too, where the release makes one.
timestamped_exe=$(unpack_program "$scratch"/two/*.zip "$scratch/timestamped-zip")
[ -f "$timestamped_exe" ] || setup_failed "no program in the timestamped release's .zip"
expired=$(($(date +%s) + 60 * 86400))
verify_at() {
  osslsigncode verify -CAfile "$scratch/release.crt" -TSA-CAfile "$scratch/tsa/ca.crt" \
    -time "$expired" -in "$1"
}
check "the timestamped program verifies after its certificate expired" \
  verify_at "$timestamped_exe"
grep -E '(Timestamp time|signature is timestamped|Signature verification time|Timestamp Server Signature verification):' \
  "$scratch/check.log"
refused "the program without a timestamp, after its certificate expired" verify_at "$signed_exe"
for msi in "$scratch"/two/*.msi; do
  [ -f "$msi" ] || continue
  check "${msi##*/}, timestamped, verifies after its certificate expired" verify_at "$msi"
  refused "${msi##*/} without a timestamp, after its certificate expired" \
    verify_at "$scratch/one/${msi##*/}"
done
check "two releases with the same keys are the same but for the OpenPGP signatures and the timestamp" \
  same_but_signatures "$scratch/one" "$scratch/two"
check "the Windows tables pass on the signed program from the .zip" \
  "$runner" --program="$signed_exe" --launcher="$launcher" --platform=windows --helper="$helper" \
  --gtest_brief=1
grep -E '^\[ *(PASSED|SKIPPED|FAILED) *\]' "$scratch/check.log"

finish
