#!/usr/bin/env bash
# Checks the Windows Installer package script/release makes, as Wine's
# msiexec installs it, in a Wine prefix of the test's own. It releases the
# source directory's HEAD in fresh clones that ship the x86-64 tarball and
# .deb (which the release's repositories need) and the Windows .zip: signed
# with a throwaway certificate, unsigned twice, and unsigned as a scratch
# commit one version lower. Then
#   - the signed .msi: osslsigncode verifies it against the certificate and
#     not against another; two unsigned releases give the same bytes;
#   - installed: the .zip's files, byte for byte (so the signed program), in
#     Program Files\result-report; that folder once in the system PATH, by
#     which a new `cmd /c result-report` finds the program, which writes the
#     report and ends on one key; a Start Menu shortcut to the program; an
#     Add/Remove Programs entry with its name, version and publisher;
#   - the older version, then this one: one entry left, this version's, with
#     this version's files and the folder once in PATH; the older one again
#     over it: refused, as the package's launch condition says;
#   - uninstalled: no file, folder, shortcut, PATH entry or registry entry of
#     its own left.
# Each of those checks is also run on a package lacking what it checks (a
# patched pack-msi or WiX source, from the releases' build trees), and must
# fail there.
#   release_msi_test.sh SOURCE_DIR
set -uo pipefail
(($# == 1)) || {
  echo "usage: ${0##*/} SOURCE_DIR" >&2
  exit 2
}
source_dir=$1
scratch=$(mktemp -d /tmp/result-report-msi.XXXXXX) || exit 1
# shellcheck disable=SC2034 # the lib's check, refused and finish count into it
failures=0
# shellcheck source=tests/release_test_lib.sh
source "$(dirname "$0")/release_test_lib.sh" || exit 1

# A prefix of the test's own, with no display, no Mono or Gecko, and no menu
# entries written into the HOME of the test's own.
export WINEPREFIX=$scratch/prefix HOME=$scratch/home WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml,winewayland.drv,winex11.drv=;winemenubuilder.exe=d'

cleanup() {
  if [ -d "$WINEPREFIX" ]; then
    timeout 60 wineserver -k 2>/dev/null
    timeout 60 wineserver -w 2>/dev/null
  fi
  stop_gpg_agents "$scratch"
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- Releases ------------------------------------------------------------------

# lower_version VERSION: the version just before it: its last part that is
# not 0 one lower, those after it 99 (1.0.0 gives 0.99.99).
lower_version() {
  local parts i j
  IFS=. read -ra parts <<<"$1"
  for ((i = ${#parts[@]} - 1; i >= 0; i--)); do
    ((parts[i] > 0)) || continue
    parts[i]=$((parts[i] - 1))
    for ((j = i + 1; j < ${#parts[@]}; j++)); do parts[j]=99; done
    (
      IFS=.
      echo "${parts[*]}"
    )
    return 0
  done
  return 1
}

# older_commit CLONE VERSION: a scratch commit in CLONE that sets its project
# version to VERSION.
older_commit() {
  sed -i "s/^  VERSION [0-9.]*\$/  VERSION $2/" "$1/CMakeLists.txt" &&
    grep -qx "  VERSION $2" "$1/CMakeLists.txt" &&
    git -C "$1" -c user.name=test -c user.email=test@result-report.example \
      commit --quiet -am "Scratch: version $2"
}

# --- Wine -----------------------------------------------------------------------

program_dir=$WINEPREFIX/drive_c/Program\ Files/result-report
folder=$'C:\\Program Files\\result-report\\'
program=${folder}result-report.exe
environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# The prefix's server ended, its registry written out: a new process then
# reads the system environment afresh, as Wine reads it only at its start.
restart_wine() {
  timeout 60 wineserver -k 2>/dev/null
  timeout 60 wineserver -w
}

# msiexec ACTION MSI LOG: msiexec /i or /x of MSI, without a user interface,
# its verbose log in LOG.
msiexec() {
  local msi
  msi=$(winepath -w "$2") || return 1
  timeout 120 wine msiexec "$1" "$msi" /qn /l*v "$(winepath -w "$3")"
}
install() { msiexec /i "$1" "$scratch/install.log"; }
uninstall() { msiexec /x "$1" "$scratch/uninstall.log"; }

# The system PATH, as the registry holds it.
system_path() {
  timeout 60 wine reg query "$environment_key" /v PATH | tr -d '\r' |
    sed -n 's/^ *PATH  *REG_[A-Z_]*  *//p'
}

# path_elements: the system PATH's folders, one a line, the empty ones left
# out (Wine's msiexec leaves the separator of the folder it took out).
path_elements() {
  system_path | tr ';' '\n' | grep -v '^$'
}

# Packed as Windows Installer keys its registry entries by a code: each
# group's hexadecimal digits reversed, those of the last two in pairs.
packed_code() {
  local hex=${1//[\{\}-]/} out="" i
  out=$(rev <<<"${hex:0:8}")$(rev <<<"${hex:8:4}")$(rev <<<"${hex:12:4}")
  for ((i = 16; i < 32; i += 2)); do out+=${hex:i+1:1}${hex:i:1}; done
  echo "$out"
}

# property MSI NAME: the value of NAME in MSI's Property table.
property() {
  msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v name="$2" '$1 == name { print $2 }'
}

# --- Checks -------------------------------------------------------------------------

# installed_files ZIP: the folder in Program Files holds the files of ZIP's
# folder, and nothing else, byte for byte.
installed_files() {
  local unpacked=$scratch/unpacked-zip file top
  rm -rf "$unpacked" && mkdir "$unpacked" && cmake -E chdir "$unpacked" cmake -E tar xf "$1" ||
    return 1
  top=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d)
  diff <(cd "$top" && find . -mindepth 1 | sort) <(cd "$program_dir" && find . -mindepth 1 | sort) ||
    return 1
  for file in "$top"/*; do
    cmp "$file" "$program_dir/${file##*/}" || return 1
    echo "${file##*/}: the .zip's, byte for byte"
  done
}

# on_path_once: the system PATH names the folder once.
on_path_once() {
  local count
  system_path
  count=$(path_elements | grep -cixF "$folder")
  echo "the PATH names $folder $count times"
  ((count == 1))
}

# runs_from_path: after the server's restart, cmd finds result-report by the
# PATH; it writes the report and ends on one key, though its input stays open.
runs_from_path() {
  local output status=0
  restart_wine || return 1
  output=$(timeout 30 wine cmd /c result-report < <(
    printf x
    sleep 40
  )) || status=$?
  printf '%s\n' "$output" | od -c | sed -n 1,3p
  echo "status $status"
  ((status == 0)) && [ "$output" = $'result = 1234567890123456790\r\n>' ]
}

# The Start Menu shortcuts named result-report, one a line, wherever the
# installer put them: Wine puts them in the user's menu, Windows in that of
# all users.
shortcuts() {
  find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/result-report.lnk'
}

# shortcut_to_program: one shortcut, to the program in Program Files.
shortcut_to_program() {
  local found
  found=$(shortcuts)
  echo "shortcuts: ${found:-none}"
  [ -n "$found" ] && [[ $found != *$'\n'* ]] &&
    grep -aqF "$program" "$found" && printf 'it starts %s\n' "$program"
}

# entries: the Add/Remove Programs entries named result-report, one a line:
# KEY, DisplayName, DisplayVersion and Publisher, tab-separated.
entries() {
  timeout 60 wine reg query "$uninstall_key" /s | tr -d '\r' | awk '
    function flush() { if (name == "result-report") print key "\t" name "\t" version "\t" publisher }
    /^HKEY/ { flush(); key = $0; name = version = publisher = ""; next }
    { field = $1; sub(/^ *[^ ]+ +REG_[A-Z_]+ */, "") }
    field == "DisplayName" { name = $0 }
    field == "DisplayVersion" { version = $0 }
    field == "Publisher" { publisher = $0 }
    END { flush() }'
}

# one_entry VERSION: one entry, of that version and the publisher.
one_entry() {
  local found
  found=$(entries) || return 1
  echo "${found:-no entry}"
  [ "$(wc -l <<<"$found")" = 1 ] && [[ $found == *$'\tresult-report\t'"$1"$'\t'"$publisher" ]]
}

# downgrade_refused OLDER NEWER: OLDER's install over NEWER fails (1603,
# ERROR_INSTALL_FAILURE, of which Unix keeps the low byte, 67) at its launch
# condition, which finds NEWER and says so; NEWER stays.
downgrade_refused() {
  local status=0
  install "$1" || status=$?
  echo "status $status"
  grep -aF "WIX_DOWNGRADE_DETECTED = $(property "$2" ProductCode)" "$scratch/install.log" &&
    grep -a 'LaunchConditions' "$scratch/install.log" | tail -n 1 &&
    ! grep -aq 'Action start .*: InstallFiles\.' "$scratch/install.log" &&
    msiinfo export "$1" LaunchCondition | tr -d '\r' |
    grep -Fx $'NOT WIX_DOWNGRADE_DETECTED\tA newer version of result-report is already installed.' &&
    ((status == 67))
}

# nothing_left MSI: no file, folder, shortcut, PATH entry or registry entry
# of MSI's: the prefix's files are those it had before the first install
# (Windows Installer's own folder of cached packages aside, which must be
# empty), its PATH's folders those it had, and its registry names neither
# the program nor MSI's product and upgrade codes.
nothing_left() {
  local code left=0
  restart_wine || return 1
  if ! diff "$scratch/files-before" <(prefix_files | grep -vx './drive_c/windows/Installer'); then
    echo "files differ (<: before the first install, >: now)"
    left=1
  fi
  if [ -n "$(find "$WINEPREFIX/drive_c/windows/Installer" -type f 2>/dev/null)" ]; then
    echo "C:\\windows\\Installer still holds a package"
    left=1
  fi
  diff "$scratch/path-before" <(path_elements) || {
    echo "the PATH's folders differ"
    left=1
  }
  for code in result-report "$(packed_code "$(property "$1" ProductCode)")" \
    "$(packed_code "$(property "$1" UpgradeCode)")"; do
    if grep -aiF "$code" "$WINEPREFIX"/*.reg; then
      echo "the registry still names $code"
      left=1
    fi
  done
  [ -z "$(shortcuts)" ] || {
    echo "shortcut left: $(shortcuts)"
    left=1
  }
  ((left == 0)) && echo "nothing of result-report is left"
}

# The prefix's files, but the precompiled INF files (.pnf) that Wine writes
# into C:\windows\inf of its own accord when it first reads an INF file,
# as it may any time under load.
prefix_files() {
  (cd "$WINEPREFIX" && find ./drive_c ! -path './drive_c/windows/inf/*.pnf' | sort)
}

verify_msi() { osslsigncode verify -CAfile "$1" -in "$2"; }

# --- Packages lacking a part -----------------------------------------------------------

# patched NAME CLONE [--wxs] SCRIPT: CLONE's .msi made again from its .zip
# and build tree, as $scratch/patched-NAME/NAME.msi, by a copy of
# packaging/windows whose pack-msi (or, with --wxs, WiX source) sed's SCRIPT
# changes.
patched() {
  local name=$1 clone=$2 file=pack-msi
  shift 2
  if [ "$1" = --wxs ]; then
    file=result-report.wxs
    shift
  fi
  local dir=$scratch/patched-$name zip
  if ! { rm -rf "$dir" && cp -r "$clone/packaging/windows" "$dir" && sed -i "$1" "$dir/$file"; } ||
    cmp -s "$dir/$file" "$clone/packaging/windows/$file"; then
    setup_failed "could not patch $file for $name"
  fi
  zip=$(echo "$clone"/build/dist/windows/package/*.zip)
  (cd "$clone" && SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) \
    "$dir/pack-msi" build/dist/windows "$zip" "$dir/$name.msi") >"$dir.log" 2>&1 ||
    setup_failed "the patched pack-msi could not make $name: $(tail -n 1 "$dir.log")"
}
patched_msi() { echo "$scratch/patched-$1/$1.msi"; }

# ------------------------------------------------------------------------------------

for tool in wine wineserver winepath msiinfo osslsigncode; do
  command -v "$tool" >/dev/null ||
    setup_failed "no $tool: script/bootstrap windows-x86_64 signing"
done
commit=$(git -C "$source_dir" rev-parse --verify -q HEAD) ||
  setup_failed "$source_dir is no git checkout: this test releases its HEAD"
[ -z "$(git -C "$source_dir" status --porcelain)" ] ||
  echo "${0##*/}: releasing HEAD; the work tree's changes are not in it"
export RESULT_REPORT_PKCS12_PASSWORD=throwaway-$RANDOM$RANDOM
make_certificate release
make_certificate other

declare -A jobs_of
for name in signed unsigned again older; do
  clone "$scratch/clone-$name" release deb windows
done
version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$scratch/clone-older/CMakeLists.txt")
older=$(lower_version "$version") || setup_failed "no version before $version"
older_commit "$scratch/clone-older" "$older" || setup_failed "could not make the older commit"
release_clone signed "$scratch/clone-signed" --authenticode "$scratch/release.p12" &
jobs_of[signed]=$!
for name in unsigned again older; do
  release_clone "$name" "$scratch/clone-$name" &
  jobs_of[$name]=$!
done
for name in signed unsigned again older; do released "$name"; done
msi=$scratch/signed/result-report-$version-win64.msi
older_msi=$scratch/older/result-report-$older-win64.msi
zip=$scratch/signed/result-report-$version-win64.zip
if [ ! -f "$msi" ] || [ ! -f "$older_msi" ] || [ ! -f "$zip" ]; then
  setup_failed "the releases made no .msi and .zip: $(ls "$scratch/signed")"
fi
publisher=$(sed -n 's/^set(CPACK_PACKAGE_VENDOR "\(.*\)")$/\1/p' \
  "$scratch/clone-signed/build/dist/windows/CPackConfig.cmake")
[ -n "$publisher" ] || setup_failed "the windows tree's CPackConfig.cmake names no vendor"

# --- The package ---------------------------------------------------------------

check --show "osslsigncode verify accepts the .msi with the test certificate" \
  verify_msi "$scratch/release.crt" "$msi"
refused "osslsigncode verify, another certificate" verify_msi "$scratch/other.crt" "$msi"
refused "osslsigncode verify, the unsigned release's .msi" verify_msi "$scratch/release.crt" \
  "$scratch/unsigned/${msi##*/}"
check "two unsigned releases give the same .msi" cmp "$scratch/unsigned/${msi##*/}" \
  "$scratch/again/${msi##*/}"
# wixl's package as it wrote it, twice.
# shellcheck disable=SC2016 # $work is pack-msi's
as_wixl_wrote='s|^mv "$work/result-report.msi"|mv "$work/wixl.msi"|'
patched as-wixl-wrote "$scratch/clone-unsigned" "$as_wixl_wrote"
mv "$(patched_msi as-wixl-wrote)" "$scratch/as-wixl-wrote.msi"
patched as-wixl-wrote "$scratch/clone-unsigned" "$as_wixl_wrote"
refused "the same .msi twice, as wixl wrote it" cmp "$scratch/as-wixl-wrote.msi" \
  "$(patched_msi as-wixl-wrote)"

# --- Installed, upgraded, refused, removed, under Wine -------------------------------

mkdir -p "$HOME"
if ! { timeout 300 wineboot --init >"$scratch/wineboot.log" 2>&1 && restart_wine; }; then
  setup_failed "wineboot could not make the prefix: $(tail -n 1 "$scratch/wineboot.log")"
fi
prefix_files >"$scratch/files-before"
path_elements >"$scratch/path-before" || setup_failed "wine reg cannot read the PATH"

# First, while the PATH is as Wine made it: Wine's cmd stops its search at
# an empty folder of the PATH, and its msiexec leaves the separator of a
# folder it took out.
patched no-path "$scratch/clone-unsigned" '/\[~\];\[INSTALLDIR\]/d'
check "a package without the Environment row installs" install "$(patched_msi no-path)"
refused "the PATH names the folder once, without the Environment row" on_path_once
refused "cmd finds result-report, without the Environment row" runs_from_path
check "it is removed" uninstall "$(patched_msi no-path)"

check "msiexec /i installs the .msi" install "$msi"
check --show "Program Files\\result-report holds the .zip's files, its signed program too" \
  installed_files "$zip"
check --show "the system PATH names the folder once" on_path_once
check --show "a new cmd finds result-report by the PATH, and it runs" runs_from_path
check --show "the Start Menu shortcut starts the program" shortcut_to_program
check --show "one Add/Remove Programs entry: result-report $version by $publisher" \
  one_entry "$version"
check "msiexec /x removes it" uninstall "$msi"
check --show "nothing of it is left" nothing_left "$msi"

check "the older version installs" install "$older_msi"
check --show "the older version's entry" one_entry "$older"
check "this version installs over it" install "$msi"
check --show "one entry left, this version's" one_entry "$version"
refused "the older version's entry, over this one" one_entry "$older"
check "this version's files" installed_files "$zip"
check --show "the PATH names the folder once" on_path_once
check --show "the older version over this one is refused" downgrade_refused "$older_msi" "$msi"
check --show "this version's entry stays" one_entry "$version"
check "msiexec /x removes it" uninstall "$msi"
check --show "nothing of either is left" nothing_left "$msi"

# --- The same checks, on packages lacking their part ------------------------------------

unsigned_msi=$scratch/unsigned/${msi##*/}
check "the unsigned release's .msi installs" install "$unsigned_msi"
refused "the signed .zip's files, from the unsigned .msi" installed_files "$zip"
check "it is removed" uninstall "$unsigned_msi"

patched no-shortcut "$scratch/clone-unsigned" --wxs '/<Shortcut /,/\/>/d'
check "a package without the shortcut installs" install "$(patched_msi no-shortcut)"
refused "the shortcut, without one" shortcut_to_program
check "it is removed" uninstall "$(patched_msi no-shortcut)"

patched to-readme "$scratch/clone-unsigned" --wxs 's/Target="\[#Program\]"/Target="[INSTALLDIR]README.txt"/'
check "a package whose shortcut starts another file installs" install "$(patched_msi to-readme)"
refused "the shortcut starts the program, when it starts README.txt" shortcut_to_program
check "it is removed" uninstall "$(patched_msi to-readme)"

patched newer-alone "$scratch/clone-unsigned" --wxs '/<MajorUpgrade /d'
patched older-alone "$scratch/clone-older" --wxs '/<MajorUpgrade /d'
check "an older package without MajorUpgrade installs" install "$(patched_msi older-alone)"
check "and a newer one without it" install "$(patched_msi newer-alone)"
refused "one entry left, without MajorUpgrade" one_entry "$version"
refused "the older one over the newer refused, without MajorUpgrade" downgrade_refused \
  "$(patched_msi older-alone)" "$(patched_msi newer-alone)"
check "the newer is removed" uninstall "$(patched_msi newer-alone)"
check "the older is removed" uninstall "$(patched_msi older-alone)"

# Wine's msiexec takes the entry out on uninstall whether or not the row asks
# for it ("-"), as Windows does only when it does: here the action is missing.
# This leaves the PATH as it is.
patched kept-path "$scratch/clone-unsigned" 's/RemoveEnvironmentStrings 3300 //'
check "a package that keeps its PATH entry on uninstall installs" install "$(patched_msi kept-path)"
check "it is removed" uninstall "$(patched_msi kept-path)"
refused "nothing left, of a package that keeps its PATH entry" nothing_left "$(patched_msi kept-path)"

# Last, as it leaves its files in the prefix.
# shellcheck disable=SC2016 # $tables is pack-msi's
patched kept-files "$scratch/clone-unsigned" \
  '/RemoveEnvironmentStrings 3300/i sed -i "/^RemoveFiles\\t/d" "$tables/InstallExecuteSequence.idt"'
check "a package that keeps its files on uninstall installs" install "$(patched_msi kept-files)"
check "it is removed" uninstall "$(patched_msi kept-files)"
refused "nothing left, of a package that keeps its files" nothing_left "$(patched_msi kept-files)"

finish
