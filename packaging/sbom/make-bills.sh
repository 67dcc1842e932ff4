#!/usr/bin/env bash
# Writes a release's bills of materials, OUT/result-report-VERSION.cdx.json
# (CycloneDX 1.6) and OUT/result-report-VERSION.spdx.json (SPDX 2.3), both
# JSON. They describe each file DOWNLOADS lists (sha256sum's lines, of files
# in OUT), whatever it is: its SHA-256, version and licence. Of a file that a
# build tree TREES/* made (its package/ holds one of that name), also what
# the linker took into the program, by the map it wrote, each part as the
# Debian package it came from, with version and licence; a .deb's
# dependencies; and the tools that built it, with their Debian versions.
#   make-bills.sh DOWNLOADS TREES OUT [--tool GLOB COMMAND]...
# --tool: COMMAND also made each download whose name matches GLOB.
#
# bash and jq (script/bootstrap bills): a fresh Debian has bash, and jq builds
# JSON from values without hand-quoting. Dated by SOURCE_DATE_EPOCH; the
# CycloneDX serial number and the SPDX namespace are hashes of the rest, so
# the same downloads built with the same packages give the same bytes.
set -euo pipefail
# A failure inside $(...) fails the step that wanted its output.
shopt -s inherit_errexit

here=$(cd "$(dirname "$0")" && pwd)
facts_file=$here/third-party.json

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

# --- Debian packages ---------------------------------------------------------

