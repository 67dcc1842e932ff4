#!/usr/bin/env bash
# Checks what script/release signs, on the releases tests/release_stage.sh
# staged: `unsigned`, `signed` (an OpenPGP key and an Authenticode
# certificate) and `timestamped` (the same, with timestamps from the stage's
# authority). Each row is a ctest case of its own:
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
#   release_signing_test.sh SOURCE_DIR RELEASES RUNNER WINDOWS_LAUNCHER WINDOWS_HELPER ROW|--list
# RELEASES is the stage; RUNNER the behaviour tests' runner, WINDOWS_LAUNCHER
# the Windows tree's (an existing Wine prefix), WINDOWS_HELPER the Windows
# tests' helper program. The status is 1 if the row's check failed.
set -uo pipefail
(($# == 6)) || {
  echo "usage: ${0##*/} SOURCE_DIR RELEASES RUNNER WINDOWS_LAUNCHER WINDOWS_HELPER ROW|--list" >&2
  exit 2
}
source_dir=$1 runner=$3 launcher=$4 helper=$5
scratch=$(mktemp -d /tmp/result-report-signing.XXXXXX) || exit 1
failures=0
# shellcheck source=tests/release_test_lib.sh
source "$(dirname "$0")/release_test_lib.sh" || exit 1
select_row "$6"

cleanup() {
  stop_gpg_agents "$scratch"
  rm -rf "$scratch"
}
trap cleanup EXIT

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
# timestamp; its tables the same but for the program's size (File), the
# hashes (MsiFileHash) and the package code (the summary's 9), which follows
# the package's bytes (release_msi_test.sh's package-codes rows). Its own
# signature is over those bytes, and so differs.
table_but_package_code() {
  if [ "$2" = _SummaryInformation ]; then
    msiinfo export "$1" "$2" | grep -v $'^9\t'
  else
    msiinfo export "$1" "$2"
  fi
}
same_msi_but_timestamp() {
  local a=$scratch/msi-a b=$scratch/msi-b table
  rm -rf "$a" "$b"
  mkdir -p "$a" "$b" && msiextract -C "$a" "$1" >/dev/null && msiextract -C "$b" "$2" >/dev/null &&
    same_files_but_timestamp "$a" "$b" || return 1
  for table in $(msiinfo tables "$1"); do
    [[ $table != File && $table != MsiFileHash ]] || continue
    diff <(table_but_package_code "$1" "$table") <(table_but_package_code "$2" "$table") || {
      echo "the $table tables differ"
      return 1
    }
  done
  echo "${1##*/}: the same but for the timestamps"
}
# has_field 'NAME: VALUE' FILE: FILE says so; else shows what it says of NAME.
has_field() {
  grep -Fq -- "$1" "$2" && return
  echo "expected '$1'; $2 has:"
  grep -F -- "${1%%:*}:" "$2"
  return 1
}

# architectures_of DIST: every architecture of DIST's .debs, as the array
# architectures, which apt_get and download_each read.
architectures_of() {
  mapfile -t architectures < <(for deb in "$1"/*.deb; do
    dpkg-deb --field "$deb" Architecture
  done | sort -u)
  ((${#architectures[@]})) || setup_failed "the release has no .deb"
}

# apt_install_previous NAME DIST: apt, with its own state but this system's
# installed packages (a copy of dpkg's status, which the .deb's dependencies
# need), updates from DIST's signed repository, and installs
# result-report=$version from it: simulated, then downloaded, the previous
# release's .deb byte for byte, as the release rsa3072 made it.
apt_install_previous() {
  local name=$1 dist=$2 root=$scratch/apt-$1 deb=result-report_${version}_amd64.deb
  architectures=(amd64)
  apt_get "$name" "$dist/$keyring" "$dist/apt" update || return 1
  cp /var/lib/dpkg/status "$root/status" || return 1
  apt_get "$name" "$dist/$keyring" "$dist/apt" -s install "result-report=$version" >"$root/simulated" ||
    { cat "$root/simulated" && return 1; }
  grep "^Inst result-report " "$root/simulated" || return 1
  grep -q "^Inst result-report ($version " "$root/simulated" || return 1
  mkdir -p "$root/download" &&
    (cd "$root/download" && apt_get "$name" "$dist/$keyring" "$dist/apt" download "result-report=$version") &&
    cmp "$root/download/$deb" "$releases/rsa3072/$deb" && echo "$deb: the previous release's"
}

# --- The rows' checks ------------------------------------------------------------

# changed_sums: the signed release's SHA256SUMS with one byte of its first
# checksum changed, from its first digit to another; prints its path.
changed_sums() {
  local first
  cp "$signed/SHA256SUMS" "$scratch/changed-sums" || return 1
  first=$(head -c 1 "$scratch/changed-sums")
  printf '%x' $(((0x$first + 1) % 16)) |
    dd of="$scratch/changed-sums" bs=1 seek=0 conv=notrunc status=none || return 1
  echo "$scratch/changed-sums"
}
accepts_sums() {
  local d=$releases/$1
  check --show "$1: $2 accepts SHA256SUMS.asc" "verify_$2" "$d/$keyring" "$d/SHA256SUMS.asc" \
    "$d/SHA256SUMS"
}
refuses_changed_sums() {
  local changed
  changed=$(changed_sums) || setup_failed "cannot change a copy of SHA256SUMS"
  refused "$1, SHA256SUMS with one byte changed" "verify_$1" "$signed/$keyring" \
    "$signed/SHA256SUMS.asc" "$changed"
}
refuses_other_key() {
  refused "$1, another key" "verify_$1" "$keys/other.pgp" "$signed/SHA256SUMS.asc" \
    "$signed/SHA256SUMS"
}
sums_check() { (cd "$1" && sha256sum -c SHA256SUMS); }

# apt_update_and_download: apt updates from the signed repository, then
# downloads from it what dist/ holds.
apt_update_and_download() {
  architectures_of "$signed"
  check --show "apt updates from the signed repository" apt_get one "$signed/$keyring" \
    "$signed/apt" update
  check "apt downloads each architecture's .deb, the same bytes as dist/'s" download_each one \
    "$signed"
}
apt_refuses_other_key() {
  architectures_of "$signed"
  refused "apt, the repository signed by another key" apt_get other-key "$keys/other.pgp" \
    "$signed/apt" update
}
apt_refuses_unsigned() {
  architectures_of "$signed"
  refused "apt, the unsigned release's repository" apt_get unsigned "$signed/$keyring" \
    "$unsigned/apt" update
}
# A changed index, compressed as well, so that apt gets it whichever it asks for.
apt_refuses_changed_index() {
  local index
  architectures_of "$signed"
  cp -a "$signed/apt" "$scratch/changed-apt" || setup_failed "cannot copy the apt repository"
  index=$scratch/changed-apt/dists/stable/main/binary-${architectures[0]}
  if ! { sed -i 's/^Version: .*/&+changed/' "$index/Packages" &&
    gzip -9 -n -f -k "$index/Packages"; }; then
    setup_failed "cannot change the copy's Packages"
  fi
  refused "apt, a changed Packages" apt_get changed "$signed/$keyring" "$scratch/changed-apt" update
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
  grep 'release: no --openpgp-key' "$releases/unsigned.log" &&
    grep 'release: no --authenticode' "$releases/unsigned.log"
}

# program_of RELEASE: the program of RELEASE's .zip, unpacked into the
# scratch folder; prints its path.
program_of() {
  local exe
  exe=$(unpack_program "$releases/$1"/*.zip "$scratch/zip-$1") ||
    setup_failed "cannot unpack the $1 release's .zip"
  [ -f "$exe" ] || setup_failed "no program in the $1 release's .zip"
  echo "$exe"
}
program_verifies() {
  check --show "osslsigncode verify accepts the signed program with the test certificate" \
    osslsigncode_verify "$keys/release.crt" "$(program_of signed)"
}
program_signing_time() {
  osslsigncode_verify "$keys/release.crt" "$(program_of signed)" >"$scratch/verify.log" 2>&1 ||
    setup_failed "osslsigncode does not verify the signed program: $(tail -n 1 "$scratch/verify.log")"
  check "the program's signing time is the commit's" has_field \
    "Signing time: $(LC_ALL=C date -u -d "@$epoch" '+%b %e %H:%M:%S %Y GMT')" "$scratch/verify.log"
}
program_refuses_other_certificate() {
  refused "osslsigncode verify, another certificate" osslsigncode_verify "$keys/other.crt" \
    "$(program_of signed)"
}
program_without_signature() {
  check "the signed program without its signature is the unsigned release's" \
    same_without_signature "$(program_of signed)" "$(program_of unsigned)"
}

# After the certificate's 30 days: only a timestamp vouches that it signed
# while valid. The .msi's signature too, where the release makes one.
verify_at() {
  osslsigncode verify -CAfile "$keys/release.crt" -TSA-CAfile "$keys/tsa/ca.crt" \
    -time "$(($(date +%s) + 60 * 86400))" -in "$1"
}
timestamped_program_verifies() {
  check "the timestamped program verifies after its certificate expired" \
    verify_at "$(program_of timestamped)"
  grep -E '(Timestamp time|signature is timestamped|Signature verification time|Timestamp Server Signature verification):' \
    "$scratch/check.log"
}
untimestamped_program_refused() {
  refused "the program without a timestamp, after its certificate expired" verify_at \
    "$(program_of signed)"
}
# each_msi RELEASE FUNCTION: FUNCTION NAME for each .msi of RELEASE, by name;
# a release without one checks nothing.
each_msi() {
  local msi
  for msi in "$releases/$1"/*.msi; do
    [ -f "$msi" ] || continue
    "$2" "${msi##*/}"
  done
}
timestamped_msi_verifies() {
  check "$1, timestamped, verifies after its certificate expired" verify_at "$timestamped/$1"
}
untimestamped_msi_refused() {
  refused "$1 without a timestamp, after its certificate expired" verify_at "$signed/$1"
}
windows_tables() {
  check "the Windows tables pass on the signed program from the .zip" \
    "$runner" --program="$(program_of signed)" --launcher="$launcher" --platform=windows \
    --helper="$helper" --gtest_brief=1
  grep -E '^\[ *(PASSED|SKIPPED|FAILED) *\]' "$scratch/check.log"
}

keyring=result-report-archive-keyring.pgp
use_stage "$2"
signed=$releases/signed timestamped=$releases/timestamped unsigned=$releases/unsigned
export GNUPGHOME=$scratch/gnupg-verify
mkdir -m 700 "$GNUPGHOME" || setup_failed "cannot make $GNUPGHOME"

row signed.gpgv-accepts-sums accepts_sums signed gpgv
row signed.sqv-accepts-sums accepts_sums signed sqv
row timestamped.gpgv-accepts-sums accepts_sums timestamped gpgv
row timestamped.sqv-accepts-sums accepts_sums timestamped sqv
row gpgv-refuses-changed-sums refuses_changed_sums gpgv
row sqv-refuses-changed-sums refuses_changed_sums sqv
row gpgv-refuses-other-key refuses_other_key gpgv
row sqv-refuses-other-key refuses_other_key sqv
row sums-check check "sha256sum -c SHA256SUMS" sums_check "$signed"
# Dated by the commit, as everything but the OpenPGP signatures.
row release-dated-by-commit check "Release is dated by the commit" \
  has_field "Date: $(date -u -R -d "@$epoch")" "$signed/apt/dists/stable/Release"
row apt-updates-and-downloads apt_update_and_download
row apt-refuses-other-key apt_refuses_other_key
row apt-refuses-unsigned apt_refuses_unsigned
row apt-refuses-changed-packages apt_refuses_changed_index
row apt-install-previous check --show "apt install result-report=$version from the newer release rollback, which carries it" apt_install_previous rollback "$releases/rollback"
row apt-install-previous-given-newer refused "apt install result-report=$version, given the newer release's repository, which carries nothing" apt_install_previous newer "$releases/newer"
row unsigned-has-no-signatures check \
  "the unsigned release has no signatures and says which it left out" no_signature_files "$unsigned"
row program-verifies program_verifies
row program-signing-time program_signing_time
row program-refuses-other-certificate program_refuses_other_certificate
row program-without-signature-is-unsigned program_without_signature
row timestamped-program-verifies-expired timestamped_program_verifies
row untimestamped-program-refused-expired untimestamped_program_refused
row timestamped-msi-verifies-expired each_msi timestamped timestamped_msi_verifies
row untimestamped-msi-refused-expired each_msi signed untimestamped_msi_refused
row same-but-signatures check \
  "two releases with the same keys are the same but for the OpenPGP signatures and the timestamp" \
  same_but_signatures "$signed" "$timestamped"
row windows-tables-signed-program windows_tables

finish
