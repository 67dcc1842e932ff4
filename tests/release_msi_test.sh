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
#     its own left;
#   - the tables, by Windows Installer's rules, each named beside its check:
#     short|long names, GUIDs in capitals, the shortcut's component of its
#     own keyed on HKCU, a package code of each package's own, the program's
#     file version;
#   - installed into a folder of the administrator's choosing, spaces and
#     accents, upgraded: it stays there; installed as winget would with
#     --location, the manifest's switch substituted: it goes there.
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
# Wine reads the command line's and the file names' accents by the locale's
# character set.
export LC_ALL=C.UTF-8

# Wine keeps a folder for each prefix's server, named by the prefix's
# device and inode, in the runtime folder or, without one, in /tmp (in
# /tmp/wine-XXXXXX, itself named from the prefix, or /tmp/.wine-UID); the
# case's prefix goes, so its server's folder goes with it, once the server
# has ended, and the folder that held it if nothing else is left there.
remove_server_folders() {
  local folder
  for folder in "/run/user/$(id -u)/wine/$1" "/tmp/.wine-$(id -u)/$1" /tmp/wine-*/"$1"; do
    [ -d "$folder" ] || continue
    rm -rf "$folder"
    case $folder in /tmp/wine-*) rmdir "${folder%/*}" 2>/dev/null ;; esac
  done
  return 0
}
cleanup() {
  local server
  if [ -d "$WINEPREFIX" ]; then
    timeout 60 wineserver -k 2>/dev/null
    timeout 60 wineserver -w 2>/dev/null
    server=server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")") &&
      remove_server_folders "$server"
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

# msiexec ACTION MSI LOG [PROPERTY=VALUE...]: msiexec /i or /x of MSI,
# without a user interface, its verbose log in LOG.
msiexec() {
  local msi action=$1 log=$3
  msi=$(winepath -w "$2") || return 1
  shift 3
  timeout 120 wine msiexec "$action" "$msi" /qn /l*v "$(winepath -w "$log")" "$@"
}
install() { msiexec /i "$1" "$scratch/install.log" "${@:2}"; }
uninstall() { msiexec /x "$1" "$scratch/uninstall.log"; }

