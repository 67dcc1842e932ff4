#!/usr/bin/env bash
# Checks the .rpms and the dnf repository script/release makes, as a user of
# an RPM distribution gets them, with Debian's rpm and dnf, in the releases
# tests/release_stage.sh staged (signed, unsigned, unsigned-again,
# signed-again, newer and those of the keys rsa3072, offline and protected),
# each check a row of its own:
#   - each machine's tarball has its .rpm, named for an architecture rpm
#     knows, holding the tarball's files, signed, requiring rpmlib features
#     alone, in which rpmlint finds no error;
#   - the package: its files are the tarball's, byte for byte, where an RPM
#     distribution keeps them; it requires rpmlib features alone; rpmlint
#     finds no error; rpm -K, with the key imported, says its signature is
#     good; SHA256SUMS lists the signed bytes; without its signature it is the
#     unsigned release's; two releases without an OpenPGP key give the same
#     packages and repository, wherever and however they are made;
#   - dnf, in a root of the check's own, with the repository as a file: URL
#     (gpgcheck and repo_gpgcheck on, the published key): installs it, the
#     program runs there, takes the newer release published over it with
#     dnf upgrade, and dnf remove leaves nothing of it;
#   - dnf refuses the unsigned release's repository, a repomd.xml changed
#     after signing, an unsigned package and another key;
#   - the release takes the keys rpm signs with, and refuses ECDSA before it
#     builds anything.
# Each check is also run where what it checks is missing, and must fail
# there. Needs root (dnf --installroot, chroot).
#   release_rpm_test.sh SOURCE_DIR RELEASES CASE
set -uo pipefail
(($# == 3)) || {
  echo "usage: ${0##*/} SOURCE_DIR RELEASES CASE" >&2
  exit 2
}
source_dir=$1
# shellcheck disable=SC2034 # the lib's check, refused and finish count into it
failures=0
# shellcheck source=tests/release_test_lib.sh
source "$(dirname "$0")/release_test_lib.sh" || exit 1
select_row "$3"
releases=$2 keys="" version="" epoch="" base="" scratch=""

# The agents of the keys' homes this case made, and those dnf starts for
# each repository's keyring in its roots.
cleanup() {
  local home
  [ -n "$scratch" ] || return 0
  stop_gpg_agents "$scratch"
  while read -r home; do
    stop_gpg_agent "$home"
  done < <(find "$scratch" -type d -name pubring 2>/dev/null)
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- What the package holds ----------------------------------------------------

# unpack_rpm RPM DIR: RPM's files under DIR; says so if it could not. The
# archive goes through a file: cpio stops reading at its trailer, and
# rpm2cpio, still writing the padding after it into a pipe, would die of
# SIGPIPE now and then, silently (Debian 13's rpm).
unpack_rpm() {
  if ! { rm -rf "$2" && mkdir -p "$2" && rpm2cpio "$1" >"$2.cpio" &&
    (cd "$2" && cpio -idm --quiet) <"$2.cpio"; }; then
    echo "could not unpack ${1##*/}"
    return 1
  fi
}

# files_are RPM: exactly the program, its man page, licence and notices,
# where an RPM distribution keeps them, with their modes and owners.
files_are() {
  local got expected
  got=$(rpm -qp --nosignature \
    --qf '[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILENAMES}\n]' "$1") || return 1
  expected="-rwxr-xr-x root:root /usr/bin/result-report
drwxr-xr-x root:root /usr/share/licenses/result-report
-rw-r--r-- root:root /usr/share/licenses/result-report/LICENSE
-rw-r--r-- root:root /usr/share/licenses/result-report/THIRD-PARTY-NOTICES
-rw-r--r-- root:root /usr/share/man/man1/result-report.1.gz"
  echo "$got"
  [ "$got" = "$expected" ]
}

# files_from_tarball RPM TARBALL: each file of RPM is the tarball's, byte for
# byte: the same static program, man page, licence and notices.
files_from_tarball() {
  local rpm=$1 tarball=$2 top pair
  unpack_rpm "$rpm" "$scratch/unpacked-rpm" || return 1
  if ! { rm -rf "$scratch/unpacked-tarball" && mkdir "$scratch/unpacked-tarball" &&
    tar -xzf "$tarball" -C "$scratch/unpacked-tarball"; }; then
    echo "could not unpack ${tarball##*/}"
    return 1
  fi
  top=$(find "$scratch/unpacked-tarball" -mindepth 1 -maxdepth 1 -type d)
  for pair in usr/bin/result-report:bin/result-report \
    usr/share/man/man1/result-report.1.gz:share/man/man1/result-report.1.gz \
    usr/share/licenses/result-report/LICENSE:LICENSE \
    usr/share/licenses/result-report/THIRD-PARTY-NOTICES:THIRD-PARTY-NOTICES; do
    cmp "$scratch/unpacked-rpm/${pair%%:*}" "$top/${pair#*:}" || return 1
    echo "/${pair%%:*}: the tarball's ${pair#*:}"
  done
}

# requires_rpmlib_only RPM: it asks nothing of the system but rpm's features.
requires_rpmlib_only() {
  local requires
  requires=$(rpm -qp --nosignature --requires "$1") || return 1
  echo "$requires"
  ! grep -v '^rpmlib(' <<<"$requires"
}

# vendor_is RPM DEB: rpm -qi names as Vendor the maintainers that DEB's
# Maintainer names, less the address.
vendor_is() {
  local vendor maintainer
  vendor=$(rpm -qp --nosignature --qf '%{VENDOR}' "$1") || return 1
  maintainer=$(dpkg-deb --field "$2" Maintainer) || return 1
  rpm -qip --nosignature "$1" | grep '^Vendor' || echo "rpm -qi names no Vendor"
  echo "the .deb's Maintainer: $maintainer"
  [ -n "$vendor" ] && [ "$vendor" != "(none)" ] && [ "$vendor" = "${maintainer% <*}" ]
}

# dated_by RPM EPOCH: built at the commit's time, on the one build host.
dated_by() {
  local got
  got=$(rpm -qp --nosignature --qf '%{BUILDTIME} %{BUILDHOST}' "$1") || return 1
  echo "$got"
  [ "$got" = "$2 result-report.example" ]
}

# machine_rpm DB TARBALL RPM: RPM is the tarball's machine's: named for an
# architecture rpm knows, holding the tarball's files, asking nothing of the
# system, signed (its key imported into DB), and clean for rpmlint.
machine_rpm() {
  local db=$1 tarball=$2 rpm=$3 architecture
  architecture=$(rpm -qp --nosignature --qf '%{ARCH}' "$rpm") || return 1
  echo "${rpm##*/}: $architecture"
  [[ $rpm == *."$architecture".rpm ]] || {
    echo "not named for its architecture"
    return 1
  }
  [ "$(rpm --target "$architecture" --eval '%{_arch}')" != '%{_arch}' ] || {
    echo "rpm knows no architecture $architecture"
    return 1
  }
  files_from_tarball "$rpm" "$tarball" && requires_rpmlib_only "$rpm" &&
    signature_good "$db" "$rpm" && rpmlint_clean "$db" "$rpm" | tail -n 1
}

# rpm_holding TARBALL RPM...: the one RPM whose program is the tarball's.
rpm_holding() {
  local tarball=$1 rpm found=""
  shift
  tar -xzOf "$tarball" --wildcards '*/bin/result-report' >"$scratch/tarball-program" || return 1
  for rpm; do
    if unpack_rpm "$rpm" "$scratch/held" >&2 &&
      cmp -s "$scratch/held/usr/bin/result-report" "$scratch/tarball-program"; then
      found+=" $rpm"
    fi
  done
  [ "$(wc -w <<<"$found")" = 1 ] && echo "${found# }"
}

# rpmlint_clean DB RPM: rpmlint, with the project's settings and the keys
# imported into DB (rpm's database, which it checks signatures against),
# finds no error.
rpmlint_clean() {
  local output home=$scratch/rpmlint-home
  mkdir -p "$home" && echo "%_dbpath $1" >"$home/.rpmmacros" || return 1
  output=$(HOME=$home timeout 120 rpmlint -c "$source_dir/packaging/rpm/rpmlint.toml" "$2" 2>&1)
  echo "$output"
  ! grep -q ': E: ' <<<"$output" && grep -q ' 0 errors' <<<"$output"
}

# signature_good DB RPM: rpm -K, with the keys imported into DB, finds RPM's
# signature good, not only its digests.
signature_good() {
  local output
  output=$(rpmkeys --dbpath "$1" -K "$2" 2>&1)
  echo "$output"
  [[ $output == *"digests signatures OK" ]]
}

# sums_list DIST: SHA256SUMS lists each file beside it as it is.
sums_list() { (cd "$1" && sha256sum -c SHA256SUMS); }

# same_bytes A B: the same files, byte for byte.
same_bytes() { diff -r "$1" "$2" && echo "the same bytes"; }

# --- dnf, as a user runs it ------------------------------------------------------

# new_root NAME: an empty root of the test's own, with the folders that an
# RPM distribution's filesystem package owns, which rpm or dnf would make.
new_root() {
  local root=$scratch/root-$1
  mkdir -p "$root"/{etc,root,var,usr/bin,usr/share/man/man1,usr/share/licenses}
  echo "$root"
}

# dnf_in ROOT REPO KEY DNF-ARGUMENT...: dnf installing into ROOT from REPO
# alone, with its result-report.repo but for where it is published: REPO as
# a file: URL, and KEY. Bounded; asks nothing.
dnf_in() {
  local root=$1 repo=$2 key=$3 conf=$1.dnf
  shift 3
  mkdir -p "$conf/repos.d"
  sed -e "s|^baseurl=.*|baseurl=file://$repo|" -e "s|^gpgkey=.*|gpgkey=file://$key|" \
    "$repo/result-report.repo" >"$conf/repos.d/result-report.repo" || return 1
  printf '[main]\n' >"$conf/dnf.conf"
  timeout 120 dnf -y --installroot="$root" --releasever=1 --config="$conf/dnf.conf" \
    --setopt=reposdir="$conf/repos.d" "$@" </dev/null
}

# install_fresh NAME REPO KEY: dnf install result-report in a new root.
install_fresh() {
  dnf_in "$(new_root "$1")" "$2" "$3" install result-report
}

# install_refused NAME REPO KEY REASON: install_fresh fails, saying REASON.
install_refused() {
  local output status=0
  output=$(install_fresh "$1" "$2" "$3" 2>&1) || status=$?
  grep -Ev '[0-9.]+ [kM]?B/s \|' <<<"$output"
  ((status != 0)) && grep -qF -- "$4" <<<"$output"
}

# program_runs ROOT: the installed program, run in ROOT, reports the result
# and takes one byte of its input, leaving the rest.
program_runs() {
  local output
  output=$(printf 'xyz' | {
    timeout 10 chroot "$1" /usr/bin/result-report
    echo "|left: $(cat)"
  } 2>&1)
  echo "$output"
  [ "$output" = $'result = 1234567890123456790\n>|left: yz' ]
}

# installed_version ROOT VERSION: rpm's database in ROOT has it installed.
installed_version() {
  local got
  got=$(rpm --root "$1" -q --qf '%{VERSION}-%{RELEASE}.%{ARCH}' result-report 2>&1)
  echo "$got"
  [ "$got" = "$2-1.x86_64" ]
}

# root_files ROOT: what is in ROOT but the package manager's own state.
root_files() {
  (cd "$1" && find . -mindepth 1 -printf '%P\n') |
    grep -Ev '^(var/(lib|cache|log)|etc/dnf|root/\.rpmdb)(/|$)' | LC_ALL=C sort
}

# nothing_left ROOT BEFORE: ROOT holds what it held before the install.
nothing_left() { diff <(echo "$2") <(root_files "$1") && echo "as before the install"; }

# publish DIST: its rpm/ in the place the users' .repo names.
publish() {
  rm -rf "$published" && cp -a "$1/rpm" "$published"
}

# --- What a row needs, made in its own scratch folder ------------------------------

# import_key DB KEY: rpm's database DB, made with KEY imported.
import_key() {
  timeout 60 rpmkeys --dbpath "$1" --import "$2" ||
    setup_failed "rpmkeys could not import ${2#"$releases/"}"
}

# with_release_key COMMAND...: COMMAND, once $rpmdb holds the signed
# release's key.
with_release_key() {
  import_key "$rpmdb" "$signed/rpm/RPM-GPG-KEY-result-report"
  "$@"
}

# with_throwaway COMMAND...: COMMAND, once $throwaway is a package lacking
# every part: no files, built now, unsigned, and asking for the loader a
# static PIE does not need.
with_throwaway() {
  local found
  mkdir -p "$scratch/throwaway" || setup_failed "cannot make $scratch/throwaway"
  cat >"$scratch/throwaway/throwaway.rpmbuild" <<'RECIPE'
Name: result-report
Version: 0
Release: 1
Summary: Nothing
License: MIT
Requires: rtld(GNU_HASH)
%description
Nothing.
%files
RECIPE
  found=$(env HOME="$scratch/throwaway" timeout 60 rpmbuild -bb --quiet \
    --define "_topdir $scratch/throwaway" "$scratch/throwaway/throwaway.rpmbuild" >/dev/null 2>&1 &&
    find "$scratch/throwaway/RPMS" -name '*.rpm')
  { [ -f "$found" ] && mv "$found" "$throwaway"; } ||
    setup_failed "rpmbuild could not make a throwaway package"
  "$@"
}

# with_unsigned_in_place COMMAND...: COMMAND, once $unsigned_in_place is
# the signed release with the unsigned package in the signed one's place,
# beside its SHA256SUMS.
with_unsigned_in_place() {
  if ! { cp -a "$signed" "$unsigned_in_place" && cp "$unsigned_rpm" "$unsigned_in_place/"; }; then
    setup_failed "could not put the unsigned package in a copy of the signed release"
  fi
  "$@"
}

# same_repository A B: the same files, byte for byte, but for the download
# URL of B's result-report.repo: the stage's base where A's names the
# release's default.
same_repository() {
  diff -r -x result-report.repo "$1" "$2" &&
    diff "$1/result-report.repo" \
      <(sed "s|$base/|https://result-report.example/|" "$2/result-report.repo") &&
    echo "the same bytes"
}

# --- Each machine's .rpm ------------------------------------------------------------

# machine_tarball ARCHITECTURE: the signed release's tarball for that
# machine.
machine_tarball() { echo "$signed/result-report-$version-linux-$1.tar.gz"; }

# machine_architectures: the machines the signed release has a tarball of,
# in order of name.
machine_architectures() {
  local tarball
  for tarball in "$signed/result-report-$version-linux-"*.tar.gz; do
    [ -f "$tarball" ] || continue
    tarball=${tarball##*-linux-}
    echo "${tarball%.tar.gz}"
  done
}

# next_machine ARCHITECTURE: the machine after it, in order of name; the
# first after the last.
next_machine() {
  local architectures
  mapfile -t architectures < <(machine_architectures)
  printf '%s\n' "${architectures[@]}" "${architectures[0]}" | awk -v a="$1" 'found { print; exit } $0 == a { found = 1 }'
}

# its_rpm ARCHITECTURE: that machine's tarball has its .rpm.
its_rpm() {
  local tarball held_by
  tarball=$(machine_tarball "$1")
  import_key "$rpmdb" "$signed/rpm/RPM-GPG-KEY-result-report"
  held_by=$(rpm_holding "$tarball" "$signed"/*.rpm) || held_by=none
  check --show "${tarball##*/}: its .rpm" machine_rpm "$rpmdb" "$tarball" "$held_by"
}

# others_rpm ARCHITECTURE: the next machine's .rpm is not that machine's.
others_rpm() {
  local tarball other other_rpm
  tarball=$(machine_tarball "$1")
  other=$(machine_tarball "$(next_machine "$1")")
  import_key "$rpmdb" "$signed/rpm/RPM-GPG-KEY-result-report"
  other_rpm=$(rpm_holding "$other" "$signed"/*.rpm) ||
    setup_failed "no one .rpm of ${other##*/} in the signed release"
  refused "${tarball##*/}: the .rpm of ${other##*/}" machine_rpm "$rpmdb" "$tarball" "$other_rpm"
}

# every_machine: as many .rpms as tarballs, a tarball for each tarball row
# of the shipped builds, and a row here for each.
every_machine() {
  local rpms tarballs presets architecture
  rpms=("$signed"/*.rpm)
  mapfile -t tarballs < <(machine_architectures)
  presets=$(git -C "$source_dir" show "$commit:cmake/shipped-builds.txt" |
    awk '!/^#/ && $4 == "tarball"' | wc -l) || setup_failed "cannot read the shipped builds of $commit"
  check "one .rpm for each tarball" test "${#rpms[@]}" -eq "${#tarballs[@]}"
  check "a tarball for each tarball of the shipped builds" test "${#tarballs[@]}" -eq "$presets"
  for architecture in "${tarballs[@]}"; do
    check "a row for the .rpm of $architecture" grep -qx "row machine-$architecture its_rpm $architecture" "$0"
  done
}

# --- The keys ----------------------------------------------------------------------

# signed_with NAME: the release signed with the key NAME: its package's
# signature good with that key alone.
signed_with() {
  local db=$scratch/rpmdb-$1
  import_key "$db" "$releases/$1/rpm/RPM-GPG-KEY-result-report"
  check --show "a release signed with the $1 key: rpm -K" signature_good "$db" \
    "$releases/$1/${rpm##*/}"
}

# refused_key NAME: a release with the key NAME, in a trimmed clone of its
# own, is refused in one line naming the key's file and why, before
# building.
refused_key() {
  local clone=$scratch/clone-refusing-$1 status=0
  clone "$clone" release deb
  (cd "$clone" && timeout 600 script/release --openpgp-key "$keys/$1.key") \
    >"$scratch/$1.log" 2>&1 </dev/null || status=$?
  cat "$scratch/$1.log"
  ((status == 1)) && [ ! -e "$clone/build/dist" ] &&
    [ "$(grep -v '^release: warning: ' "$scratch/$1.log" | grep -c '^release: ')" = 1 ] &&
    grep -q "^release: --openpgp-key $keys/$1.key: its signing key is ECDSA" "$scratch/$1.log"
}

# --- dnf: install, run, upgrade, remove ------------------------------------------

# install_upgrade_remove: in one root, dnf installs the signed release, the
# program runs, dnf upgrades it to the newer release published over it, and
# dnf remove leaves nothing of it.
install_upgrade_remove() {
  local key root before
  if ! { mkdir -p "${published%/*}" && publish "$signed"; }; then
    setup_failed "could not publish $signed/rpm"
  fi
  key=$published/RPM-GPG-KEY-result-report
  root=$(new_root user)
  # What the root holds once dnf has its state there, which it keeps.
  check "dnf reads the repository" dnf_in "$root" "$published" "$key" makecache
  before=$(root_files "$root")
  # Not yet installed: the checks that follow are seen to fail first.
  refused "the program runs in the root, before the install" program_runs "$root"
  check --show "dnf install result-report, the key imported" dnf_in "$root" "$published" "$key" \
    install result-report
  check --show "the installed program runs in the root" program_runs "$root"
  check "installed: $version" installed_version "$root" "$version"
  refused "installed: $newer_version, before the newer release" installed_version "$root" \
    "$newer_version"
  publish "$releases/newer" || setup_failed "could not publish $releases/newer/rpm"
  # --refresh: dnf would take the cached metadata for a while yet, as it
  # does for a user who upgrades right after the last check.
  check --show "dnf upgrade, the newer release published over it" dnf_in "$root" "$published" \
    "$key" upgrade --refresh
  check "installed: $newer_version" installed_version "$root" "$newer_version"
  check "the upgraded program runs in the root" program_runs "$root"
  refused "nothing of it left, while installed" nothing_left "$root" "$before"
  check --show "dnf remove result-report" dnf_in "$root" "$published" "$key" remove result-report
  check "nothing of it left after dnf remove" nothing_left "$root" "$before"
  refused "the program runs in the root, after dnf remove" program_runs "$root"
}

# rollback: in one root, dnf installs the previous version from the stage's
# release rollback, which carries it, upgrades to rollback's own, goes back
# with dnf history undo, upgrades again and goes back with dnf downgrade.
rollback() {
  local repo=$releases/rollback/rpm root
  root=$(new_root rollback)
  check --show "dnf install result-report-$version, carried by the newer release" \
    dnf_in "$root" "$repo" "$repo/RPM-GPG-KEY-result-report" install "result-report-$version"
  check "installed: $version" installed_version "$root" "$version"
  check "dnf upgrade" dnf_in "$root" "$repo" "$repo/RPM-GPG-KEY-result-report" upgrade
  check "installed: $newer_version" installed_version "$root" "$newer_version"
  check --show "dnf history undo last: back to $version" \
    dnf_in "$root" "$repo" "$repo/RPM-GPG-KEY-result-report" history undo last
  check "installed: $version" installed_version "$root" "$version"
  check "dnf upgrade again" dnf_in "$root" "$repo" "$repo/RPM-GPG-KEY-result-report" upgrade
  check "installed: $newer_version" installed_version "$root" "$newer_version"
  check --show "dnf downgrade result-report: back to $version" \
    dnf_in "$root" "$repo" "$repo/RPM-GPG-KEY-result-report" downgrade result-report
  check "installed: $version" installed_version "$root" "$version"
  check "the program runs" program_runs "$root"
}

# install_version NAME REPO VERSION: dnf install result-report-VERSION from
# REPO, signed by its own key, in a new root.
install_version() {
  dnf_in "$(new_root "$1")" "$2" "$2/RPM-GPG-KEY-result-report" install "result-report-$3"
}

# previous_refused DESCRIPTION EXPECTED KEY PREVIOUS: script/release, in a
# clone that ships two builds, with --openpgp-key KEY and --previous-release
# PREVIOUS (changed-deb or changed-rpm: changed_previous's), refuses before
# it builds, saying EXPECTED.
previous_refused() {
  local clone=$scratch/clone-previous previous=$4
  case $previous in changed-*) previous=$(changed_previous "${previous#changed-}") ;; esac
  clone "$clone" release deb
  refused_for "$1" "$2" release_in "$clone" --openpgp-key "$keys/$3.key" --previous-release "$previous"
  ! ls "$clone/build/dist" >/dev/null 2>&1 || { echo "FAILED: $1: something was built" >&2 && failures=$((failures + 1)); }
}
release_in() { (cd "$1" && shift && timeout 300 script/release "$@") </dev/null; }

# changed_previous WHAT: a copy of the stage's release newer, in
# $scratch/changed-WHAT, with one byte of its .deb (deb) or .rpm (rpm) in
# the repository changed; echoes its path.
changed_previous() {
  local copy=$scratch/changed-$1 file
  cp -a "$releases/newer" "$copy" || setup_failed "cannot copy the release newer"
  case $1 in
    deb) file=$(echo "$copy"/apt/pool/main/r/result-report/*_amd64.deb) ;;
    rpm) file=$(echo "$copy"/rpm/*.x86_64.rpm) ;;
  esac
  if ! { [ -f "$file" ] && printf 'X' | dd of="$file" bs=1 seek=$(($(stat -c %s "$file") - 100)) \
    conv=notrunc 2>/dev/null; }; then
    setup_failed "cannot change $file"
  fi
  echo "$copy"
}

# --- dnf: what it must refuse -----------------------------------------------------

# with_changed_repomd COMMAND...: COMMAND, once $changed_repomd is the signed
# repository with its repomd.xml changed after signing: its revision, one
# day later.
with_changed_repomd() {
  local changed=$changed_repomd/repodata/repomd.xml
  if ! { cp -a "$signed/rpm" "$changed_repomd" &&
    sed -i "s|<revision>$epoch</revision>|<revision>$((epoch + 86400))</revision>|" "$changed" &&
    grep -q "<revision>$((epoch + 86400))</revision>" "$changed"; }; then
    setup_failed "could not change repomd.xml"
  fi
  "$@"
}

# with_unsigned_package COMMAND...: COMMAND, once $unsigned_package is a
# repository of the unsigned package, signed by the release key.
with_unsigned_package() {
  local home=$scratch/gnupg-release
  if ! { mkdir -m 700 "$home" &&
    timeout 60 gpg --homedir "$home" --batch --quiet --import "$keys/release.key" &&
    SOURCE_DATE_EPOCH=$epoch "$source_dir/packaging/rpm/make-repository" \
      "$unsigned_package" https://result-report.example "$unsigned_rpm" >/dev/null &&
    timeout 60 gpg --homedir "$home" --batch --quiet --armor --detach-sign \
      --output "$unsigned_package/repodata/repomd.xml.asc" \
      "$unsigned_package/repodata/repomd.xml"; }; then
    setup_failed "could not make a signed repository of the unsigned package"
  fi
  "$@"
}

# --- The rows ------------------------------------------------------------------

use_stage "$releases"
# Short: gpg-agent sockets live below it.
scratch=$(mktemp -d /tmp/result-report-rpm.XXXXXX) || setup_failed "cannot make a scratch folder"
signed=$releases/signed
newer_version=$(awk -F. '{ print $1 "." $2 "." $3 + 1 }' <<<"$version")
rpm=$signed/result-report-$version-1.x86_64.rpm
tarball=$signed/result-report-$version-linux-x86_64.tar.gz
deb=$signed/result-report_${version}_amd64.deb
unsigned_rpm=$releases/unsigned/${rpm##*/}
newer_rpm=$releases/newer/result-report-$newer_version-1.x86_64.rpm
release_key=$signed/rpm/RPM-GPG-KEY-result-report
rpmdb=$scratch/rpmdb
empty_rpmdb=$scratch/empty-rpmdb
throwaway=$scratch/throwaway.rpm
unsigned_in_place=$scratch/unsigned-in-place
published=$scratch/published/rpm
changed_repomd=$scratch/changed-repomd
unsigned_package=$scratch/unsigned-package
for file in "$rpm" "$tarball" "$deb" "$unsigned_rpm" "$newer_rpm" "$release_key"; do
  [ -f "$file" ] || setup_failed "no ${file#"$releases/"} in the stage"
done
mkdir -p "$empty_rpmdb" || setup_failed "cannot make $empty_rpmdb"

# Each machine's .rpm, and, seen to fail, the next machine's.
row machine-aarch64 its_rpm aarch64
row machine-aarch64-given-next others_rpm aarch64
row machine-armv5te its_rpm armv5te
row machine-armv5te-given-next others_rpm armv5te
row machine-armv7 its_rpm armv7
row machine-armv7-given-next others_rpm armv7
row machine-i686 its_rpm i686
row machine-i686-given-next others_rpm i686
row machine-ppc64le its_rpm ppc64le
row machine-ppc64le-given-next others_rpm ppc64le
row machine-riscv64 its_rpm riscv64
row machine-riscv64-given-next others_rpm riscv64
row machine-s390x its_rpm s390x
row machine-s390x-given-next others_rpm s390x
row machine-x86_64 its_rpm x86_64
row machine-x86_64-given-next others_rpm x86_64
row every-machine every_machine

# The package: each check with what it passes with, then with what lacks the
# part it checks, which it must refuse.
row files check --show "the files and where they go" files_are "$rpm"
row files-given-no-files with_throwaway refused "the files and where they go, given a package of no files" files_are "$throwaway"
row files-from-tarball check --show "each file is the tarball's, byte for byte" files_from_tarball "$rpm" "$tarball"
row files-from-tarball-given-no-files with_throwaway refused "each file is the tarball's, byte for byte, given a package of no files" files_from_tarball "$throwaway" "$tarball"
row requires-rpmlib-only check --show "it requires rpmlib features alone" requires_rpmlib_only "$rpm"
row requires-rpmlib-only-given-rtld with_throwaway refused "it requires rpmlib features alone, given a package requiring rtld(GNU_HASH)" requires_rpmlib_only "$throwaway"
row vendor check --show "rpm -qi names the .deb's maintainers as Vendor" vendor_is "$rpm" "$deb"
row vendor-given-none with_throwaway refused "rpm -qi names the .deb's maintainers as Vendor, given a package of no Vendor" vendor_is "$throwaway" "$deb"
row dated-by-commit check --show "dated by the commit, built on one host" dated_by "$rpm" "$epoch"
row dated-by-commit-given-now with_throwaway refused "dated by the commit, built on one host, given a package built here, now" dated_by "$throwaway" "$epoch"
row rpmlint with_release_key check --show "rpmlint finds no error with the key imported" rpmlint_clean "$rpmdb" "$rpm"
row rpmlint-given-unsigned with_release_key refused "rpmlint finds no error, given the unsigned release's" rpmlint_clean "$rpmdb" "$unsigned_rpm"
row rpmlint-given-no-key refused "rpmlint finds no error with the key imported, given no key imported" rpmlint_clean "$empty_rpmdb" "$rpm"
row signature-good with_release_key check --show "rpm -K finds its signature good with the key imported" signature_good "$rpmdb" "$rpm"
row signature-good-given-unsigned with_release_key refused "rpm -K finds its signature good, given the unsigned release's" signature_good "$rpmdb" "$unsigned_rpm"
row signature-good-given-no-key refused "rpm -K finds its signature good with the key imported, given no key imported" signature_good "$empty_rpmdb" "$rpm"
row sums-list-signed-bytes check --show "SHA256SUMS lists the signed bytes" sums_list "$signed"
row sums-list-given-unsigned-in-place with_unsigned_in_place refused "SHA256SUMS lists the signed bytes, given the unsigned .rpm in its place" sums_list "$unsigned_in_place"
row unsigned-is-signed-but-signature check --show "without its signature it is the unsigned release's" same_rpm_unsigned "$rpm" "$unsigned_rpm"
row unsigned-is-signed-given-newer refused "without its signature it is the unsigned release's, given the newer version's" same_rpm_unsigned "$newer_rpm" "$unsigned_rpm"
# unsigned-again and signed-again: the same builds of one commit, neither
# with an OpenPGP key, the second made elsewhere with a download URL.
row same-repository-twice check --show "two releases without an OpenPGP key, the same .rpm and dnf repository" same_repository "$releases/unsigned-again/rpm" "$releases/signed-again/rpm"
row same-repository-given-signed refused "two releases without an OpenPGP key, the same .rpm and dnf repository, given an unsigned and a signed release" same_repository "$releases/unsigned-again/rpm" "$releases/rsa3072/rpm"

# dnf, in one root: install, run, upgrade, remove.
row dnf-install-upgrade-remove install_upgrade_remove

# dnf in a new root each: the release's repository and key, which it takes,
# and what it refuses, with why.
row dnf-rollback rollback
row dnf-rollback-given-newer refused "dnf install result-report-$version, given the newer release's repository, which carries nothing" install_version newer "$releases/newer/rpm" "$version"
row previous-refuses-missing previous_refused "--previous-release of no directory" "--previous-release $scratch/missing: no such directory" rsa3072 "$scratch/missing"
row previous-refuses-same-version previous_refused "--previous-release of the same version" "holds version $version, the version of this release" rsa3072 "$releases/rsa3072"
row previous-refuses-other-key previous_refused "--previous-release signed by another key" "apt/dists/stable/InRelease is not signed by the --openpgp-key" rsa3072 "$releases/newer"
row previous-refuses-unsigned previous_refused "--previous-release unsigned, for a signed release" "its apt repository is not signed, and this release is" rsa3072 "$releases/unsigned-again"
row previous-refuses-changed-deb previous_refused "--previous-release with a .deb changed" "is not the package its index lists" release changed-deb
row previous-refuses-changed-rpm previous_refused "--previous-release with an .rpm changed" "is not signed by the --openpgp-key" release changed-rpm
row dnf-install check "dnf install, the release's repository and key" install_fresh release "$signed/rpm" "$release_key"
row dnf-refuses-unsigned-repository check --show "dnf refuses the unsigned release's repository, no repomd.xml.asc: 'GPG signature is not available'" install_refused unsigned "$releases/unsigned/rpm" "$release_key" "GPG signature is not available"
row dnf-refuses-changed-repomd with_changed_repomd check --show "dnf refuses repomd.xml changed after signing: 'Bad GPG signature'" install_refused changed "$changed_repomd" "$release_key" "Bad GPG signature"
row dnf-refuses-unsigned-package with_unsigned_package check --show "dnf refuses an unsigned package in a signed repository: 'is not signed'" install_refused unsigned-package "$unsigned_package" "$release_key" "is not signed"
row dnf-refuses-other-key check --show "dnf refuses the repository with another key: 'Bad GPG signature'" install_refused other-key "$signed/rpm" "$keys/other.asc" "Bad GPG signature"

# The keys the release took: each package's signature good with that key alone.
row signed-with-rsa3072 signed_with rsa3072
row signed-with-offline signed_with offline
row signed-with-protected signed_with protected
# ECDSA refused before anything is built, and, seen to fail, a key rpm
# signs with.
row refuses-ecdsa check --show "ECDSA refused before building, in one line" refused_key ecdsa
row refuses-ecdsa-given-rsa3072 refused "the same refusal, for a key rpm signs with" refused_key rsa3072

finish
