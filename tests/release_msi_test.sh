#!/usr/bin/env bash
# Checks the Windows Installer package script/release makes, as Wine's
# msiexec installs it, on the releases tests/release_stage.sh staged:
# `signed` (a throwaway certificate), `unsigned` and `unsigned-again`, and
# `newer`, one patch version higher. Each row is a ctest case of its own;
# those that install do so in a Wine prefix of the case's own:
#   - the signed .msi: osslsigncode verifies it against the certificate and
#     not against another; two unsigned releases give the same bytes;
#   - installed: the .zip's files, byte for byte (so the signed program), in
#     Program Files\result-report; that folder once in the system PATH, by
#     which a new `cmd /c result-report` finds the program, which writes the
#     report and ends on one key; a Start Menu shortcut to the program; an
#     Add/Remove Programs entry with its name, version and publisher;
#   - this version, then the newer one: one entry left, the newer's, with
#     its files and the folder once in PATH; this version again over it:
#     refused, as the package's launch condition says;
#   - uninstalled: no file, folder, shortcut, PATH entry or registry entry of
#     its own left.
# Each of those checks is also run on a package lacking what it checks (a
# patched pack-msi or WiX source, from the releases' build trees), and must
# fail there.
#   release_msi_test.sh SOURCE_DIR RELEASES ROW|--list
# RELEASES is the stage. The status is 1 if the row's check failed.
set -uo pipefail
(($# == 3)) || {
  echo "usage: ${0##*/} SOURCE_DIR RELEASES ROW|--list" >&2
  exit 2
}
# shellcheck disable=SC2034 # the lib's check, refused and finish count into it
failures=0
# shellcheck source=tests/release_test_lib.sh
source "$(dirname "$0")/release_test_lib.sh" || exit 1
select_row "$3"
scratch=$(mktemp -d /tmp/result-report-msi.XXXXXX) || exit 1

# A prefix of the test's own, with no display, no Mono or Gecko, and no menu
# entries written into the HOME of the test's own.
export WINEPREFIX=$scratch/prefix HOME=$scratch/home WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml,winewayland.drv,winex11.drv=;winemenubuilder.exe=d'

cleanup() {
  if [ -d "$WINEPREFIX" ]; then
    timeout 60 wineserver -k 2>/dev/null
    timeout 60 wineserver -w 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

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
# The writer that holds it open is ended after, not left to outlive the case.
runs_from_path() {
  local output status=0 writer input=$scratch/input
  restart_wine || return 1
  rm -f "$input" && mkfifo "$input" || return 1
  {
    printf x
    exec sleep 40
  } >"$input" &
  writer=$!
  output=$(timeout 30 wine cmd /c result-report <"$input") || status=$?
  kill "$writer" 2>/dev/null
  wait "$writer" 2>/dev/null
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

# nothing_left MSI...: no file, folder, shortcut, PATH entry or registry
# entry of the MSIs': the prefix's files are those it had before the first
# install (Windows Installer's own folder of cached packages aside, which
# must be empty), its PATH's folders those it had, and its registry names
# neither the program nor any MSI's product and upgrade codes.
nothing_left() {
  local code codes=(result-report) msi left=0
  for msi in "$@"; do
    codes+=("$(packed_code "$(property "$msi" ProductCode)")"
      "$(packed_code "$(property "$msi" UpgradeCode)")")
  done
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
  for code in "${codes[@]}"; do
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

# A new prefix, as Wine makes it, and what it holds before the first
# install, which nothing_left compares with.
make_prefix() {
  mkdir -p "$HOME" || setup_failed "cannot make $HOME"
  if ! { timeout 300 wineboot --init >"$scratch/wineboot.log" 2>&1 && restart_wine; }; then
    setup_failed "wineboot could not make the prefix: $(tail -n 1 "$scratch/wineboot.log")"
  fi
  prefix_files >"$scratch/files-before" || setup_failed "cannot list the prefix's files"
  path_elements >"$scratch/path-before" || setup_failed "wine reg cannot read the PATH"
}

# --- Packages lacking a part -----------------------------------------------------------

# patched NAME CLONE [--wxs] SCRIPT: CLONE's .msi made again from its .zip
# and a copy of its build tree, as $scratch/patched-NAME/NAME.msi, by a copy
# of packaging/windows whose pack-msi (or, with --wxs, WiX source) sed's
# SCRIPT changes. The copies, as pack-msi writes into the tree and the stage
# is read-only.
patched() {
  local name=$1 clone=$2 file=pack-msi
  shift 2
  if [ "$1" = --wxs ]; then
    file=result-report.wxs
    shift
  fi
  local dir=$scratch/patched-$name zip epoch
  if ! { rm -rf "$dir" && cp -r "$clone/packaging/windows" "$dir" && sed -i "$1" "$dir/$file"; } ||
    cmp -s "$dir/$file" "$clone/packaging/windows/$file"; then
    setup_failed "could not patch $file for $name"
  fi
  cp -r "$clone/build/dist/windows" "$dir/tree" || setup_failed "could not copy $clone's windows tree"
  zip=$(echo "$dir"/tree/package/*.zip)
  epoch=$(git -C "$clone" log -1 --format=%ct) || setup_failed "could not date $clone's commit"
  SOURCE_DATE_EPOCH=$epoch "$dir/pack-msi" "$clone/build/dist/facts" "$dir/tree" "$zip" \
    "$dir/$name.msi" >"$dir.log" 2>&1 ||
    setup_failed "the patched pack-msi could not make $name: $(tail -n 1 "$dir.log")"
}
patched_msi() { echo "$scratch/patched-$1/$1.msi"; }

# --- Rows ------------------------------------------------------------------------------

# wixl's package as it wrote it, twice: not the same bytes.
as_wixl_wrote() {
  # shellcheck disable=SC2016 # $work is pack-msi's
  local script='s|^mv "$work/result-report.msi"|mv "$work/wixl.msi"|'
  patched as-wixl-wrote "$unsigned_clone" "$script"
  mv "$(patched_msi as-wixl-wrote)" "$scratch/as-wixl-wrote.msi" ||
    setup_failed "could not keep the first package as wixl wrote it"
  patched as-wixl-wrote "$unsigned_clone" "$script"
  refused "the same .msi twice, as wixl wrote it" cmp "$scratch/as-wixl-wrote.msi" \
    "$(patched_msi as-wixl-wrote)"
}

# The signed .msi installed and removed, then this version upgraded to the
# newer one, this one refused over it, and the newer removed: in this order,
# in one prefix, each step on what the one before left.
install_upgrade_remove() {
  make_prefix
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

  check "this version installs" install "$msi"
  check --show "this version's entry" one_entry "$version"
  check "the newer version installs over it" install "$newer_msi"
  check --show "one entry left, the newer version's" one_entry "$newer_version"
  refused "this version's entry, under the newer one" one_entry "$version"
  check "the newer version's files" installed_files "$newer_zip"
  check --show "the PATH names the folder once" on_path_once
  check --show "this version over the newer one is refused" downgrade_refused "$msi" "$newer_msi"
  check --show "the newer version's entry stays" one_entry "$newer_version"
  check "msiexec /x removes it" uninstall "$newer_msi"
  check --show "nothing of either is left" nothing_left "$newer_msi" "$msi"
}

# While the PATH is as Wine made it: Wine's cmd stops its search at an empty
# folder of the PATH, and its msiexec leaves the separator of a folder it
# took out.
path_given_no_environment_row() {
  make_prefix
  patched no-path "$unsigned_clone" '/\[~\];\[INSTALLDIR\]/d'
  check "a package without the Environment row installs" install "$(patched_msi no-path)"
  refused "the PATH names the folder once, without the Environment row" on_path_once
  refused "cmd finds result-report, without the Environment row" runs_from_path
  check "it is removed" uninstall "$(patched_msi no-path)"
}

files_given_unsigned_msi() {
  make_prefix
  check "the unsigned release's .msi installs" install "$unsigned_msi"
  refused "the signed .zip's files, from the unsigned .msi" installed_files "$zip"
  check "it is removed" uninstall "$unsigned_msi"
}

shortcut_given_none() {
  make_prefix
  patched no-shortcut "$unsigned_clone" --wxs '/<Shortcut /,/\/>/d'
  check "a package without the shortcut installs" install "$(patched_msi no-shortcut)"
  refused "the shortcut, without one" shortcut_to_program
  check "it is removed" uninstall "$(patched_msi no-shortcut)"
}

shortcut_given_to_readme() {
  make_prefix
  patched to-readme "$unsigned_clone" --wxs 's/Target="\[#Program\]"/Target="[INSTALLDIR]README.txt"/'
  check "a package whose shortcut starts another file installs" install "$(patched_msi to-readme)"
  refused "the shortcut starts the program, when it starts README.txt" shortcut_to_program
  check "it is removed" uninstall "$(patched_msi to-readme)"
}

upgrade_given_no_major_upgrade() {
  make_prefix
  patched newer-alone "$newer_clone" --wxs '/<MajorUpgrade /d'
  patched older-alone "$unsigned_clone" --wxs '/<MajorUpgrade /d'
  check "an older package without MajorUpgrade installs" install "$(patched_msi older-alone)"
  check "and a newer one without it" install "$(patched_msi newer-alone)"
  refused "one entry left, without MajorUpgrade" one_entry "$newer_version"
  refused "the older one over the newer refused, without MajorUpgrade" downgrade_refused \
    "$(patched_msi older-alone)" "$(patched_msi newer-alone)"
  check "the newer is removed" uninstall "$(patched_msi newer-alone)"
  check "the older is removed" uninstall "$(patched_msi older-alone)"
}

# Wine's msiexec takes the entry out on uninstall whether or not the row asks
# for it ("-"), as Windows does only when it does: here the action is missing.
# This leaves the PATH as it is.
nothing_left_given_kept_path() {
  make_prefix
  patched kept-path "$unsigned_clone" 's/RemoveEnvironmentStrings 3300 //'
  check "a package that keeps its PATH entry on uninstall installs" install "$(patched_msi kept-path)"
  check "it is removed" uninstall "$(patched_msi kept-path)"
  refused "nothing left, of a package that keeps its PATH entry" nothing_left "$(patched_msi kept-path)"
}

nothing_left_given_kept_files() {
  make_prefix
  # shellcheck disable=SC2016 # $tables is pack-msi's
  patched kept-files "$unsigned_clone" \
    '/RemoveEnvironmentStrings 3300/i sed -i "/^RemoveFiles\\t/d" "$tables/InstallExecuteSequence.idt"'
  check "a package that keeps its files on uninstall installs" install "$(patched_msi kept-files)"
  check "it is removed" uninstall "$(patched_msi kept-files)"
  refused "nothing left, of a package that keeps its files" nothing_left "$(patched_msi kept-files)"
}

# ------------------------------------------------------------------------------------

for tool in wine wineserver winepath msiinfo osslsigncode; do
  command -v "$tool" >/dev/null ||
    setup_failed "no $tool: script/bootstrap windows-x86_64 signing"
done
use_stage "$2"
unsigned_clone=$releases/clone-unsigned newer_clone=$releases/clone-newer
newer_version=$(project_version "$newer_clone")
[ -n "$newer_version" ] || setup_failed "$newer_clone names no version"
msi=$releases/signed/result-report-$version-win64.msi
zip=$releases/signed/result-report-$version-win64.zip
unsigned_msi=$releases/unsigned/${msi##*/}
newer_msi=$releases/newer/result-report-$newer_version-win64.msi
newer_zip=$releases/newer/result-report-$newer_version-win64.zip
for file in "$msi" "$zip" "$unsigned_msi" "$releases/unsigned-again/${msi##*/}" "$newer_msi" \
  "$newer_zip"; do
  [ -f "$file" ] || setup_failed "the stage holds no ${file#"$releases"/}"
done
publisher=$(sed -n 's/^set(CPACK_PACKAGE_VENDOR "\(.*\)")$/\1/p' \
  "$releases/clone-signed/build/dist/windows/CPackConfig.cmake")
[ -n "$publisher" ] || setup_failed "the windows tree's CPackConfig.cmake names no vendor"

# --- The package ---------------------------------------------------------------

row msi-verifies check --show "osslsigncode verify accepts the .msi with the test certificate" \
  verify_msi "$keys/release.crt" "$msi"
row msi-refuses-other-certificate refused "osslsigncode verify, another certificate" \
  verify_msi "$keys/other.crt" "$msi"
row unsigned-msi-unverified refused "osslsigncode verify, the unsigned release's .msi" \
  verify_msi "$keys/release.crt" "$unsigned_msi"
row msi-reproducible check "two unsigned releases give the same .msi" cmp "$unsigned_msi" \
  "$releases/unsigned-again/${msi##*/}"
row msi-reproducible-given-wixl-package as_wixl_wrote

# --- Installed, upgraded, refused, removed, under Wine -------------------------------

row install-upgrade-remove install_upgrade_remove

# --- The same checks, on packages lacking their part ------------------------------------

row path-given-no-environment-row path_given_no_environment_row
row files-given-unsigned-msi files_given_unsigned_msi
row shortcut-given-none shortcut_given_none
row shortcut-given-to-readme shortcut_given_to_readme
row upgrade-given-no-major-upgrade upgrade_given_no_major_upgrade
row nothing-left-given-kept-path nothing_left_given_kept_path
row nothing-left-given-kept-files nothing_left_given_kept_files

finish