# The system PATH, as the registry holds it (reg writes in the OEM code
# page, 437).
system_path() {
  timeout 60 wine reg query "$environment_key" /v PATH | iconv -f CP437 -t UTF-8 | tr -d '\r' |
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

# installed_files ZIP [FOLDER]: FOLDER (a Unix path; the one in Program
# Files unless given) holds the files of ZIP's folder, and nothing else, byte
# for byte.
installed_files() {
  local unpacked=$scratch/unpacked-zip file top program_dir=${2:-$program_dir}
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

# on_path_once [FOLDER]: the system PATH names the folder (a Windows path,
# ending in \; the one in Program Files unless given) once.
on_path_once() {
  local count folder=${1:-$folder}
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

# --- The tables, by Windows Installer's rules -------------------------------------------

# rows MSI TABLE: TABLE's rows, tab-separated, without its three lines of
# names, types and keys.
rows() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4; }
package_code() { msiinfo suminfo "$1" | sed -n 's/^Revision number (UUID): //p'; }

# A short (8.3) name: one to eight characters, and an extension of one to
# three after one dot, none of them \ ? | > < : / * " + , ; = [ ] or a space.
# A long one: none of \ ? | > < : / * ".
short_name='^[^]\\?|<>:/*"+,;=[ .]{1,8}(\.[^]\\?|<>:/*"+,;=[ .]{1,3})?$'
is_short_name() { [[ $1 =~ $short_name ]]; }
is_long_name() { [[ -n $1 && $1 != *[\\?\|\<\>:/*\"]* ]]; }

# names_short_long MSI: ICE03, Windows Installer's Filename type: each name
# of a file (File.FileName), of a folder (Directory.DefaultDir, but "." and
# a root's source) and of a shortcut (Shortcut.Name) is a short name, or
# short|long, the short one an 8.3 name.
names_short_long() {
  local name short long status=0
  while IFS= read -r name; do
    if [[ $name == *'|'* ]]; then
      short=${name%%|*} long=${name#*|}
      if is_short_name "$short" && is_long_name "$long"; then
        echo "$name: short|long"
      else
        echo "$name: not short|long, its short part an 8.3 name"
        status=1
      fi
    elif is_short_name "$name"; then
      echo "$name: a short name"
    else
      echo "$name: a long name without its short one"
      status=1
    fi
  done < <({
    rows "$1" File | cut -f3
    rows "$1" Directory | awk -F'\t' '$2 != "" && $3 != "." { print $3 }'
    rows "$1" Shortcut | cut -f3
  })
  return "$status"
}

# guids_in_capitals MSI: Windows Installer's GUID type is in capitals, in
# braces: the product and upgrade codes (Property), each component's code,
# the Upgrade table's codes and the package code; and the UpgradeCode
# property is the one the Upgrade table finds older versions by.
guids_in_capitals() {
  local guid='^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$' code status=0 upgrade
  while IFS=$'\t' read -r what code; do
    if [[ $code =~ $guid ]]; then echo "$what $code"; else
      echo "$what $code: not a GUID in capitals"
      status=1
    fi
  done < <({
    rows "$1" Property | awk -F'\t' '$1 == "ProductCode" || $1 == "UpgradeCode" { print "Property " $1 "\t" $2 }'
    rows "$1" Component | awk -F'\t' '{ print "Component " $1 "\t" $2 }'
    rows "$1" Upgrade | awk -F'\t' '{ print "Upgrade " $7 "\t" $1 }'
    printf 'package code\t%s\n' "$(package_code "$1")"
  })
  upgrade=$(property "$1" UpgradeCode)
  while IFS= read -r code; do
    [ "$code" = "$upgrade" ] || {
      echo "the Upgrade table finds $code, the UpgradeCode property is $upgrade"
      status=1
    }
  done < <(rows "$1" Upgrade | cut -f1)
  return "$status"
}

# shortcut_component_of_its_own MSI: ICE43 and ICE57: a shortcut that is not
# advertised, in a user's folder, is in a component of its own, whose key
# path is a registry value of HKEY_CURRENT_USER (Registry.Root 1, the
# component's attribute msidbComponentAttributesRegistryKeyPath, 4).
shortcut_component_of_its_own() {
  local shortcut component status=0 attributes key_path root files
  while IFS=$'\t' read -r shortcut component; do
    files=$(rows "$1" File | awk -F'\t' -v c="$component" '$2 == c' | wc -l)
    IFS=$'\t' read -r attributes key_path < <(rows "$1" Component |
      awk -F'\t' -v c="$component" '$1 == c { print $4 "\t" $6 }')
    root=$(rows "$1" Registry | awk -F'\t' -v k="$key_path" '$1 == k { print $2 }')
    echo "shortcut $shortcut: component $component, $files files, attributes $attributes, key path $key_path (root ${root:-none})"
    ((files == 0)) || { echo "  its component holds files"; status=1; }
    (((attributes & 4) != 0)) || { echo "  its component is not keyed on the registry"; status=1; }
    [ "$root" = 1 ] || { echo "  its key path is no value of HKEY_CURRENT_USER"; status=1; }
  done < <(rows "$1" Shortcut | cut -f1,4)
  [ -n "$(rows "$1" Shortcut)" ]
  return "$status"
}

# codes_follow_bytes MSI...: Windows Installer's package codes: a package
# code names one package, byte for byte, so two packages differ in code if,
# and only if, they differ in bytes.
codes_follow_bytes() {
  local a b status=0 same_code same_bytes
  for a in "$@"; do echo "$(package_code "$a") ${a#"$releases"/}"; done
  for a in "$@"; do
    for b in "$@"; do
      [[ $a < $b ]] || continue
      same_code=0 same_bytes=0
      [ "$(package_code "$a")" != "$(package_code "$b")" ] || same_code=1
      ! cmp -s "$a" "$b" || same_bytes=1
      ((same_code == same_bytes)) || {
        echo "${a#"$releases"/} and ${b#"$releases"/}: $( ((same_bytes)) && echo same || echo different) bytes, $( ((same_code)) && echo the same || echo different) package codes"
        status=1
      }
    done
  done
  return "$status"
}

# resource_version EXE: the file version of EXE's VS_FIXEDFILEINFO, which
# follows its signature 0xFEEF04BD, as dotted MAJOR.MINOR.BUILD.REVISION.
resource_version() {
  perl -e 'local $/; my $b = <STDIN>; my $at = index($b, pack("V", 0xFEEF04BD));
    die "no VS_FIXEDFILEINFO\n" if $at < 0;
    my ($ms, $ls) = unpack("V V", substr($b, $at + 8, 8));
    printf "%d.%d.%d.%d\n", $ms >> 16, $ms & 0xffff, $ls >> 16, $ls & 0xffff' <"$1"
}

# program_versioned MSI ZIP: the File table gives the program (in ZIP) the
# version its version resource says, and a language (Windows Installer's
# File table, Version and Language: by the file versioning rules a file of
# no version loses to any versioned copy already there); and, as the
# MsiFileHash table is for unversioned files only, no hash of it.
program_versioned() {
  local unpacked=$scratch/versioned exe expected row
  rm -rf "$unpacked" && mkdir "$unpacked" && cmake -E chdir "$unpacked" cmake -E tar xf "$2" &&
    exe=$(find "$unpacked" -name result-report.exe) && [ -n "$exe" ] || return 1
  expected=$(resource_version "$exe") || return 1
  row=$(rows "$1" File | awk -F'\t' '$3 ~ /(^|\|)result-report\.exe$/')
  echo "the resource: $expected; the File table: $(cut -f3,5,6 <<<"$row")"
  [ "$(cut -f5 <<<"$row")" = "$expected" ] && [[ $(cut -f6 <<<"$row") =~ ^[0-9]+$ ]] || return 1
  ! rows "$1" MsiFileHash | cut -f1 | grep -qxF "$(cut -f1 <<<"$row")" || {
    echo "MsiFileHash hashes the versioned program"
    return 1
  }
}

# --- Packages lacking a part -----------------------------------------------------------

# patched NAME CLONE [--wxs] SCRIPT [CERTIFICATE]: CLONE's .msi made again
# from its .zip and a copy of its build tree, as $scratch/patched-NAME/NAME.msi,
# by a copy of packaging/windows whose pack-msi (or, with --wxs, WiX source)
# sed's SCRIPT changes (none, if SCRIPT is -), for signing with CERTIFICATE
# if given. The copies, as pack-msi writes into the tree and the stage is
# read-only.
patched() {
  local name=$1 clone=$2 file=pack-msi
  shift 2
  if [ "$1" = --wxs ]; then
    file=result-report.wxs
    shift
  fi
  local dir=$scratch/patched-$name zip epoch script=$1
  shift
  if ! { rm -rf "$dir" && cp -r "$clone/packaging/windows" "$dir"; } ||
    { [ "$script" != - ] && ! sed -i "$script" "$dir/$file"; } ||
    { [ "$script" != - ] && cmp -s "$dir/$file" "$clone/packaging/windows/$file"; }; then
    setup_failed "could not patch $file for $name"
  fi
  cp -r "$clone/build/dist/windows" "$dir/tree" || setup_failed "could not copy $clone's windows tree"
  zip=$(echo "$dir"/tree/package/*.zip)
  epoch=$(git -C "$clone" log -1 --format=%ct) || setup_failed "could not date $clone's commit"
  SOURCE_DATE_EPOCH=$epoch "$dir/pack-msi" "$clone/build/dist/facts" "$dir/tree" "$zip" \
    "$dir/$name.msi" "$@" >"$dir.log" 2>&1 ||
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

# table_fault NAME CHECK DESCRIPTION [--wxs] SCRIPT: the unsigned release's
# package made by a pack-msi or WiX source SCRIPT changes (patched) must fail
# CHECK, given it and the unsigned release's .zip.
table_fault() {
  local name=$1 check=$2 description=$3
  shift 3
  patched "$name" "$unsigned_clone" "$@"
  refused "$description" "$check" "$(patched_msi "$name")" "$releases/unsigned/${zip##*/}"
}

# The package for signing with the release's certificate, signed, and the
# same .zip's package unsigned: different bytes, different codes.
codes_given_signature() {
  patched for-signing "$unsigned_clone" "${1:--}" "$keys/release.crt"
  patched not-for-signing "$unsigned_clone" "${1:--}"
  if ! osslsigncode sign -pkcs12 "$keys/release.p12" -readpass "$keys/pkcs12-password" -h sha256 \
    -time "$epoch" -in "$(patched_msi for-signing)" -out "$scratch/signed.msi" >"$scratch/sign.log" 2>&1; then
    setup_failed "osslsigncode could not sign the package: $(tail -n 1 "$scratch/sign.log")"
  fi
  "${2:-check}" "the same .zip's package, signed and not: different codes" \
    codes_follow_bytes "$scratch/signed.msi" "$(patched_msi not-for-signing)"
}

# installed_in_chosen_folder FOLDER ZIP: the files of ZIP in FOLDER (a
# Windows path, ending in \), none in Program Files\result-report, and
# FOLDER once in the PATH.
installed_in_chosen_folder() {
  local unix
  unix=$(winepath -u "$1") || return 1
  installed_files "$2" "${unix%/}" && [ ! -e "$program_dir" ] && echo "none in $folder" &&
    on_path_once "$1"
}

# An administrator's folder, with spaces and accents, chosen at the first
# install (INSTALLDIR=), kept by the newer version's upgrade, which is
# given none; then removed, nothing left.
chosen_folder=$'C:\\Program Files\\Résultats du rapport'
chosen_folder_kept() {
  local older=${1:-$msi} newer=${2:-$newer_msi}
  make_prefix
  check "installed into $chosen_folder" msiexec_from_cmd "$older" "INSTALLDIR=\"$chosen_folder\""
  check --show "its files there, none in Program Files\\result-report" \
    installed_in_chosen_folder "$chosen_folder\\" "$zip"
  check "the newer version installs over it, given no folder" install "$newer"
  "${3:-check}" "the newer version's files in $chosen_folder, the folder chosen at first" \
    installed_in_chosen_folder "$chosen_folder\\" "$newer_zip"
  check "msiexec /x removes it" uninstall "$newer"
  check --show "nothing of either is left" nothing_left "$newer" "$older"
}

# winget_switch MANIFEST: the InstallLocation switch of the winget installer
# MANIFEST's .msi, unquoted as its single-quoted YAML scalar.
winget_switch() {
  awk '/^- / { msi = 0 } /^  InstallerType: .msi.$/ { msi = 1 }
    msi && /^    InstallLocation: / { sub(/^    InstallLocation: /, ""); print }' "$1" |
    sed "s/^'\(.*\)'$/\1/; s/''/'/g"
}

# installed_as_winget MANIFEST: the .msi run as winget install --location
# runs it: its switch, with <INSTALLPATH> the folder given, or winget's own
# for an .msi, TARGETDIR=, if the manifest gives none, on msiexec's command
# line, from a batch file, which cmd reads in the OEM code page, 437.
winget_folder=$'C:\\Outils été choisis'
installed_as_winget() {
  local switch
  switch=$(winget_switch "$1") || return 1
  echo "switch: ${switch:-none, so winget gives its own}"
  switch=${switch:-TARGETDIR=\"<INSTALLPATH>\"}
  msiexec_from_cmd "$msi" "${switch//<INSTALLPATH>/$winget_folder}"
}

# msiexec_from_cmd MSI SWITCHES: MSI installed quietly with SWITCHES, as
# typed at cmd, from a batch file, which cmd reads in the OEM code page,
# 437: so an administrator gives a folder of letters not ASCII, which Wine
# 10's msiexec does not take as a Unix program's argument.
msiexec_from_cmd() {
  local batch=$scratch/msiexec.bat
  printf '@msiexec.exe /i "%s" /quiet /norestart %s /l*v "%s"\r\n' "$(winepath -w "$1")" \
    "$2" "$(winepath -w "$scratch/install.log")" | iconv -f UTF-8 -t CP437 >"$batch" || return 1
  timeout 120 wine cmd /c "$(winepath -w "$batch")"
}

# winget_location MANIFEST [refused]: installed as winget would, into a
# folder given, it goes there; then removed, nothing left.
winget_location() {
  make_prefix
  check --show "installed as winget install --location '$winget_folder' runs it" \
    installed_as_winget "$1"
  "${2:-check}" "its files in $winget_folder" installed_in_chosen_folder "$winget_folder\\" "$zip"
  check "msiexec /x removes it" uninstall "$msi"
  check --show "nothing of it is left" nothing_left "$msi"
}
winget_location_given_no_switch() {
  local manifest=$scratch/no-switch.installer.yaml
  sed '/^  InstallerSwitches:/,/^    InstallLocation:/d' "$(echo "$releases"/signed/winget/*.installer.yaml)" \
    >"$manifest" || setup_failed "cannot copy the installer manifest"
  ! grep -q InstallLocation "$manifest" || setup_failed "could not take the switch out of the manifest"
  winget_location "$manifest" refused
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

# --- The tables, by Windows Installer's rules, and a package broken in each way -------

row names-short-long check --show "ICE03: each file, folder and shortcut name short|long (Filename type)" \
  names_short_long "$msi"
# shellcheck disable=SC2016 # $tables is pack-msi's
row names-short-long-given-long-only table_fault long-only names_short_long "ICE03, a package of long names only" \
  '/^if ! { short_names "$tables\/File.idt"/,/^fi$/d'
row guids-in-capitals check --show "GUID type: every code in capitals, the UpgradeCode property the Upgrade table's" \
  guids_in_capitals "$msi"
# shellcheck disable=SC2016 # $tables is pack-msi's
row guids-in-capitals-given-small-upgrade-code table_fault small-upgrade-code guids_in_capitals \
  "GUID type, an UpgradeCode property in small letters" \
  '/^sorted_rows() {/i sed -i "s/^\\(UpgradeCode\\t\\)\\(.*\\)/\\1\\L\\2/" "$tables/Property.idt"'
row shortcut-component-of-its-own check --show "ICE43, ICE57: the shortcut in a component of its own, keyed on HKCU" \
  shortcut_component_of_its_own "$msi"
row shortcut-component-given-hklm-key table_fault hklm-key shortcut_component_of_its_own \
  "ICE43, a shortcut keyed on HKLM" --wxs '/Name="StartMenuShortcut"/s/Root="HKCU"/Root="HKLM"/'
row shortcut-component-given-programs table_fault in-program shortcut_component_of_its_own \
  "ICE43, ICE57, the shortcut in the program's component" --wxs \
  '/<Component Id="StartMenuShortcut"/,/<\/Component>/d; /<ComponentRef Id="StartMenuShortcut"/d; s|<File Id="Program" |<Shortcut Id="StartMenuShortcut" Directory="ProgramMenuFolder" Name="result-report" Target="[#Program]" WorkingDirectory="INSTALLDIR" /><File Id="Program" |'
row package-codes-follow-bytes check --show "Package codes: the staged .msis differ in code where, and only where, they differ in bytes" \
  codes_follow_bytes "$msi" "$unsigned_msi" "$releases/unsigned-again/${msi##*/}" \
  "$releases/signed-again/${msi##*/}" "$releases/timestamped/${msi##*/}" "$newer_msi"
# shellcheck disable=SC2016 # $content and $version are pack-msi's
row package-codes-given-version-alone codes_given_signature 's/"package ${content%% \*}"/"package $version"/' refused
row package-codes-given-signature codes_given_signature
row package-codes-given-signature-ignored codes_given_signature 's/^  signer="signed by .*/  signer=unsigned/' refused
row program-versioned check --show "File table: the program's version, its resource's, and no hash of it" \
  program_versioned "$msi" "$zip"
# shellcheck disable=SC2016 # $5 and $6 are pack-msi's awk's
row program-versioned-given-no-version table_fault no-version program_versioned \
  "File table, the program of no version" 's/\$5 = version; \$6 = language//'
row program-versioned-given-hash table_fault hashed program_versioned \
  "MsiFileHash, the versioned program hashed" 's|^  sed -i .*MsiFileHash.idt"; }|  true; }|'

# --- Into a folder chosen, by an administrator and by winget, under Wine ----------------

row chosen-folder-kept chosen_folder_kept
chosen_folder_forgotten() {
  patched forgets "$newer_clone" --wxs '/<Custom Action="RememberedInstallDir"/d'
  chosen_folder_kept "$msi" "$(patched_msi forgets)" refused
}
row chosen-folder-given-forgotten chosen_folder_forgotten
row winget-location winget_location "$(echo "$releases"/signed/winget/*.installer.yaml)"
row winget-location-given-no-switch winget_location_given_no_switch

finish
