#!/usr/bin/env bash
# Writes a release's bills of materials, OUT/result-report-VERSION.cdx.json
# (CycloneDX 1.6) and OUT/result-report-VERSION.spdx.json (SPDX 2.3), both
# JSON. They describe each file DOWNLOADS lists (sha256sum's lines, of files
# in OUT), whatever it is: its SHA-256, version and licence. Of a file that a
# build tree TREES/* made (its package/ holds one of that name), also what
# the linker took into the program, by the map it wrote, each part as the
# Debian package it came from, with version and licence; a .deb's
# dependencies, each with the version of the shared library the linker took
# it for; and the tools that built it, with their Debian versions. The
# project's version, vendor, description and home page are the release's
# facts, TREES/facts/NAME (script/release writes them beside the trees).
#   make-bills.sh DOWNLOADS TREES OUT [--tool GLOB COMMAND]...
# --tool: COMMAND also made each download whose name matches GLOB.
#
# bash and jq (script/bootstrap bills): a fresh Debian has bash, and jq builds
# JSON from values without hand-quoting. Dated by SOURCE_DATE_EPOCH; the
# CycloneDX serial number and the SPDX namespace are hashes of the rest, so
# the same downloads built with the same packages give the same bytes.
#
# Each step runs once for all downloads: a dpkg-query reads the whole of
# dpkg's database, so one --search finds the package of every file linked
# in and every tool, and one --show says what dpkg knows of those; facts.jq
# makes both bills of what this gathers. Of several faults, the one said is
# the first in the order of the checks: each download's file, hash, build
# tree, map, what it embeds, its dependencies and tools; then the texts of
# the licences and the tools that make the bills.
set -euo pipefail
# A failure inside $(...) fails the step that wanted its output.
shopt -s inherit_errexit

here=$(cd "$(dirname "$0")" && pwd)
facts_file=$here/third-party.json
# For fact; its own fail below names this script, not the release.
# shellcheck source=packaging/step.sh
. "$here/../step.sh"

fail() {
  echo "make-bills: $*" >&2
  exit 1
}