# owner FILE: the Debian package ("libc6-dev:amd64") that installed FILE, by
# its real path or, where /lib is /usr/lib's link, by the path dpkg knows.
owner() {
  local path candidates candidate
  path=$(realpath -e -- "$1") || return 1
  candidates=("$path")
  case $path in /usr/*) candidates+=("${path#/usr}") ;; esac
  for candidate in "${candidates[@]}"; do
    dpkg-query --search -- "$candidate" 2>/dev/null |
      awk -F': ' -v path="$candidate" '$2 == path && $1 !~ /^diversion/ { print $1; found = 1; exit }
        END { exit !found }' && return 0
  done
  return 1
}

# package_json PACKAGE: what dpkg says of an installed package, as JSON.
package_json() {
  local fields
  fields=$(dpkg-query --show --showformat='${Package}\t${Version}\t${Architecture}\t${source:Package}\t${source:Version}\t${Built-Using}' -- "$1") ||
    fail "dpkg-query knows no package $1"
  jq -n --arg fields "$fields" '$fields | split("\t") |
    {package: .[0], version: .[1], arch: .[2], source: .[3], source_version: .[4],
     built_using: (.[5] | [scan("([^ ,]+) \\(= ([^)]+)\\)") | {source: .[0], version: .[1]}])}'
}

# tool_json COMMAND: the package of a command (a name on PATH or a path).
tool_json() {
  local path package
  path=$(command -v -- "$1") || fail "no command $1, which made a download"
  package=$(owner "$path") || fail "$path is from no Debian package: a bill names Debian versions"
  package_json "$package" | jq --arg command "$(basename "$(realpath "$path")")" '. + {command: $command}'
}

# --- What a build tree made ----------------------------------------------------

# cache_value TREE NAME: NAME's value in TREE's CMake cache.
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# linked_files TREE: the libraries and objects of other packages that the
# linker put into TREE's program, one a line: PATH and how many of its
# members were taken (0 for an object, which is taken whole). The map names
# each member taken once, as ARCHIVE(MEMBER) at the start of a line, and
# each object in a LOAD line; its headings are in the linker's language.
linked_files() {
  local map=$1/result-report.map
  [ -f "$map" ] || fail "$1 has no linker's map result-report.map: built before the map was written?"
  awk '
    match($0, /^\/[^ (]*\.a\(/) { count[substr($0, 1, RLENGTH - 1)]++ }
    /^LOAD \/.*\.o(bj)?$/ { count[substr($0, 6)] += 0 }
    END { for (file in count) print file "\t" count[file] }' "$map" | sort
}

# embedded_json TREE: what TREE's program embeds, by Debian package, as a
# JSON array; each part named by the entry of third-party.json it is.
embedded_json() {
  local tree=$1 file members package
  {
    while IFS=$'\t' read -r file members; do
      package=$(owner "$file") ||
        fail "$tree links $file, which is from no Debian package: the bill cannot say what it is"
      jq -n --arg package "$package" --arg name "$(basename "$file")" --argjson members "$members" \
        '{package: $package, file: (if $members == 1 then "\($name) (1 member)"
          elif $members > 1 then "\($name) (\($members) members)" else $name end)}'
    done < <(linked_files "$tree")
  } | jq -s 'group_by(.package) | map({package: .[0].package, files: (map(.file) | sort)})' |
    jq -c '.[]' | while read -r part; do
    package_json "$(jq -r .package <<<"$part")" | jq --argjson part "$part" '. + {files: $part.files}'
  done | jq -s --slurpfile facts "$facts_file" '
    ($facts[0].embedded) as $entries
    | map(. as $p
      | ($entries | map(select(. as $e | $p.package | test("^(" + $e.packages + ")$"))) | first) as $e
      | if $e == null then error("\($p.package) is linked in, and third-party.json names no entry for it")
        else . end
      | (if ($p.source | test("^(" + $e.source + ")$")) then {source, version: .source_version}
         else ($p.built_using | map(select(.source | test("^(" + $e.source + ")$"))) | first) end) as $s
      | if $s == null then error("\($p.package): no source package of \($e.key)") else . end
      | {package, version, arch, files, entry: $e.key, source: $s.source,
         source_version: ($s.version // $s.source_version)})
    | sort_by(.package)'
}

# depends_json DOWNLOAD: a .deb's dependencies, each a package and version
# range, as a JSON array; each alternative a dependency of its own.
depends_json() {
  local depends arch
  depends=$(dpkg-deb --field "$1" Depends) || fail "dpkg-deb cannot read $1"
  arch=$(dpkg-deb --field "$1" Architecture)
  jq -n --arg depends "$depends" --arg arch "$arch" --slurpfile facts "$facts_file" '
    ($facts[0].embedded) as $entries
    | $depends | split(",") | map(split("|")[] | gsub("^ +| +$"; "") | select(. != "")
      | capture("^(?<package>[^ (]+)( \\((?<op>[<>=]+) (?<version>[^)]+)\\))?$")
      // error("a dependency dpkg-deb gives that this cannot read: \(.)")
      | . as $d
      | {package, arch: $arch, op: (.op // null), version: (.version // null),
         entry: ($entries | map(select(. as $e | $d.package | test("^(" + $e.packages + ")$")))
                | first | .key? // null)})
    | unique_by([.package, .op, .version])'
}

# setting FILE NAME: the value a CMake file of set() lines gives NAME.
setting() {
  sed -n "s/^set($2 \"\(.*\)\")\$/\1/p" "$1"
}

# tree_commands TREE: the commands TREE's build ran, one a line: the
# compiler, and the programs it runs to compile and assemble where it names
# them, the linker, the resource compiler, the strip of `cmake --install
# --strip`, groff, and CMake's own.
tree_commands() {
  local tree=$1 settings compiler program path variable value
  for settings in "$tree"/CMakeFiles/*/CMakeCXXCompiler.cmake; do
    compiler=$(setting "$settings" CMAKE_CXX_COMPILER)
    echo "$compiler"
    for program in cc1plus as; do
      path=$("$compiler" "-print-prog-name=$program")
      [[ $path != /* ]] || echo "$path"
    done
    setting "$settings" CMAKE_LINKER
  done
  for settings in "$tree"/CMakeFiles/*/CMakeRCCompiler.cmake; do
    [ ! -f "$settings" ] || setting "$settings" CMAKE_RC_COMPILER
  done
  grep -o 'COMMAND "[^"]*strip"' "$tree/cmake_install.cmake" | sed 's/^COMMAND "//; s/"$//' | sort -u
  for variable in CMAKE_MAKE_PROGRAM CMAKE_COMMAND CMAKE_CPACK_COMMAND GROFF_PROGRAM; do
    value=$(cache_value "$tree" "$variable")
    [ -z "$value" ] || [[ $value == *-NOTFOUND ]] || echo "$value"
  done
}

# tools_json TREE DOWNLOAD: the tools that made DOWNLOAD, as a JSON array:
# those of TREE's build, what script/pack, packaging/repack-reproducibly.sh
# and packaging/windows/pack-msi pack each kind of package with, git and
# gzip for the source tarball
# (script/release), and the --tool commands for it.
tools_json() {
  local tree=$1 name=$2 commands=() command i
  if [ -n "$tree" ]; then
    mapfile -t commands < <(tree_commands "$tree")
    case $name in
      *.deb)
        commands+=(dpkg-deb gzip)
        if grep -qx 'set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS "ON")' "$tree/CPackConfig.cmake"; then
          commands+=(dpkg-shlibdeps)
        else
          # The dependency on libc6 read from the program itself.
          commands+=("$(cache_value "$tree" CMAKE_READELF)")
        fi
        ;;
      *.tar.gz) commands+=(tar gzip) ;;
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
  for command in "${commands[@]}"; do
    tool_json "$command"
  done | jq -s 'group_by(.package)
    | map((.[0] | del(.command, .built_using)) + {commands: (map(.command) | unique)})'
}

