#!/usr/bin/env bash
# Checks the .rpms and the dnf repository script/release makes, as a user of
# an RPM distribution gets them, with Debian's rpm and dnf and throwaway keys
# made here. It releases the source directory's HEAD in fresh clones that
# ship only the x86_64 rows: signed twice (the second a scratch commit one
# patch version higher), unsigned twice, and once with each key of a table;
# and once every Linux machine's tarball.
#   - each machine's tarball has its .rpm, named for an architecture rpm
#     knows, holding the tarball's files, signed, requiring rpmlib features
#     alone, in which rpmlint finds no error;
#   - the package: its files are the tarball's, byte for byte, where an RPM
#     distribution keeps them; it requires rpmlib features alone; rpmlint
#     finds no error; rpm -K, with the key imported, says its signature is
#     good; SHA256SUMS lists the signed bytes; without its signature it is the
#     unsigned release's, whose packages and repository are the same bytes
#     from one release to the next;
#   - dnf, in a root of the test's own, with the repository as a file: URL
#     (gpgcheck and repo_gpgcheck on, the published key): installs it, the
#     program runs there, takes the next release published over it with
#     dnf upgrade, and dnf remove leaves nothing of it;
#   - dnf refuses the unsigned release's repository, a repomd.xml changed
#     after signing, an unsigned package and another key;
#   - the release takes the keys rpm signs with, and refuses ECDSA before it
#     builds anything.
# Each check is also run where what it checks is missing, and must fail
# there. Needs root (dnf --installroot, chroot).
#   release_rpm_test.sh SOURCE_DIR
set -uo pipefail
(($# == 1)) || {
  echo "usage: ${0##*/} SOURCE_DIR" >&2
  exit 2
}
source_dir=$1
# Short: gpg-agent sockets live below it.
scratch=$(mktemp -d /tmp/result-report-rpm.XXXXXX) || exit 1
# shellcheck disable=SC2034 # the lib's check, refused and finish count into it
failures=0
# shellcheck source=tests/release_test_lib.sh
source "$(dirname "$0")/release_test_lib.sh" || exit 1

# The agents of the throwaway keys, and those dnf starts for each
# repository's keyring in its roots.
cleanup() {
  local home
  stop_gpg_agents "$scratch"
  while read -r home; do
    gpgconf --homedir "$home" --kill all 2>/dev/null
  done < <(find "$scratch" -type d -name pubring 2>/dev/null)
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- Keys and releases -------------------------------------------------------

# make_key NAME ALGORITHM [SUBKEY-ALGORITHM] [--offline]: keys/NAME.key, a
# secret key signing with ALGORITHM, or a certify-only primary key with a
# signing subkey; --offline exports the secret subkey alone. Its passphrase
# is $passphrase when NAME is "protected".
make_key() {
  local name=$1 algorithm=$2 subkey=${3-} offline=${4-} home=$scratch/gnupg-$1 fingerprint
  local secret=(--passphrase '')
  [ "$name" != protected ] || secret=(--pinentry-mode loopback --passphrase "$passphrase")
  local gpg=(timeout 60 gpg --homedir "$home" --batch --quiet "${secret[@]}")
  mkdir -m 700 "$home" || return 1
  if [ -z "$subkey" ]; then
    "${gpg[@]}" --quick-gen-key "result-report $name <$name@result-report.example>" \
      "$algorithm" sign never || return 1
  else
    "${gpg[@]}" --quick-gen-key "result-report $name <$name@result-report.example>" \
      "$algorithm" cert never || return 1
    fingerprint=$("${gpg[@]}" --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }')
    "${gpg[@]}" --quick-add-key "$fingerprint" "$subkey" sign never || return 1
  fi
  if [ "$offline" = --offline ]; then
    "${gpg[@]}" --armor --export-secret-subkeys >"$keys/$name.key"
  else
    "${gpg[@]}" --armor --export-secret-keys >"$keys/$name.key"
  fi
}

# same_commit FROM TO: a clone of the clone FROM, with its scratch commit:
# releases of both are of one commit, dated alike.
same_commit() {
  git -c advice.detachedHead=false clone --quiet --no-local "$1" "$2" ||
    setup_failed "could not clone $1"
}

# project_version CLONE: its project(VERSION).
project_version() { sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$1/CMakeLists.txt"; }

# next_version CLONE NEXT: a scratch commit in CLONE that raises its version
# to NEXT.
next_version() {
  sed -i "s/^  VERSION [0-9.]*\$/  VERSION $2/" "$1/CMakeLists.txt" &&
    [ "$(project_version "$1")" = "$2" ] &&
    git -C "$1" -c user.name=test -c user.email=test@result-report.example \
      commit --quiet -am "Scratch: version $2"
}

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

# --- The releases ----------------------------------------------------------------

commit=$(git -C "$source_dir" rev-parse --verify -q HEAD) ||
  setup_failed "$source_dir is no git checkout: this test releases its HEAD"
[ -z "$(git -C "$source_dir" status --porcelain)" ] ||
  echo "${0##*/}: releasing HEAD; the work tree's changes are not in it"
keys=$scratch/keys
mkdir -m 700 "$keys"
passphrase=throwaway-$RANDOM$RANDOM
# Keys the release takes, and one it refuses: NAME ALGORITHM [SUBKEY] [--offline].
key_table=(
  "release ed25519"
  "rsa3072 rsa3072"
  "offline ed25519 ed25519 --offline"
  "protected ed25519"
  "ecdsa nistp256"
)
for row in "${key_table[@]}" "other ed25519"; do
  read -ra fields <<<"$row"
  make_key "${fields[@]}" || setup_failed "gpg could not make the key ${fields[0]}"
done
timeout 60 gpg --homedir "$scratch/gnupg-other" --batch --armor --export >"$keys/other.asc" ||
  setup_failed "gpg could not export the other key"

declare -A jobs_of=()
clone "$scratch/clone-unsigned" release deb
same_commit "$scratch/clone-unsigned" "$scratch/clone-unsigned-again"
same_commit "$scratch/clone-unsigned" "$scratch/clone-signed"
# Every machine's tarball, and a .deb for the apt repository.
mapfile -t tarball_presets < <(git -C "$source_dir" show "$commit:cmake/shipped-builds.txt" |
  awk '!/^#/ && $4 == "tarball" { print $2 }')
clone "$scratch/clone-machines" "${tarball_presets[@]}" deb
epoch=$(git -C "$scratch/clone-signed" log -1 --format=%ct)
version=$(project_version "$scratch/clone-signed")
next=$(awk -F. '{ print $1 "." $2 "." $3 + 1 }' <<<"$version")
# Side by side, each in a clone of its own; the next version after the first.
release_clone unsigned "$scratch/clone-unsigned" &
jobs_of[unsigned]=$!
release_clone unsigned-again "$scratch/clone-unsigned-again" &
jobs_of[unsigned-again]=$!
release_clone machines "$scratch/clone-machines" --openpgp-key "$keys/release.key" &
jobs_of[machines]=$!
for row in "${key_table[@]:1:3}"; do
  name=${row%% *}
  same_commit "$scratch/clone-unsigned" "$scratch/clone-$name"
  (
    [ "$name" != protected ] || export RESULT_REPORT_OPENPGP_PASSPHRASE=$passphrase
    release_clone "$name" "$scratch/clone-$name" --openpgp-key "$keys/$name.key"
  ) &
  jobs_of[$name]=$!
done
{ release_clone signed "$scratch/clone-signed" --openpgp-key "$keys/release.key" &&
  next_version "$scratch/clone-signed" "$next" &&
  release_clone next "$scratch/clone-signed" --openpgp-key "$keys/release.key"; } &
jobs_of[signed]=$!
start=$SECONDS
for name in unsigned unsigned-again rsa3072 offline protected signed machines; do
  released "$name"
done
echo "${0##*/}: the releases took $((SECONDS - start)) s"
d=$scratch/signed
rpm=$d/result-report-$version-1.x86_64.rpm
tarball=$d/result-report-$version-linux-x86_64.tar.gz
unsigned_rpm=$scratch/unsigned/${rpm##*/}
next_rpm=$scratch/next/result-report-$next-1.x86_64.rpm
for file in "$rpm" "$unsigned_rpm" "$next_rpm"; do
  [ -f "$file" ] || setup_failed "no ${file#"$scratch/"}"
done

# A package lacking every part: no files, built now, unsigned, and asking for
# the loader a static PIE does not need.
mkdir -p "$scratch/throwaway"
cat >"$scratch/throwaway/throwaway.rpmbuild" <<'EOF'
Name: result-report
Version: 0
Release: 1
Summary: Nothing
License: MIT
Requires: rtld(GNU_HASH)
%description
Nothing.
%files
EOF
throwaway=$(env HOME="$scratch/throwaway" timeout 60 rpmbuild -bb --quiet \
  --define "_topdir $scratch/throwaway" "$scratch/throwaway/throwaway.rpmbuild" >/dev/null 2>&1 &&
  find "$scratch/throwaway/RPMS" -name '*.rpm')
[ -f "$throwaway" ] || setup_failed "rpmbuild could not make a throwaway package"
rpmdb=$scratch/rpmdb
timeout 60 rpmkeys --dbpath "$rpmdb" --import "$d/rpm/RPM-GPG-KEY-result-report" ||
  setup_failed "rpmkeys could not import the release's key"
mkdir -p "$scratch/empty-rpmdb"
# SHA256SUMS beside an unsigned package in the signed one's place.
cp -a "$d" "$scratch/unsigned-in-place" && cp "$unsigned_rpm" "$scratch/unsigned-in-place/"

# --- Each machine's .rpm ----------------------------------------------------------

# Each tarball's .rpm, and, seen to fail, the next machine's.
machine_tarballs=("$scratch"/machines/result-report-*-linux-*.tar.gz)
machine_rpms=("$scratch"/machines/*.rpm)
((${#machine_tarballs[@]} == ${#tarball_presets[@]})) ||
  setup_failed "the release of every machine holds ${#machine_tarballs[@]} tarballs"
machine_db=$scratch/rpmdb-machines
timeout 60 rpmkeys --dbpath "$machine_db" --import "$scratch/machines/rpm/RPM-GPG-KEY-result-report" ||
  setup_failed "rpmkeys could not import the release's key"
for i in "${!machine_tarballs[@]}"; do
  tarball_name=${machine_tarballs[i]##*/}
  held_by=$(rpm_holding "${machine_tarballs[i]}" "${machine_rpms[@]}") || held_by=none
  check --show "$tarball_name: its .rpm" machine_rpm "$machine_db" "${machine_tarballs[i]}" \
    "$held_by"
  other=${machine_tarballs[(i + 1) % ${#machine_tarballs[@]}]}
  refused "$tarball_name: the .rpm of ${other##*/}" machine_rpm "$machine_db" \
    "${machine_tarballs[i]}" "$(rpm_holding "$other" "${machine_rpms[@]}")"
done
check "one .rpm for each tarball" test "${#machine_rpms[@]}" -eq "${#machine_tarballs[@]}"

# --- The package -------------------------------------------------------------

# DESCRIPTION|CHECK|ARGUMENTS IT PASSES WITH|ARGUMENTS LACKING WHAT IT CHECKS|
# WHAT THEY ARE
package_cases=(
  "the files and where they go|files_are|$rpm|$throwaway|a package of no files"
  "each file is the tarball's, byte for byte|files_from_tarball|$rpm $tarball|$throwaway $tarball|a package of no files"
  "it requires rpmlib features alone|requires_rpmlib_only|$rpm|$throwaway|a package requiring rtld(GNU_HASH)"
  "dated by the commit, built on one host|dated_by|$rpm $epoch|$throwaway $epoch|a package built here, now"
  "rpmlint finds no error|rpmlint_clean|$rpmdb $rpm|$rpmdb $unsigned_rpm|the unsigned release's"
  "rpmlint finds no error with the key imported|rpmlint_clean|$rpmdb $rpm|$scratch/empty-rpmdb $rpm|no key imported"
  "rpm -K finds its signature good|signature_good|$rpmdb $rpm|$rpmdb $unsigned_rpm|the unsigned release's"
  "rpm -K finds its signature good with the key imported|signature_good|$rpmdb $rpm|$scratch/empty-rpmdb $rpm|no key imported"
  "SHA256SUMS lists the signed bytes|sums_list|$d|$scratch/unsigned-in-place|the unsigned .rpm in its place"
  "without its signature it is the unsigned release's|same_rpm_unsigned|$rpm $unsigned_rpm|$next_rpm $unsigned_rpm|the next version's"
  "two unsigned releases, the same .rpm and dnf repository|same_bytes|$scratch/unsigned/rpm $scratch/unsigned-again/rpm|$scratch/unsigned/rpm $d/rpm|an unsigned and a signed release"
)

# run_cases ROW...: each row's check with what it passes with, then with
# what lacks the part it checks, which it must refuse.
run_cases() {
  local row description function good bad lacking good_arguments bad_arguments
  for row in "$@"; do
    IFS='|' read -r description function good bad lacking <<<"$row"
    read -ra good_arguments <<<"$good"
    read -ra bad_arguments <<<"$bad"
    check --show "$description" "$function" "${good_arguments[@]}"
    refused "$description, given $lacking" "$function" "${bad_arguments[@]}"
  done
}
run_cases "${package_cases[@]}"

# --- dnf: install, run, upgrade, remove ------------------------------------------

published=$scratch/published/rpm
mkdir -p "${published%/*}"
publish "$d"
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
refused "installed: $next, before the next release" installed_version "$root" "$next"
publish "$scratch/next"
# --refresh: dnf would take the cached metadata for a while yet, as it
# does for a user who upgrades right after the last check.
check --show "dnf upgrade, the next release published over it" dnf_in "$root" "$published" \
  "$key" upgrade --refresh
check "installed: $next" installed_version "$root" "$next"
check "the upgraded program runs in the root" program_runs "$root"
refused "nothing of it left, while installed" nothing_left "$root" "$before"
check --show "dnf remove result-report" dnf_in "$root" "$published" "$key" remove result-report
check "nothing of it left after dnf remove" nothing_left "$root" "$before"
refused "the program runs in the root, after dnf remove" program_runs "$root"

# --- dnf: what it must refuse -----------------------------------------------------

# repomd.xml changed after signing: its revision, one day later.
cp -a "$d/rpm" "$scratch/changed-repomd"
sed -i "s|<revision>$epoch</revision>|<revision>$((epoch + 86400))</revision>|" \
  "$scratch/changed-repomd/repodata/repomd.xml"
grep -q "<revision>$((epoch + 86400))</revision>" "$scratch/changed-repomd/repodata/repomd.xml" ||
  setup_failed "could not change repomd.xml"
# An unsigned package in a repository signed by the release key.
if ! { SOURCE_DATE_EPOCH=$epoch "$source_dir/packaging/rpm/make-repository" \
  "$scratch/unsigned-package" https://result-report.example "$unsigned_rpm" >/dev/null &&
  timeout 60 gpg --homedir "$scratch/gnupg-release" --batch --quiet --armor --detach-sign \
    --output "$scratch/unsigned-package/repodata/repomd.xml.asc" \
    "$scratch/unsigned-package/repodata/repomd.xml"; }; then
  setup_failed "could not make a signed repository of the unsigned package"
fi

# DESCRIPTION|REPOSITORY|KEY|WHY DNF REFUSES IT: the first is the release's,
# which dnf takes.
repository_cases=(
  "the release's repository and key|$d/rpm|$d/rpm/RPM-GPG-KEY-result-report|"
  "the unsigned release's repository, no repomd.xml.asc|$scratch/unsigned/rpm|$key|GPG signature is not available"
  "repomd.xml changed after signing|$scratch/changed-repomd|$key|Bad GPG signature"
  "an unsigned package in a signed repository|$scratch/unsigned-package|$key|is not signed"
  "the repository with another key|$d/rpm|$keys/other.asc|Bad GPG signature"
)
i=0
for row in "${repository_cases[@]}"; do
  IFS='|' read -r description repository repository_key reason <<<"$row"
  i=$((i + 1))
  if [ -z "$reason" ]; then
    check "dnf install, $description" install_fresh "case-$i" "$repository" "$repository_key"
  else
    check --show "dnf refuses $description: '$reason'" install_refused "case-$i" \
      "$repository" "$repository_key" "$reason"
  fi
done

# --- The keys ----------------------------------------------------------------------

# The keys the release took: each package's signature good with that key alone.
for row in "${key_table[@]:1:3}"; do
  name=${row%% *}
  db=$scratch/rpmdb-$name
  timeout 60 rpmkeys --dbpath "$db" --import "$scratch/$name/rpm/RPM-GPG-KEY-result-report" ||
    setup_failed "rpmkeys could not import the $name key"
  check --show "a release signed with the $name key: rpm -K" signature_good "$db" \
    "$scratch/$name/${rpm##*/}"
done
# refused_key NAME: a release with the key NAME, in a clone of its own, is
# refused in one line naming the key's file and why, before building.
refused_key() {
  local clone=$scratch/clone-refusing-$1 status=0
  same_commit "$scratch/clone-unsigned" "$clone"
  (cd "$clone" && timeout 600 script/release --openpgp-key "$keys/$1.key") \
    >"$scratch/$1.log" 2>&1 </dev/null || status=$?
  cat "$scratch/$1.log"
  ((status == 1)) && [ ! -e "$clone/build/dist" ] &&
    [ "$(grep -v '^release: warning: ' "$scratch/$1.log" | grep -c '^release: ')" = 1 ] &&
    grep -q "^release: --openpgp-key $keys/$1.key: its signing key is ECDSA" "$scratch/$1.log"
}
check --show "ECDSA refused before building, in one line" refused_key ecdsa
refused "the same refusal, for a key rpm signs with" refused_key rsa3072

finish