(($# >= 3)) || fail "usage: make-bills.sh DOWNLOADS TREES OUT [--tool GLOB COMMAND]..."
downloads=$1 trees=$2 out=$3
shift 3
extra_tools=()
while (($#)); do
  if [ "$1" != --tool ] || (($# < 3)); then fail "unknown argument '$1'"; fi
  extra_tools+=("$2" "$3")
  shift 3
done
epoch=${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH must be set}
export LC_ALL=C

# --- What the downloads and build trees say ------------------------------------

# read_downloads LIST: names[] and sums[], a download and its SHA-256 from
# each line of LIST.
read_downloads() {
  local sha256 name
  [ -r "$1" ] || fail "cannot read $1"
  while read -r sha256 name; do
    names+=("${name#\*}") sums+=("$sha256")
  done <"$1"
}

# find_trees: tree_at[i], the build tree whose package/ holds download i
# ("" if none), and twice[i] if another does too.
find_trees() {
  local i candidate tree
  for i in "${!names[@]}"; do
    tree=""
    for candidate in "$trees"/*/package/"${names[i]}"; do
      [ -f "$candidate" ] || continue
      [ -z "$tree" ] || { twice[i]=1 && break; }
      tree=${candidate%/package/*}
    done
    tree_at[i]=$tree
  done
}

# hash_files FILE...: hash_of[FILE], its SHA-256; none for a file that
# cannot be read, which the checks then refuse.
hash_files() {
  local line file readable=()
  for file; do
    [ ! -r "$file" ] || readable+=("$file")
  done
  ((${#readable[@]})) || return 0
  sha256sum -z -- "${readable[@]}" >"$work/sha256" || fail "cannot hash ${readable[*]} into $work/sha256"
  while IFS= read -r -d '' line; do
    hash_of[${line:66}]=${line:0:64}
  done <"$work/sha256"
}

# read_maps TREE...: links_of[TREE], the libraries and objects of other
# packages that the linker put into TREE's program, one a line: PATH and
# how many of its members were taken (map-links.awk); and shared_of[TREE],
# the shared libraries it was linked against, by their sonames' files, one
# a line. A tree without a map has none.
read_maps() {
  local tree maps=() map path members
  for tree; do
    [ ! -f "$tree/result-report.map" ] || maps+=("$tree/result-report.map")
  done
  ((${#maps[@]})) || return 0
  awk -f "$here/map-links.awk" "${maps[@]}" | sort >"$work/links" ||
    fail "could not read the linkers' maps ${maps[*]}"
  while IFS=$'\t' read -r map path members; do
    if [ "$members" = shared ]; then
      shared_of[${map%/result-report.map}]+=$path$'\n'
    else
      links_of[${map%/result-report.map}]+=$path$'\t'$members$'\n'
    fi
  done <"$work/links"
}

# read_builds TREE...: what each TREE's build ran, as lines INDEX KIND
# VALUE in builds, INDEX the TREE's place among the arguments: its compiler
# and linker (each compiler before the linkers of its settings), resource
# compiler, cache entries that name programs, and whether dpkg-shlibdeps
# found its .deb's dependencies; and the strips of `cmake --install --strip`
# in strips, as lines INDEX STRIP, sorted and each once.
read_builds() {
  local i=0 tree files=() settings
  for tree; do
    files+=("tree=$i")
    i=$((i + 1))
    for settings in "$tree"/CMakeFiles/*/CMakeCXXCompiler.cmake "$tree"/CMakeFiles/*/CMakeRCCompiler.cmake \
      "$tree/cmake_install.cmake" "$tree/CMakeCache.txt" "$tree/CPackConfig.cmake"; do
      [ ! -f "$settings" ] || files+=("$settings")
    done
  done
  awk -v strips="$work/strips" '
    # Whether this line is set(NAME "VALUE"); VALUE then in value.
    function setting(name) {
      if ($0 !~ ("^set\\(" name " \".*\"\\)$")) return 0
      value = substr($0, length(name) + 7, length($0) - length(name) - 8)
      return 1
    }
    function flush(  i) {
      for (i = 1; i <= linkers; i++) print linker_tree "\tlinker\t" linker[i]
      linkers = 0
    }
    BEGIN { printf "" > strips }
    FNR == 1 { flush(); linker_tree = tree }
    FILENAME ~ /\/CMakeCXXCompiler\.cmake$/ {
      if (setting("CMAKE_CXX_COMPILER")) print tree "\tcompiler\t" value
      else if (setting("CMAKE_LINKER")) linker[++linkers] = value
      next
    }
    FILENAME ~ /\/CMakeRCCompiler\.cmake$/ { if (setting("CMAKE_RC_COMPILER")) print tree "\trc\t" value; next }
    FILENAME ~ /\/cmake_install\.cmake$/ {
      line = $0
      while (match(line, /COMMAND "[^"]*strip"/)) {
        print tree "\t" substr(line, RSTART + 9, RLENGTH - 10) > strips
        line = substr(line, RSTART + RLENGTH)
      }
      next
    }
    FILENAME ~ /\/CMakeCache\.txt$/ {
      name = substr($0, 1, index($0, ":") - 1)
      if (name ~ /^(CMAKE_MAKE_PROGRAM|CMAKE_COMMAND|CMAKE_CPACK_COMMAND|GROFF_PROGRAM|CMAKE_READELF)$/ &&
          match(substr($0, length(name) + 1), /^:[A-Z]*=/))
        print tree "\tcache\t" name "\t" substr($0, length(name) + RLENGTH + 1)
      next
    }
    $0 == "set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS \"ON\")" { print tree "\tshlibdeps\tON" }
    END { flush() }' "${files[@]}" >"$work/builds" || fail "could not read the build trees $*"
  sort -u -o "$work/strips" "$work/strips" || fail "could not sort the strips of the build trees"
}

# program_path COMPILER PROGRAM: where COMPILER runs PROGRAM from, as it
# says, into program_of.
program_path() {
  [ -z "${program_of[$1/$2]+set}" ] || return 0
  program_of[$1/$2]=$("$1" "-print-prog-name=$2") || fail "$1 cannot say which $2 it runs"
}

# tree_commands TREE...: commands_of[TREE], the commands TREE's build ran,
# one a line: the compiler, and the programs it runs to compile and
# assemble where it names them, the linker, the resource compiler, the
# strip of `cmake --install --strip`, and the make program, CMake's own and
# groff that its cache names; and cache_of[TREE/NAME] and shlibdeps_of[TREE]
# for the .deb's tools.
tree_commands() {
  local index kind value entry program variable all=("$@") tree
  (($#)) || return 0
  read_builds "$@"
  while IFS=$'\t' read -r index kind value entry; do
    tree=${all[index]}
    case $kind in
      compiler)
        commands_of[$tree]+=$value$'\n'
        for program in cc1plus as; do
          program_path "$value" "$program"
          [[ ${program_of[$value/$program]} != /* ]] || commands_of[$tree]+=${program_of[$value/$program]}$'\n'
        done
        ;;
      linker | rc) commands_of[$tree]+=$value$'\n' ;;
      cache) cache_of[$tree/$value]+=${cache_of[$tree/$value]+$'\n'}$entry ;;
      shlibdeps) shlibdeps_of[$tree]=1 ;;
    esac
  done <"$work/builds"
  while IFS=$'\t' read -r index value; do
    commands_of[${all[index]}]+=$value$'\n'
  done <"$work/strips"
  for tree; do
    for variable in CMAKE_MAKE_PROGRAM CMAKE_COMMAND CMAKE_CPACK_COMMAND GROFF_PROGRAM; do
      value=${cache_of[$tree/$variable]:-}
      [ -z "$value" ] || [[ $value == *-NOTFOUND ]] || commands_of[$tree]+=$value$'\n'
    done
  done
}

# download_commands NAME TREE: the commands that made download NAME, one a
# line: those of TREE's build, what script/pack, packaging/repack-reproducibly.sh,
# packaging/rpm/pack-rpm and packaging/windows/pack-msi pack each kind of
# package with (an .rpm from the tarball, which rpmbuild unpacks), git and
# gzip for the source tarball (script/release), and the --tool commands for
# it; into commands.
download_commands() {
  local name=$1 tree=$2 i
  commands=()
  if [ -n "$tree" ]; then
    if [ -n "${commands_of[$tree]:-}" ]; then mapfile -t commands <<<"${commands_of[$tree]%$'\n'}"; fi
    case $name in
      *.deb)
        commands+=(dpkg-deb gzip)
        if [ -n "${shlibdeps_of[$tree]:-}" ]; then
          commands+=(dpkg-shlibdeps)
        else
          # The dependency on libc6 read from the program itself.
          commands+=("${cache_of[$tree/CMAKE_READELF]:-}")
        fi
        ;;
      *.tar.gz) commands+=(tar gzip) ;;
      *.rpm) commands+=(tar gzip rpmbuild) ;;
      *.zip) commands+=(zip) ;;
      *.msi) commands+=(wixl msibuild msiinfo) ;;
    esac
  elif [ "$name" = "result-report-$version.tar.gz" ]; then
    commands+=(git gzip)
  fi
  for ((i = 0; i < ${#extra_tools[@]}; i += 2)); do
    # shellcheck disable=SC2053 # a glob, as the option says
    [[ $name == ${extra_tools[i]} ]] && commands+=("${extra_tools[i + 1]}")
  done
  return 0
}

# find_commands COMMAND...: path_of[COMMAND], the program it runs (a name on
# PATH or a path); "" for none.
find_commands() {
  local command paths=() i=0
  for command; do
    command -v -- "$command" || echo
  done >"$work/commands"
  mapfile -t paths <"$work/commands"
  for command; do
    path_of[$command]=${paths[i]}
    i=$((i + 1))
  done
}

# --- Debian packages ---------------------------------------------------------

# find_owners PATH...: owner_of[PATH], the Debian package ("libc6-dev:amd64")
# that installed PATH, by its real path or, where /lib is /usr/lib's link, by
# the path dpkg knows ("" for none); and name_of[PATH], the name of its real
# path. One dpkg-query --search for all: each reads all of dpkg's lists.
find_owners() {
  local real=() candidates=() i path line owners file
  local -A found=()
  (($#)) || return 0
  realpath -m -z -- "$@" >"$work/real" || fail "realpath cannot resolve $*"
  mapfile -t -d '' real <"$work/real"
  for i in "${!real[@]}"; do
    if [ -e "${real[i]}" ]; then
      candidates+=("${real[i]}")
      case ${real[i]} in /usr/*) candidates+=("${real[i]#/usr}") ;; esac
    fi
  done
  if ((${#candidates[@]})); then
    # 1: some path is no package's.
    dpkg-query --search -- "${candidates[@]}" >"$work/search" 2>"$work/search.log" ||
      (($? == 1)) || fail "dpkg-query --search failed: $(head -n 1 "$work/search.log")"
    while IFS= read -r line; do
      owners=${line%%: *} file=${line#*: }
      [[ $owners != diversion* && $file != *': '* && -z ${found[$file]+set} ]] || continue
      found[$file]=$owners
    done <"$work/search"
  fi
  i=0
  for path; do
    owner_of[$path]=""
    name_of[$path]=${real[i]##*/}
    if [ -e "${real[i]}" ]; then
      owner_of[$path]=${found[${real[i]}]:-}
      case ${real[i]} in /usr/*) owner_of[$path]=${owner_of[$path]:-${found[${real[i]#/usr}]:-}} ;; esac
    fi
    i=$((i + 1))
  done
}

# show_packages PACKAGE...: what dpkg says of each installed PACKAGE, as
# facts.jq's package records, in packages; none for a name it does not know.
show_packages() {
  local package names=()
  : >"$work/packages"
  for package; do
    # Only names dpkg-query takes; the others it knows no package of.
    [[ ! $package =~ ^[a-z0-9][a-z0-9+.-]*(:[a-z0-9-]+)?$ ]] || names+=("$package")
  done
  ((${#names[@]})) || return 0
  # 1: some package is not known.
  dpkg-query --show --showformat='package\t${binary:Package}\t${Package}\t${Version}\t${Architecture}\t${source:Package}\t${source:Version}\t${Built-Using}\n' \
    -- "${names[@]}" >"$work/packages" 2>"$work/show.log" ||
    (($? == 1)) || fail "dpkg-query --show failed: $(head -n 1 "$work/show.log")"
}

# read_debs FILE...: deb_of[FILE], a .deb's architecture and dependencies
# (\, newline and tab escaped) with a tab between; none if dpkg-deb cannot
# read it.
read_debs() {
  local file line field fields
  local -A value
  for file; do
    dpkg-deb --field "$file" Architecture Depends >"$work/fields" || continue
    value=([Architecture]="" [Depends]="")
    field=""
    while IFS= read -r line; do
      if [[ $line =~ ^([A-Za-z0-9-]+):\ ?(.*)$ ]]; then
        field=${BASH_REMATCH[1]}
        value[$field]=${BASH_REMATCH[2]}
      elif [ -n "$field" ]; then
        value[$field]+=$'\n'$line
      fi
    done <"$work/fields"
    fields=${value[Depends]//\\/\\\\}
    fields=${fields//$'\n'/\\n}
    deb_of[$file]=${value[Architecture]}$'\t'${fields//$'\t'/\\t}
  done
}

# same_as_linked TREE...: each package that holds what TREE's program
# embeds is at the version dpkg had when the program was linked, as
# record-linked.sh wrote it into TREE/result-report.linked; else the bills
# would name what was not linked, and the build must be made again.
same_as_linked() {
  local tree path owner record package linked
  local -A now=() at_link=()
  while IFS=$'\t' read -r _ package _ linked _; do
    now[$package]=$linked
  done <"$work/packages"
  for tree; do
    [ -n "${links_of[$tree]:-}" ] || continue
    record=$tree/result-report.linked
    [ -r "$record" ] ||
      fail "$tree has no $record of the Debian versions it linked: build it again"
    at_link=()
    while IFS=$'\t' read -r package linked; do
      at_link[$package]=$linked
    done <"$record"
    while IFS=$'\t' read -r path _; do
      owner=${owner_of[$path]:-}
      if [ -z "$owner" ] || [ -z "${now[$owner]+set}" ]; then continue; fi
      [ -n "${at_link[$owner]+set}" ] ||
        fail "$owner, linked into $tree, is not in its $record: build it again"
      [ "${at_link[$owner]}" = "${now[$owner]}" ] ||
        fail "$owner was ${at_link[$owner]} when $tree was linked, and is ${now[$owner]} now: build it again"
    done <<<"${links_of[$tree]%$'\n'}"
  done
}

# --- The records facts.jq reads --------------------------------------------------

refusal() {
  printf 'error\t%s\n' "$*"
}

# write_records: the records of the downloads, the texts and the generator,
# in the order of the checks, up to the first fault found here; and
# text_files, the arguments that give jq the texts.
write_records() {
  local i name file tree path members command ref text_file
  for i in "${!names[@]}"; do
    name=${names[i]} file=$out/${names[i]} tree=${tree_at[i]}
    printf 'download\t%s\t%s\t%s\n' "$name" "${sums[i]}" "$tree"
    [ -f "$file" ] || { refusal "$name is listed but not in $out" && return; }
    [ "${hash_of[$file]:-}" = "${sums[i]}" ] ||
      { refusal "$name: its SHA-256 is not the one listed in $downloads" && return; }
    [ -z "${twice[i]:-}" ] || { refusal "two build trees made $name" && return; }
    if [ -n "$tree" ]; then
      [ -f "$tree/result-report.map" ] ||
        { refusal "$tree has no linker's map result-report.map: built before the map was written?" && return; }
      if [ -n "${links_of[$tree]:-}" ]; then
        while IFS=$'\t' read -r path members; do
          printf 'link\t%s\t%s\t%s\n' "$path" "${owner_of[$path]:-}" "$members"
        done <<<"${links_of[$tree]%$'\n'}"
      fi
      if [ -n "${shared_of[$tree]:-}" ]; then
        while IFS= read -r path; do
          printf 'shared\t%s\t%s\n' "$path" "${owner_of[$path]:-}"
        done <<<"${shared_of[$tree]%$'\n'}"
      fi
    fi
    case $name in
      *.deb)
        [ -n "${deb_of[$file]+set}" ] || { refusal "dpkg-deb cannot read $file" && return; }
        printf 'deb\t%s\n' "${deb_of[$file]}"
        ;;
    esac
    download_commands "$name" "$tree"
    for command in "${commands[@]}"; do
      path=${path_of[$command]}
      [ -n "$path" ] || { refusal "no command $command, which made a download" && return; }
      printf 'tool\t%s\t%s\t%s\n' "$path" "${name_of[$path]}" "${owner_of[$path]:-}"
    done
  done
  echo end
  ((${#names[@]})) || { refusal "$downloads lists no download" && return; }
  # The LicenseRef- texts the bills quote, read where third-party.json says.
  i=0
  while read -r ref text_file; do
    [ -r "$text_file" ] || { refusal "no $text_file, the text of $ref" && return; }
    printf 'text\t%s\ttext_%s\n' "$ref" "$i"
    text_files+=(--rawfile "text_$i" "$text_file")
    i=$((i + 1))
  done <"$work/refs"
  for command in jq bash; do
    path=${path_of[$command]}
    [ -n "$path" ] || { refusal "no command $command, which made a download" && return; }
    printf 'generator\t%s\t%s\t%s\n' "$path" "${name_of[$path]}" "${owner_of[$path]:-}"
  done
}

# --- The bills ---------------------------------------------------------------

# uuid_from SHA256: a name-based (version 5) UUID of that hash, in the URL
# namespace: the same content, the same serial number.
uuid_from() {
  local namespace='6ba7b8119dad11d180b400c04fd430c8' bytes="" i hex
  for ((i = 0; i < 32; i += 2)); do bytes+="\\x${namespace:i:2}"; done
  hex=$({
    printf '%b' "$bytes"
    printf 'result-report:%s' "$1"
  } | sha1sum | cut -c1-32)
  printf '%s-%s-5%s-%x%s-%s\n' "${hex:0:8}" "${hex:8:4}" "${hex:13:3}" \
    $(((0x${hex:16:1} & 3) | 8)) "${hex:17:3}" "${hex:20:12}"
}

# render CDX_ID CDX_UUID SPDX_ID SPDX_UUID CDX SPDX: both bills of the
# records, each with its identifier, into the files CDX and SPDX. jq writes
# the CycloneDX bill first; its last line, and only that, is "}".
render() {
  local status=0
  jq -n -R --slurpfile third_party "$facts_file" --arg version "$version" --arg vendor "$vendor" \
    --arg description "$description" --arg homepage "$homepage" --arg commit "$commit" --arg copyright "$copyright" \
    --arg distro "$distro" --arg created "$created" --arg cdx_id "$1" --arg cdx_uuid "$2" \
    --arg spdx_id "$3" --arg spdx_uuid "$4" "${text_files[@]}" "$program" \
    <"$work/records" >"$work/bills" || status=$?
  # 1: facts.jq has said what is wrong.
  ((status != 1)) || exit 1
  ((status == 0)) || fail "jq could not render the bills"
  cdx=$5 spdx=$6 awk '{ print > (done ? ENVIRON["spdx"] : ENVIRON["cdx"]) } $0 == "}" { done = 1 }' \
    "$work/bills" || fail "awk could not write $5 and $6"
  [[ -s $5 && -s $6 ]] || fail "jq's bills could not be told apart"
}

version=$(fact "$trees/facts" version)
[[ $version =~ ^[0-9.]+$ ]] || fail "$trees/facts/version names no version: '$version'"
vendor=$(fact "$trees/facts" vendor)
description=$(fact "$trees/facts" description)
homepage=$(fact "$trees/facts" homepage)
[[ $homepage == https://* ]] || fail "$trees/facts/homepage names no https:// home page: '$homepage'"
[ -n "$vendor" ] || fail "$trees/facts/vendor names no vendor"
top=$(cd "$here/../.." && pwd)
commit=$(git -C "$top" rev-parse HEAD)
copyright=$(grep -m 1 '^Copyright' "$top/LICENSE")
distro=$(. /etc/os-release && echo "${VERSION_CODENAME:-$ID}")
created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ) || fail "SOURCE_DATE_EPOCH is no time: '$epoch'"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jq -r '.licences | to_entries[] | select(.key | startswith("LicenseRef-"))
  | "\(.key) \(.value.text_file)"' "$facts_file" >"$work/refs" || fail "jq cannot read $facts_file"

names=() sums=() tree_at=() twice=() text_files=() commands=()
declare -A hash_of=() links_of=() shared_of=() commands_of=() cache_of=() shlibdeps_of=() program_of=() \
  path_of=() owner_of=() name_of=() deb_of=()
read_downloads "$downloads"
find_trees
files=() built=() debs=()
for i in "${!names[@]}"; do
  [ ! -f "$out/${names[i]}" ] || files+=("$out/${names[i]}")
  [ -z "${tree_at[i]}" ] || [ -n "${commands_of[${tree_at[i]}]+set}" ] || {
    commands_of[${tree_at[i]}]="" && built+=("${tree_at[i]}")
  }
  case ${names[i]} in *.deb) [ ! -f "$out/${names[i]}" ] || debs+=("$out/${names[i]}") ;; esac
done
hash_files "${files[@]}"
read_maps "${built[@]}"
tree_commands "${built[@]}"
read_debs "${debs[@]}"

# Every command, and every file linked in, each once: the packages of all
# at once.
declare -A seen=()
all_commands=()
for command in jq bash; do seen[$command]=1 && all_commands+=("$command"); done
for i in "${!names[@]}"; do
  download_commands "${names[i]}" "${tree_at[i]}"
  for command in "${commands[@]}"; do
    [ -n "${seen[$command]:-}" ] || { seen[$command]=1 && all_commands+=("$command"); }
  done
done
find_commands "${all_commands[@]}"
seen=() paths=()
for command in "${all_commands[@]}"; do
  path=${path_of[$command]}
  [ -z "$path" ] || [ -n "${seen[$path]:-}" ] || { seen[$path]=1 && paths+=("$path"); }
done
for tree in "${built[@]}"; do
  while IFS=$'\t' read -r path _; do
    [ -z "$path" ] || [ -n "${seen[$path]:-}" ] || { seen[$path]=1 && paths+=("$path"); }
  done <<<"${links_of[$tree]:-}${shared_of[$tree]:-}"
done
find_owners "${paths[@]}"
seen=() owners=()
for path in "${paths[@]}"; do
  owner=${owner_of[$path]}
  [ -z "$owner" ] || [ -n "${seen[$owner]:-}" ] || { seen[$owner]=1 && owners+=("$owner"); }
done
show_packages "${owners[@]}"

same_as_linked "${built[@]}"

cp "$work/packages" "$work/records"
write_records >>"$work/records"

# facts.jq, then each bill's program, common.jq first, with its own $id and
# $uuid: jq's modules would not see the facts.
program=$(cat "$here/facts.jq")"
[facts] as \$facts
| (\$cdx_id as \$id | \$cdx_uuid as \$uuid | (
$(cat "$here/common.jq" "$here/cyclonedx.jq")
)),
  (\$spdx_id as \$id | \$spdx_uuid as \$uuid | (
$(cat "$here/common.jq" "$here/spdx.jq")
))"
# Made once without identifiers, the drafts, then with the hashes of those.
render "" "" "" "" "$work/draft.cdx.json" "$work/draft.spdx.json"
sha256sum -- "$work/draft.cdx.json" "$work/draft.spdx.json" >"$work/digests" ||
  fail "sha256sum cannot read the drafts"
{ read -r cdx_digest _ && read -r spdx_digest _; } <"$work/digests"
cdx_uuid=$(uuid_from "$cdx_digest")
spdx_uuid=$(uuid_from "$spdx_digest")
cdx=$out/result-report-$version.cdx.json spdx=$out/result-report-$version.spdx.json
render "$cdx_digest" "$cdx_uuid" "$spdx_digest" "$spdx_uuid" "$cdx.new" "$spdx.new"
mv "$cdx.new" "$cdx"
mv "$spdx.new" "$spdx"