# download_json NAME SHA256: all said of one download.
download_json() {
  local name=$1 sha256=$2 file=$out/$1 tree="" candidate embedded='[]' depends='[]' tools
  [ -f "$file" ] || fail "$name is listed but not in $out"
  [ "$(sha256sum <"$file" | cut -d' ' -f1)" = "$sha256" ] ||
    fail "$name: its SHA-256 is not the one listed in $downloads"
  for candidate in "$trees"/*/package/"$name"; do
    [ -f "$candidate" ] || continue
    [ -z "$tree" ] || fail "two build trees made $name"
    tree=${candidate%/package/*}
  done
  [ -z "$tree" ] || embedded=$(embedded_json "$tree")
  case $name in *.deb) depends=$(depends_json "$file") ;; esac
  tools=$(tools_json "$tree" "$name")
  jq -n --arg name "$name" --arg sha256 "$sha256" --argjson built "$([ -n "$tree" ] && echo true || echo false)" \
    --argjson embedded "$embedded" --argjson depends "$depends" --argjson tools "$tools" \
    --arg source_name "result-report-$version.tar.gz" '
    {file: $name, sha256: $sha256, built: $built, embedded: $embedded, depends: $depends,
     tools: $tools,
     purpose: (if $name == $source_name then "SOURCE"
               elif ($name | test("\\.(deb|rpm|msi)$")) then "INSTALL"
               elif ($name | test("\\.(tar\\.gz|tgz|tar\\.xz|zip)$")) then "ARCHIVE"
               else "FILE" end)}'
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

# render FILTER FACTS OUT: the bill FILTER makes of FACTS, then again with
# its identifier derived from the bytes made the first time. common.jq
# begins each program: jq's modules would not see the facts.
render() {
  local program draft digest facts=$2 output=$3
  program=$(cat "$here/common.jq" "$here/$1")
  draft=$(jq -n --slurpfile facts "$facts" --arg id "" --arg uuid "" "$program") ||
    fail "jq could not render $1"
  digest=$(printf '%s\n' "$draft" | sha256sum | cut -d' ' -f1)
  jq -n --slurpfile facts "$facts" --arg id "$digest" --arg uuid "$(uuid_from "$digest")" \
    "$program" >"$output.new" ||
    fail "jq could not render $1"
  mv "$output.new" "$output"
}

mapfile -t tree_caches < <(find "$trees" -mindepth 2 -maxdepth 2 -name CMakeCache.txt | sort)
((${#tree_caches[@]})) || fail "no build tree in $trees"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${tree_caches[@]}" | sort -u)
[[ $version =~ ^[0-9.]+$ ]] || fail "the build trees name no one project version: '$version'"
vendor=$(sed -n 's/^set(CPACK_PACKAGE_VENDOR "\(.*\)")$/\1/p' "$trees"/*/CPackConfig.cmake | sort -u)
description=$(sed -n 's/^CMAKE_PROJECT_DESCRIPTION:STATIC=//p' "${tree_caches[@]}" | sort -u)
[[ -n $vendor && $vendor != *$'\n'* ]] || fail "the build trees name no one vendor: '$vendor'"
top=$(cd "$here/../.." && pwd)
commit=$(git -C "$top" rev-parse HEAD)
copyright=$(grep -m 1 '^Copyright' "$top/LICENSE")
distro=$(. /etc/os-release && echo "${VERSION_CODENAME:-$ID}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
while read -r sha256 name; do
  name=${name#\*}
  download_json "$name" "$sha256"
done <"$downloads" >"$work/downloads.json"
[ -s "$work/downloads.json" ] || fail "$downloads lists no download"

# The LicenseRef- texts the bills quote, read where third-party.json says.
jq -n '{}' >"$work/texts.json"
while read -r ref text_file; do
  [ -r "$text_file" ] || fail "no $text_file, the text of $ref"
  jq --arg ref "$ref" --rawfile text "$text_file" '. + {($ref): $text}' "$work/texts.json" >"$work/texts.new"
  mv "$work/texts.new" "$work/texts.json"
done < <(jq -r '.licences | to_entries[] | select(.key | startswith("LicenseRef-"))
  | "\(.key) \(.value.text_file)"' "$facts_file")

jq -n --slurpfile downloads "$work/downloads.json" --slurpfile facts "$facts_file" \
  --slurpfile texts "$work/texts.json" --arg version "$version" --arg vendor "$vendor" \
  --arg description "$description" --arg commit "$commit" --arg copyright "$copyright" \
  --arg distro "$distro" --arg created "$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)" \
  --argjson generator "$({ tool_json jq && tool_json bash; } | jq -s 'map(del(.built_using))')" '
  {name: "result-report", version: $version, vendor: $vendor, description: $description,
   commit: $commit, copyright: $copyright, distro: $distro, created: $created,
   licence: $facts[0].project.licence, entries: $facts[0].embedded,
   licences: $facts[0].licences, texts: $texts[0], generator: $generator,
   downloads: ($downloads | sort_by(.file))}' >"$work/facts.json"

render cyclonedx.jq "$work/facts.json" "$out/result-report-$version.cdx.json"
render spdx.jq "$work/facts.json" "$out/result-report-$version.spdx.json"
