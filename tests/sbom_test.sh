#!/usr/bin/env bash
# shellcheck disable=SC2016 # $name in single quotes is jq's, not the shell's
# Checks the bills of materials script/release writes, through the tools
# that read them, in the stage's release `signed` (tests/release_stage.sh):
# every build, signed with the throwaway OpenPGP key and Authenticode
# certificate. Its rows check
#   - the CycloneDX bill by the 1.6 schema, with the strict validator of
#     @cyclonedx/cyclonedx-library (npm), and the SPDX bill by the SPDX 2.3
#     format's structural rules (tests/sbom/spdx-structure.js);
#   - every licence of both: expressions spdx-expression-parse parses, of
#     current identifiers;
#   - both: they describe each file SHA256SUMS lists but themselves, with the
#     SHA-256 of SHA256SUMS and of the file; every Debian version they name is
#     dpkg-query's; what each program embeds (the .zip's and the .msi's, which
#     installs it) is the packages its linker's map names, and the notices'
#     packages, versions and licences; the .debs' dependencies are their
#     control files'; they are dated by the commit; CycloneDX's references
#     resolve;
#   - the rules of the formats and of what they describe, each a row with its
#     source beside it: an .rpm embeds what its tarball's program does, under
#     its License tag's expression; every download's dependencies, empty only
#     where there are none; package URLs canonical; the bill's author and
#     supplier; the subject's dependencies; each .deb's libc6 range and the
#     version linked against;
#   - SHA256SUMS lists both and its signature verifies; the .zip they describe
#     is the signed one; made again elsewhere, they are the same bytes; a
#     Debian package changed since the link stops the release's bills;
#   - then each of those checks refuses a bill with the fault it looks for,
#     and the SPDX rules each a document that breaks it (the fault rows).
#   sbom_test.sh SOURCE_DIR RELEASES TOOLS_DIR CASE
# TOOLS_DIR is where the fixture release.sbom-tools (tests/npm_tools.sh)
# installed tests/sbom/package.json's validators; CASE is a row's name, or
# --list. The status is 1 if a check of the row failed.
set -uo pipefail
(($# == 4)) || {
  echo "usage: ${0##*/} SOURCE_DIR RELEASES TOOLS_DIR CASE" >&2
  exit 2
}
source_dir=$1 tools_dir=$3
here=$(cd "$(dirname "$0")" && pwd)
failures=0
# shellcheck source=tests/release_test_lib.sh
source "$here/release_test_lib.sh" || exit 1
select_row "$4"

scratch=""
cleanup() {
  [ -n "$scratch" ] || return 0
  stop_gpg_agents "$scratch"
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- Reading the bills, either format -------------------------------------------

format_of() {
  if jq -e '.bomFormat == "CycloneDX"' "$1" >/dev/null 2>&1; then echo cdx; else echo spdx; fi
}

# described BILL: "SHA256  FILE" of each download it describes, sorted.
described() {
  case $(format_of "$1") in
    cdx) jq -r '.components[] | select(.hashes) | "\(.hashes[] | select(.alg == "SHA-256")
      | .content)  \(.name)"' "$1" ;;
    spdx) jq -r '.packages[] | select(.packageFileName) | "\(.checksums[] | select(.algorithm ==
      "SHA256") | .checksumValue)  \(.packageFileName)"' "$1" ;;
  esac | sort -k 2
}

# debian_packages BILL: each Debian binary package it names with a version,
# one a line: NAME ARCH VERSION (its package URL's) VERSION (its own field)
# SOURCE SOURCE_VERSION (empty where the bill names none).
debian_packages() {
  case $(format_of "$1") in
    cdx) jq -r '.. | objects | select((.purl? // "") | test("^pkg:deb/[^?]*@"))
      | select(.purl | test("arch=source") | not)
      | [.purl, .version, (.pedigree.ancestors[0] | .name, .version) // ""] | @tsv' "$1" ;;
    spdx) jq -r '.packages[] | . as $p | .externalRefs[]? | select(.referenceType == "purl")
      | select(.referenceLocator | test("^pkg:deb/[^?]*@"))
      | [.referenceLocator, $p.versionInfo,
         ($p.sourceInfo // "" | capture("source package (?<s>[^ ]+) (?<v>.+)$") | .s, .v) // ""]
      | @tsv' "$1" ;;
  esac | while IFS=$'\t' read -r purl version source source_version; do
    local name=${purl#pkg:deb/*/} arch=${purl##*arch=}
    name=${name%%@*} arch=${arch%%&*}
    local purl_version=${purl#*@}
    purl_version=${purl_version%%\?*}
    # Both percent-encoded in the package URL.
    printf '%b\t%s\t%b\t%s\t%s\t%s\n' "${name//%/\\x}" "$arch" "${purl_version//%/\\x}" \
      "$version" "$source" "$source_version"
  done | sort -u
}

# embedded BILL: what it says each download embeds, one a line: DOWNLOAD
# PACKAGE VERSION LICENCE.
embedded() {
  case $(format_of "$1") in
    cdx) jq -r '.components[] | select(.hashes) | .name as $d | .components[]?
      | [$d, .name, .version, (.licenses[0] | .license.id // .expression)] | @tsv' "$1" ;;
    spdx) jq -r '(.packages | map({key: .SPDXID, value: .}) | from_entries) as $by_id
      | .relationships[] | select(.relationshipType == "STATIC_LINK")
      | [$by_id[.spdxElementId].packageFileName, $by_id[.relatedSpdxElement].name,
         $by_id[.relatedSpdxElement].versionInfo, $by_id[.relatedSpdxElement].licenseDeclared]
      | @tsv' "$1" ;;
  esac | sort
}

# dependencies BILL: DOWNLOAD and each dependency as its control file says it.
dependencies() {
  case $(format_of "$1") in
    cdx) jq -r '(.components | map(select(.scope == "required")
        | {key: ."bom-ref", value: (.properties[] | select(.name == "result-report:depends") | .value)})
        | from_entries) as $depends
      | .dependencies[] | .ref as $ref | .dependsOn[] | select($depends[.]) | "\($ref)\t\($depends[.])"' "$1" ;;
    spdx) jq -r '(.packages | map({key: .SPDXID, value: .packageFileName}) | from_entries) as $file
      | .relationships[] | select(.relationshipType == "DEPENDS_ON")
      | "\($file[.spdxElementId])\t\(.comment | sub("^Depends: "; ""))"' "$1" ;;
  esac | sort
}

created() {
  case $(format_of "$1") in
    cdx) jq -r .metadata.timestamp "$1" ;;
    spdx) jq -r .creationInfo.created "$1" ;;
  esac
}

# --- The checks, each of one bill ------------------------------------------------

schema_valid() { node "$here/sbom/cyclonedx-schema.js" "$1"; }
structure_valid() { node "$here/sbom/spdx-structure.js" "$1"; }
licences_valid() { node "$here/sbom/licences.js" "$1"; }

# The downloads SHA256SUMS lists, less the bills themselves.
listed_downloads() {
  grep -Ev '  result-report-[0-9.]+\.(cdx|spdx)\.json$' "$dist/SHA256SUMS" | sort -k 2
}

downloads_listed() {
  local missing extra
  missing=$(comm -23 <(listed_downloads | awk '{ print $2 }') <(described "$1" | awk '{ print $2 }'))
  extra=$(comm -13 <(listed_downloads | awk '{ print $2 }') <(described "$1" | awk '{ print $2 }'))
  [ -z "$missing$extra" ] && return
  echo "SHA256SUMS lists, the bill does not describe: ${missing:-nothing}"
  echo "the bill describes, SHA256SUMS does not list: ${extra:-nothing}"
  return 1
}

hashes_match() {
  local sha256 name status=0 actual
  while read -r sha256 name; do
    actual=$(sha256sum <"$dist/$name" | cut -d' ' -f1)
    grep -qx "$sha256  $name" "$dist/SHA256SUMS" ||
      { echo "$name: the bill's SHA-256 $sha256 differs from SHA256SUMS'"; status=1; }
    [ "$actual" = "$sha256" ] ||
      { echo "$name: the bill's SHA-256 $sha256 differs from the file's, $actual"; status=1; }
  done < <(described "$1")
  [ "$(described "$1" | wc -l)" -gt 0 ] || { echo "the bill describes no download"; status=1; }
  return $status
}

# Every version, and source version, is what dpkg says of the package here.
versions_match() {
  local name arch purl_version version source source_version query installed status=0 count=0
  while IFS=$'\t' read -r name arch purl_version version source source_version; do
    count=$((count + 1))
    query=$name
    [ "$arch" = all ] || query=$name:$arch
    installed=$(dpkg-query --show --showformat='${Version}\t${source:Package} ${source:Version}\t${Built-Using}' "$query" 2>/dev/null) ||
      { echo "$query: not installed here"; status=1; continue; }
    if [ "$version" != "$purl_version" ] || [ "$version" != "${installed%%$'\t'*}" ]; then
      echo "$query: the bill says $version (package URL $purl_version), dpkg-query says ${installed%%$'\t'*}"
      status=1
    fi
    if [ -n "$source" ] && ! grep -qF -e "	$source $source_version	" -e "$source (= $source_version)" <<<"	$installed	"; then
      echo "$query: the bill says source $source $source_version, dpkg-query says ${installed#*$'\t'}"
      status=1
    fi
  done < <(debian_packages "$1")
  ((count > 0)) || { echo "the bill names no Debian package"; status=1; }
  echo "$count Debian packages, each dpkg-query's version"
  return $status
}

# CycloneDX: every bom-ref unique, every reference to one resolves.
references_resolve() {
  jq -r '[.. | objects | ."bom-ref"? // empty] as $refs
    | ($refs | group_by(.) | map(select(length > 1) | "bom-ref \(.[0]) is not unique")[]),
      ([.dependencies[] | .ref, .dependsOn[]?]
       + [.formulation[]?.workflows[]? | .resourceReferences[]?.ref, .outputs[]?.resource.ref?]
       | map(select(. != null)) | unique[] | select(. as $r | $refs | index([$r]) | not)
       | "\(.) is referred to but no bom-ref")' "$1" >"$scratch/references.log"
  [ ! -s "$scratch/references.log" ] && echo "every reference resolves" && return
  cat "$scratch/references.log"
  return 1
}

# The packages each program's linker's map names, from the build trees: of
# each tree, the packages of the files its map names, asked of dpkg-query at
# once, then those of each download it made.
linked_packages() {
  local tree name file packages
  for tree in "$clone"/build/dist/*/; do
    packages=""
    for file in "$tree"package/*; do
      [ -f "$dist/${file##*/}" ] || continue
      name=${file##*/}
      if [ -z "$packages" ]; then
        packages=$(awk 'match($0, /^\/[^ (]*\.a\(/) { print substr($0, 1, RLENGTH - 1) }
          /^LOAD \/.*\.o(bj)?$/ { print substr($0, 6) }' "${tree}result-report.map" | sort -u |
          while read -r file; do realpath "$file"; done | xargs -r -d '\n' dpkg-query --search |
          sed 's/:.*//' | sort -u)
      fi
      [ -z "$packages" ] || awk -v name="$name" '{ print name "\t" $0 }' <<<"$packages"
    done
  done | sort -u
}

embeds_linked() {
  local expected actual status=0
  expected=$(linked_packages)
  actual=$(embedded "$1" | cut -f 1,2 | sort -u)
  [ -n "$expected" ] || { echo "no linker's map names a package"; return 1; }
  diff <(echo "$expected") <(echo "$actual") >"$scratch/embedded.diff" ||
    { echo "the linker's maps (<) and the bill (>) differ:"; cat "$scratch/embedded.diff"; status=1; }
  awk '{ print "linked: " $0 }' <<<"$expected"
  local package
  expected=$(for package in "$dist"/*.deb; do
    dpkg-deb --field "$package" Depends | tr ',' '\n' | sed 's/^ *//' | sed "s|^|${package##*/}\t|"
  done | sort)
  [ "$expected" = "$(dependencies "$1")" ] ||
    { echo "the .debs depend on:"; echo "$expected"; echo "the bill says:"; dependencies "$1"; status=1; }
  return $status
}

# notices_of ARCHIVE: the THIRD-PARTY-NOTICES inside it, on one line.
notices_of() {
  local unpacked=$scratch/unpacked/${1##*/}
  rm -rf "$unpacked" && mkdir -p "$unpacked" && cmake -E chdir "$unpacked" cmake -E tar xf "$1" &&
    find "$unpacked" -name 'THIRD-PARTY-NOTICES*' -exec cat {} + | tr -d '\r' | tr -s ' \n' '  '
}

# Each archive's notices name the packages, versions and licences its bill
# says it embeds.
notices_agree() {
  local archive name said status=0 count=0
  for archive in "$dist"/*.tar.gz "$dist"/*.zip; do
    name=${archive##*/}
    said=$(notices_of "$archive" |
      grep -oE "Debian's package [^ ]+ [^ ,]+,|\(SPDX: [^)]+\)" |
      sed -E "s/^Debian's package ([^ ]+) ([^ ,]+),$/\1\t\2/; s/^\(SPDX: (.*)\)$/\1/" |
      paste - - | sed "s|^|$name\t|" | sort)
    [ -n "$said" ] || continue
    count=$((count + 1))
    if [ "$said" != "$(embedded "$1" | grep "^$name	")" ]; then
      echo "$name: its notices say:"
      echo "$said"
      echo "its bill says:"
      embedded "$1" | grep "^$name	"
      status=1
    fi
  done
  ((count > 0)) || { echo "no archive has notices"; status=1; }
  echo "$count archives' notices agree"
  return $status
}

dated_by_commit() {
  local expected
  expected=$(date -u -d "@$(git -C "$clone" log -1 --format=%ct)" +%Y-%m-%dT%H:%M:%SZ)
  [ "$(created "$1")" = "$expected" ] && echo "dated $expected" && return
  echo "dated $(created "$1"), not $expected, the commit's date"
  return 1
}

# --- The rules of the formats, and of what the bills describe ---------------------

# rpm_tarballs: each .rpm and the tarball whose program it installs, one a
# line, by the SHA-256 of /usr/bin/result-report in the rpm's header and of
# the tarball's bin/result-report.
rpm_tarballs() {
  local file digest
  local -A tarball_of=()
  for file in "$dist"/result-report-*-linux-*.tar.gz; do
    digest=$(tar -xOzf "$file" --wildcards '*/bin/result-report' | sha256sum | cut -d' ' -f1) || return 1
    tarball_of[$digest]=${file##*/}
  done
  for file in "$dist"/*.rpm; do
    digest=$(rpm -qp --nosignature --qf '[%{FILEDIGESTS} %{FILENAMES}\n]' "$file" |
      sed -n 's| /usr/bin/result-report$||p') || return 1
    [ -n "${tarball_of[$digest]:-}" ] || { echo "${file##*/} installs no tarball's program"; return 1; }
    printf '%s\t%s\n' "${file##*/}" "${tarball_of[$digest]}"
  done
}

# An .rpm embeds what its tarball's program embeds, the same packages,
# versions and licences: it installs that very program.
rpm_embeds_tarball() {
  local rpm tarball status=0 count=0
  rpm_tarballs >"$scratch/rpm-tarballs" || { cat "$scratch/rpm-tarballs"; return 1; }
  embedded "$1" >"$scratch/embedded"
  while IFS=$'\t' read -r rpm tarball; do
    count=$((count + 1))
    diff <(grep "^$tarball	" "$scratch/embedded" | cut -f 2-) <(grep "^$rpm	" "$scratch/embedded" | cut -f 2-) \
      >"$scratch/rpm.diff" && grep -q "^$rpm	" "$scratch/embedded" && echo "$rpm embeds what $tarball does" && continue
    echo "$tarball (<) and $rpm (>), which installs its program, embed:"
    cat "$scratch/rpm.diff"
    status=1
  done <"$scratch/rpm-tarballs"
  ((count > 0)) || { echo "the release holds no .rpm"; status=1; }
  return $status
}

# licence_of BILL FILE: the licence expressions the bill gives download FILE:
# CycloneDX's; SPDX's declared and concluded.
licence_of() {
  case $(format_of "$1") in
    cdx) jq -r --arg file "$2" '.components[] | select(.name == $file)
      | .licenses[] | .expression // .license.id' "$1" ;;
    spdx) jq -r --arg file "$2" '.packages[] | select(.packageFileName == $file)
      | .licenseDeclared, .licenseConcluded' "$1" ;;
  esac
}

# Each .rpm's licence, in the bill, is the expression its License tag states.
rpm_licence_is_tag() {
  local file tag status=0 count=0
  for file in "$dist"/*.rpm; do
    count=$((count + 1))
    tag=$(rpm -qp --nosignature --qf '%{LICENSE}' "$file") || return 1
    licence_of "$1" "${file##*/}" >"$scratch/licences"
    if [ ! -s "$scratch/licences" ] || grep -qvxF -e "$tag" "$scratch/licences"; then
      echo "${file##*/}: its License tag is '$tag', the bill says: $(licence_of "$1" "${file##*/}" | paste -sd '|')"
      status=1
    fi
  done
  ((count > 0)) || { echo "the release holds no .rpm"; status=1; }
  echo "$count .rpms, each of its License tag, $tag"
  return $status
}

# dependency_counts BILL: each download, and CycloneDX's subject, with the
# number of what it depends on or embeds, or "none" for no dependencies
# entry: CycloneDX's dependsOn; SPDX's STATIC_LINK and DEPENDS_ON.
dependency_counts() {
  case $(format_of "$1") in
    cdx) jq -r '(.dependencies | map({key: .ref, value: (.dependsOn | length)}) | from_entries) as $count
      | (.metadata.component."bom-ref"), (.components[] | select(.hashes) | ."bom-ref")
      | "\(.)\t\($count[.] // "none")"' "$1" ;;
    spdx) jq -r '(.packages | map(select(.packageFileName)) | map({key: .SPDXID, value: .packageFileName})
        | from_entries) as $file
      | ([.relationships[] | select(.relationshipType == "STATIC_LINK" or .relationshipType == "DEPENDS_ON")
          | .spdxElementId] | group_by(.) | map({key: .[0], value: length}) | from_entries) as $count
      | $file | to_entries[] | "\(.value)\t\($count[.key] // 0)"' "$1" ;;
  esac | sort
}

# Every download has a dependencies entry, empty only where it embeds and
# depends on nothing: those the linker's maps name no package of (nor of the
# tarball an .rpm installs the program of), but .debs, which depend on libc6.
downloads_depend() {
  local name count status=0 rpm tarball
  local -A needs=()
  linked_packages >"$scratch/linked" || return 1
  rpm_tarballs >"$scratch/rpm-tarballs" || { cat "$scratch/rpm-tarballs"; return 1; }
  while IFS=$'\t' read -r name _; do needs[$name]=1; done <"$scratch/linked"
  while IFS=$'\t' read -r rpm tarball; do
    [ -z "${needs[$tarball]:-}" ] || needs[$rpm]=1
  done <"$scratch/rpm-tarballs"
  for name in "$dist"/*.deb; do needs[${name##*/}]=1; done
  while IFS=$'\t' read -r name count; do
    case $name in
      result-report@*)
        [[ $count != none && $count -gt 0 ]] ||
          { echo "the subject, $name, depends on nothing (dependsOn: $count)"; status=1; } ;;
      *)
        if [ "$count" = none ]; then
          echo "$name has no dependencies entry"
          status=1
        elif [ -n "${needs[$name]:-}" ] && ((count == 0)); then
          echo "$name embeds or depends on something, the bill says nothing"
          status=1
        elif [ -z "${needs[$name]:-}" ] && ((count > 0)); then
          echo "$name embeds and depends on nothing, the bill says $count"
          status=1
        fi ;;
    esac
  done < <(dependency_counts "$1")
  echo "$(dependency_counts "$1" | wc -l) entries; ${#needs[@]} downloads embed or depend on something"
  return $status
}

# purls BILL: every package URL in it.
purls() {
  case $(format_of "$1") in
    cdx) jq -r '.. | objects | .purl? // empty' "$1" ;;
    spdx) jq -r '.packages[].externalRefs[]? | select(.referenceType == "purl") | .referenceLocator' "$1" ;;
  esac | sort -u
}

# Every package URL is in the Package URL standard's canonical form: the
# type lower-case; name, version and values percent-encoded with only letters, digits,
# ".-_~", and the colon, which is never encoded; the qualifiers' keys
# lower-case, each once, none empty, sorted. A Debian version with an epoch
# is among them, to be seen.
purls_canonical() {
  local purl rest type path qualifiers status=0 count=0 epochs=0
  local part='([A-Za-z0-9._~:-]|%[0-9A-F]{2})+'
  while IFS= read -r purl; do
    count=$((count + 1))
    rest=${purl#pkg:} qualifiers=""
    type=${rest%%/*} path=${rest#*/}
    [[ $path == *\?* ]] && qualifiers=${path#*\?} path=${path%%\?*}
    [[ $type == deb && $path == *@*:* ]] && epochs=$((epochs + 1))
    [[ $purl == pkg:* && $type =~ ^[a-z][a-z0-9.-]*$ ]] ||
      { echo "$purl: the type is not in lower case (the Package URL standard, Rules for each component: type)"; status=1; }
    [[ $path =~ ^$part(/$part)*(@$part)?$ ]] ||
      { echo "$purl: a character not percent-encoded, or encoded that is not to be (the Package URL standard, Character encoding)"; status=1; }
    [[ ${path,,} != *%3a* && ${qualifiers,,} != *%3a* ]] ||
      { echo "$purl: a colon percent-encoded (the Package URL standard, Character encoding: the colon is never encoded)"; status=1; }
    [ -z "$qualifiers" ] || {
      tr '&' '\n' <<<"$qualifiers" >"$scratch/qualifiers"
      grep -qvE "^[a-z][a-z0-9._-]*=$part\$" "$scratch/qualifiers" &&
        { echo "$purl: a qualifier of no form (the Package URL standard, Rules for each component: qualifiers)"; status=1; }
      if ! sort -c "$scratch/qualifiers" 2>/dev/null || [ -n "$(cut -d= -f1 "$scratch/qualifiers" | uniq -d)" ]; then
        echo "$purl: the qualifiers not sorted, or one twice (the Package URL standard, How to build: sort the qualifiers)"
        status=1
      fi
    }
  done < <(purls "$1")
  ((count > 0)) || { echo "the bill has no package URL"; status=1; }
  ((epochs > 0)) || { echo "no Debian version with an epoch among the package URLs"; status=1; }
  echo "$count package URLs, $epochs of a Debian version with an epoch"
  return $status
}

# The bill names its author, the project's vendor: CycloneDX's
# metadata.authors, manufacturer and supplier; SPDX's creators, an
# Organization, and the tools.
names_author() {
  local vendor
  vendor=$(cat "$clone/build/dist/facts/vendor") || return 1
  case $(format_of "$1") in
    cdx) jq -e --arg vendor "$vendor" '.metadata | (.authors | length > 0 and all(.[]; .name == $vendor))
      and .manufacturer.name == $vendor and .supplier.name == $vendor' "$1" ;;
    spdx) jq -e --arg vendor "$vendor" '.creationInfo.creators | index(["Organization: \($vendor)"]) != null
      and any(.[]; startswith("Tool: "))' "$1" ;;
  esac >/dev/null && echo "the author and supplier: $vendor" && return
  echo "the bill does not name $vendor its author and supplier"
  return 1
}

# CycloneDX: the subject has a dependencies entry: the release is its
# downloads, each one.
subject_depends() {
  local expected actual
  expected=$(listed_downloads | awk '{ print $2 }' | sort)
  actual=$(jq -r '.metadata.component."bom-ref" as $subject
    | .dependencies[] | select(.ref == $subject) | .dependsOn[]' "$1" | sort)
  [ -n "$actual" ] && [ "$expected" = "$actual" ] && echo "the subject depends on each download" && return
  echo "the subject's dependencies entry lists: ${actual:-nothing, or there is none}"
  return 1
}

# vers_of RELATION: "libc6 (>= 2.34)" as a vers range, "vers:deb/>=2.34".
vers_of() {
  local op version
  op=$(sed -nE 's/^[^ ]+ \(([<>=]+) .*\)$/\1/p' <<<"$1") version=$(sed -nE 's/^[^ ]+ \([<>=]+ (.*)\)$/\1/p' <<<"$1")
  case $op in '<<') op='<' ;; '>>') op='>' ;; '<') op='<=' ;; '>') op='>=' ;; esac
  echo "vers:deb/$op$version"
}

# linked_libc DEB: the package and version of the libc.so.6 the linker's map
# of the .deb's tree loaded, "libc6 2.36-9".
linked_libc() {
  local tree so owner
  tree=$(dirname "$(dirname "$(echo "$clone"/build/dist/*/package/"${1##*/}")")")
  so=$(sed -n 's|^LOAD \(/.*/libc\.so\.6\)$|\1|p' "$tree/result-report.map" | head -n 1)
  [ -n "$so" ] || return 1
  owner=$(dpkg-query --search "$(realpath "$so")" 2>/dev/null | sed 's/:.*//' | head -n 1)
  [ -n "$owner" ] || owner=$(dpkg-query --search "$(realpath "$so" | sed 's|^/usr||')" | sed 's/:.*//' | head -n 1)
  dpkg-query --show --showformat='${Package} ${Version}' "$owner"
}

# Each .deb's libc6 dependency carries a version: the range its Depends
# states, as vers (a CycloneDX property, SPDX's versionInfo, and the package
# URL's vers qualifier), and the version linked against.
libc_versions() {
  local deb relation range linked said status=0 count=0
  for deb in "$dist"/*.deb; do
    relation=$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/^ *//' | grep '^libc6 ') || continue
    count=$((count + 1))
    range=$(vers_of "$relation") linked=$(linked_libc "$deb") || { echo "${deb##*/}: no libc.so.6 in its map"; return 1; }
    case $(format_of "$1") in
      cdx) said=$(jq -r --arg deb "${deb##*/}" '(.dependencies[] | select(.ref == $deb) | .dependsOn) as $on
        | .components[] | select(.name == "libc6" and (."bom-ref" as $r | $on | index([$r])))
        | [(.properties[] | select(.name == "result-report:version-range") | .value) // "", (.purl | capture("[?&]vers=(?<v>[^&]*)").v // ""),
           (.properties[] | select(.name == "result-report:linked-against") | .value) // ""] | @tsv' "$1") ;;
      spdx) said=$(jq -r --arg deb "${deb##*/}" '(.packages | map({key: .SPDXID, value: .}) | from_entries) as $by
        | (.packages[] | select(.packageFileName == $deb) | .SPDXID) as $id
        | .relationships[] | select(.spdxElementId == $id and .relationshipType == "DEPENDS_ON")
        | $by[.relatedSpdxElement] | select(.name == "libc6")
        | [.versionInfo // "", (.externalRefs[0].referenceLocator | capture("[?&]vers=(?<v>[^&]*)").v // ""),
           (.comment // "" | sub("^linked against "; ""))] | @tsv' "$1") ;;
    esac
    local expected
    expected=$(printf '%s\t%s\t%s' "$range" "$(jq -rn --arg r "$range" '$r | @uri | gsub("%3A"; ":")')" "$linked")
    if [ "$said" != "$expected" ]; then
      echo "${deb##*/}: Depends: $relation, linked against $linked; expected (range, vers, linked):"
      echo "  $expected"
      echo "the bill says:"
      echo "  ${said:-no libc6 dependency}"
      status=1
    fi
  done
  ((count > 0)) || { echo "no .deb depends on libc6"; status=1; }
  echo "$count .debs: libc6 $range, each linked against its own"
  return $status
}

# --- The release -----------------------------------------------------------------

# What the rows name; set from the stage unless they are only listed.
dist="" clone="" cdx="" spdx="" zip="" deb="" tarball="" msi="" rpm="" libc_version="" stale=""
created_cdx=""
use_stage "$2"
scratch=$(mktemp -d /tmp/result-report-sbom.XXXXXX) || setup_failed "cannot make a scratch folder"
command -v node >/dev/null || setup_failed "no node: script/bootstrap bill-checks"
if ! cmp -s "$here/sbom/package-lock.json" "$tools_dir/installed-lock.json" ||
  [ ! -d "$tools_dir/node_modules" ]; then
  setup_failed "$tools_dir holds no validators of tests/sbom/package-lock.json: the fixture release.sbom-tools installs them"
fi
export NODE_PATH=$tools_dir/node_modules
export GNUPGHOME=$scratch/gnupg-verify
mkdir -m 700 "$GNUPGHOME" || setup_failed "cannot make $GNUPGHOME"
dist=$releases/signed clone=$releases/clone-signed
cdx=$dist/result-report-$version.cdx.json spdx=$dist/result-report-$version.spdx.json
if [ ! -f "$cdx" ] || [ ! -f "$spdx" ]; then setup_failed "the release wrote no bills: $(ls "$dist")"; fi
# The downloads the fault rows name: one of each kind, of the build host.
zip=$(echo "$dist"/*-win64.zip) deb=$(echo "$dist"/*_amd64.deb)
tarball=$(echo "$dist"/*-linux-x86_64.tar.gz) msi=$(echo "$dist"/*-win64.msi) rpm=$(echo "$dist"/*.x86_64.rpm)
for file in "$zip" "$deb" "$tarball" "$msi" "$rpm"; do
  [ -f "$file" ] || setup_failed "the release holds no one $file"
done
# A libc6-dev of before the point update that the build used.
libc_version=$(dpkg-query --show --showformat='${Version}' libc6-dev) ||
  setup_failed "dpkg-query knows no libc6-dev"
stale=$(sed -E 's/([0-9]+)$//' <<<"$libc_version")$(($(grep -oE '[0-9]+$' <<<"$libc_version") - 1))
created_cdx=$(created "$cdx") || setup_failed "cannot read the date of $cdx"

# --- The bills as released -----------------------------------------------------

row cdx-schema check --show "CycloneDX: valid by the 1.6 schema" schema_valid "$cdx"
row spdx-structure check --show "SPDX: the structure of an SPDX 2.3 document" structure_valid "$spdx"
row cdx-licences check --show "cdx: licences valid" licences_valid "$cdx"
row spdx-licences check --show "spdx: licences valid" licences_valid "$spdx"
row cdx-describes-downloads check "cdx: describes each download SHA256SUMS lists" downloads_listed "$cdx"
row spdx-describes-downloads check "spdx: describes each download SHA256SUMS lists" downloads_listed "$spdx"
row cdx-hashes check "cdx: SHA-256 of SHA256SUMS and of each file" hashes_match "$cdx"
row spdx-hashes check "spdx: SHA-256 of SHA256SUMS and of each file" hashes_match "$spdx"
row cdx-debian-versions check --show "cdx: every Debian version is dpkg-query's" versions_match "$cdx"
row spdx-debian-versions check --show "spdx: every Debian version is dpkg-query's" versions_match "$spdx"
row cdx-embeds-linked check --show "cdx: embeds what the linker's maps name; the .deb's dependencies" embeds_linked "$cdx"
row spdx-embeds-linked check --show "spdx: embeds what the linker's maps name; the .deb's dependencies" embeds_linked "$spdx"
row cdx-notices-agree check --show "cdx: the notices name the same packages, versions and licences" notices_agree "$cdx"
row spdx-notices-agree check --show "spdx: the notices name the same packages, versions and licences" notices_agree "$spdx"
row cdx-dated check --show "cdx: dated by the commit" dated_by_commit "$cdx"
row spdx-dated check --show "spdx: dated by the commit" dated_by_commit "$spdx"
row cdx-references check --show "cdx: every reference resolves" references_resolve "$cdx"
row cdx-rpm-embeds-tarball check --show "cdx: an .rpm embeds what its tarball's program embeds: it installs that program (CycloneDX 1.6 component.components)" rpm_embeds_tarball "$cdx"
row spdx-rpm-embeds-tarball check --show "spdx: an .rpm embeds what its tarball's program embeds: it installs that program (SPDX 2.3 section 11, STATIC_LINK)" rpm_embeds_tarball "$spdx"
row cdx-rpm-licence-is-tag check --show "cdx: an .rpm's licence is the expression of its License tag (CycloneDX 1.6 component.licenses)" rpm_licence_is_tag "$cdx"
row spdx-rpm-licence-is-tag check --show "spdx: an .rpm's declared and concluded licences are its License tag's (SPDX 2.3 sections 7.13, 7.15)" rpm_licence_is_tag "$spdx"
row cdx-downloads-depend check --show "cdx: every download has a dependencies entry, empty only where it embeds and depends on nothing (CycloneDX 1.6 dependencies: an empty dependsOn is no dependencies)" downloads_depend "$cdx"
row spdx-downloads-depend check --show "spdx: every download that embeds or depends on something has its relationships (SPDX 2.3 section 11, STATIC_LINK, DEPENDS_ON)" downloads_depend "$spdx"
row cdx-purls-canonical check --show "cdx: every package URL canonical: a lower-case type, the colon never encoded, qualifiers sorted (the Package URL standard: Character encoding; Rules for each component; How to build)" purls_canonical "$cdx"
row spdx-purls-canonical check --show "spdx: every package URL canonical: a lower-case type, the colon never encoded, qualifiers sorted (the Package URL standard: Character encoding; Rules for each component; How to build)" purls_canonical "$spdx"
row cdx-names-author check --show "cdx: names the bill's author, manufacturer and supplier (NTIA minimum elements: Author of SBOM Data, Supplier Name; CycloneDX 1.6 metadata.authors, manufacturer, supplier)" names_author "$cdx"
row spdx-names-author check --show "spdx: names the bill's author among its creators (NTIA minimum elements: Author of SBOM Data; SPDX 2.3 section 6.8, Creator)" names_author "$spdx"
row cdx-subject-depends check --show "cdx: the subject component has a dependencies entry, its downloads (NTIA minimum elements: Dependency Relationship; CycloneDX 1.6 dependencies)" subject_depends "$cdx"
row cdx-libc-versions check --show "cdx: each .deb's libc6 dependency carries its Depends range, as vers, and the version linked against (NTIA minimum elements: Version of the Component; the Package URL standard: the vers qualifier)" libc_versions "$cdx"
row spdx-libc-versions check --show "spdx: each .deb's libc6 dependency carries its Depends range, as vers, and the version linked against (NTIA minimum elements: Version of the Component; SPDX 2.3 section 7.3, Package version)" libc_versions "$spdx"

sums_list_bills() {
  grep -E "  ${cdx##*/}\$" "$dist/SHA256SUMS" && grep -E "  ${spdx##*/}\$" "$dist/SHA256SUMS" &&
    gpgv --keyring "$dist/result-report-archive-keyring.pgp" "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS"
}
row sums-list-bills check --show "SHA256SUMS lists both bills, and its signature verifies" sums_list_bills
zip_signed() {
  local exe
  exe=$(mkdir -p "$scratch/zip" && cmake -E chdir "$scratch/zip" cmake -E tar xf "$zip" &&
    find "$scratch/zip" -name '*.exe') && osslsigncode verify -CAfile "$keys/release.crt" -in "$exe"
}
row zip-signed check "the .zip the bills describe holds the signed program" zip_signed

# bills_clone: a clone of the released commit in the scratch folder, with a
# copy of the release's build trees, for make-bills.sh to run in as
# script/release does: the stage is only read.
bills_clone() {
  clone "$scratch/clone"
  if ! { mkdir -p "$scratch/clone/build" && cp -a "$clone/build/dist" "$scratch/clone/build/"; }; then
    setup_failed "cannot copy the build trees of $clone"
  fi
}

# copy_downloads DIR: the release's downloads, the bills and sums aside.
copy_downloads() {
  find "$dist" -maxdepth 1 -type f ! -name '*.json' ! -name 'SHA256SUMS*' -exec cp -p -t "$1/" {} +
}

# The bills again from the same downloads and build trees, in another
# directory, time zone, locale, language and file mode mask.
same_bytes_again() {
  local again=$scratch/again
  bills_clone
  mkdir -p "$again" && copy_downloads "$again" &&
    listed_downloads >"$scratch/downloads.sha256" &&
    (cd "$scratch/clone" && umask 077 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 LANGUAGE=fr \
      SOURCE_DATE_EPOCH=$epoch packaging/sbom/make-bills.sh \
      "$scratch/downloads.sha256" build/dist "$again" --tool '*.zip' osslsigncode \
      --tool '*.msi' osslsigncode) &&
    cmp "$cdx" "$again/${cdx##*/}" && cmp "$spdx" "$again/${spdx##*/}"
}
row same-bytes-again check "made again elsewhere, the same bytes" same_bytes_again

# make_bills_without ENTRY: the bills of the release's x86-64 tarball made
# again, in a clone of its own, with third-party.json lacking ENTRY. Of that
# download alone, so that what is refused first is the build host's library
# however many builds ship.
make_bills_without() {
  local facts=$scratch/clone/packaging/sbom/third-party.json again=$scratch/without-$1
  bills_clone
  mkdir -p "$again" && copy_downloads "$again" &&
    listed_downloads | grep -F "  ${tarball##*/}" >"$scratch/downloads.sha256" &&
    jq --arg key "$1" 'del(.embedded[] | select(.key == $key))' "$facts" >"$scratch/facts.json" &&
    cp "$scratch/facts.json" "$facts" || return 2
  (cd "$scratch/clone" && SOURCE_DATE_EPOCH=0 packaging/sbom/make-bills.sh "$scratch/downloads.sha256" \
    build/dist "$again")
}
row bills-without-glibc refused_for "a library linked in that third-party.json has no entry for stops the bills" "libc6-dev is linked in, and third-party.json names no entry for it" make_bills_without glibc

# bills_after_upgrade: the release's bills step, in a clone of its own with
# the release's build trees, after libc6-dev changed since the x86-64
# tarball's program was linked: the version its tree recorded at link time
# is one before dpkg's.
bills_after_upgrade() {
  local record=$scratch/clone/build/dist/release/result-report.linked stage=$scratch/upgraded
  bills_clone
  grep -q "^libc6-dev:[a-z0-9]*[[:blank:]]$libc_version\$" "$record" ||
    setup_failed "the x86-64 tree recorded no libc6-dev $libc_version when linked: $(cat "$record")"
  if ! { sed -i "s/^\(libc6-dev:[a-z0-9]*[[:blank:]]\).*/\1$stale/" "$record" && mkdir -p "$stage" "$scratch/private" &&
    copy_downloads "$stage"; }; then
    setup_failed "cannot make the upgraded build trees and stage"
  fi
  (cd "$scratch/clone" && SOURCE_DATE_EPOCH=$epoch packaging/sbom/bills "$stage" "$scratch/private" build/dist/facts)
}
row bills-refuse-upgrade-since-link refused_for "libc6-dev changed since the link stops the release's bills, naming both versions" "libc6-dev:amd64 was $stale when" bills_after_upgrade

# --- Each check refuses a bill with its fault ----------------------------------

# fault BILL CHECK DESCRIPTION EXPECTED MUTATION: a copy of BILL that jq's
# MUTATION changes must fail CHECK, saying EXPECTED.
fault() {
  local bill=$1 check=$2 description=$3 expected=$4 mutation=$5 broken
  broken=$scratch/faults/$(format_of "$bill").json
  mkdir -p "$scratch/faults"
  jq --arg zip "${zip##*/}" --arg deb "${deb##*/}" --arg tarball "${tarball##*/}" \
    --arg msi "${msi##*/}" --arg rpm "${rpm##*/}" --arg stale "$stale" "$mutation" "$bill" >"$broken" ||
    setup_failed "jq could not break the bill: $mutation"
  refused_for "$(format_of "$bill"): $description" "$expected" "$check" "$broken"
}

flip='if .[-1:] == "0" then .[:-1] + "1" else .[:-1] + "0" end'
libc='(.. | objects | select(.name? == "libc6-dev"))'
spdx_libc='(.packages[] | select(.name == "libc6-dev"))'

# The faults either bill is checked for.
row cdx-hashes-refuses-wrong-sha256 fault "$cdx" hashes_match "a wrong SHA-256" "differs from SHA256SUMS'" "(.components[] | select(.name == \$zip) | .hashes[0].content) |= ($flip)"
row spdx-hashes-refuses-wrong-sha256 fault "$spdx" hashes_match "a wrong SHA-256" "differs from SHA256SUMS'" "(.packages[] | select(.packageFileName == \$zip) | .checksums[0].checksumValue) |= ($flip)"
row cdx-debian-versions-refuses-stale-libc fault "$cdx" versions_match "a stale libc6-dev version" "dpkg-query says $libc_version" "$libc |= (.version = \$stale | .purl |= sub(\"@[^?]*\"; \"@\" + (\$stale | @uri)))"
row spdx-debian-versions-refuses-stale-libc fault "$spdx" versions_match "a stale libc6-dev version" "dpkg-query says $libc_version" "$spdx_libc |= (.versionInfo = \$stale | .externalRefs[0].referenceLocator |= sub(\"@[^?]*\"; \"@\" + (\$stale | @uri)))"
row cdx-debian-versions-refuses-stale-source fault "$cdx" versions_match "a stale source version" "dpkg-query says" "$libc.pedigree.ancestors[0].version = \$stale"
row cdx-schema-refuses-bad-licence-id fault "$cdx" schema_valid "a bad licence id" "must be equal to one of the allowed values" "$libc.licenses = [{license: {id: \"LGPL-2.1-or-newer\"}}]"
row cdx-licences-refuses-bad-id fault "$cdx" licences_valid "a bad licence id" "LGPL-2.1-or-newer is no SPDX licence identifier" "$libc.licenses = [{license: {id: \"LGPL-2.1-or-newer\"}}]"
row cdx-licences-refuses-deprecated-id fault "$cdx" licences_valid "a deprecated licence id" "LGPL-2.1 is a deprecated identifier" "$libc.licenses = [{expression: \"LGPL-2.1+\"}]"
row cdx-licences-refuses-unparsed-expression fault "$cdx" licences_valid "an expression that does not parse" "does not parse" "$libc.licenses = [{expression: \"MIT AND\"}]"
row spdx-licences-refuses-bad-id fault "$spdx" licences_valid "a bad licence id" "LGPL-2.1-or-newer is no SPDX licence identifier" "$spdx_libc.licenseDeclared = \"LGPL-2.1-or-newer\""
row spdx-licences-refuses-deprecated-id fault "$spdx" licences_valid "a deprecated licence id" "LGPL-2.1 is a deprecated identifier" "$spdx_libc.licenseDeclared = \"LGPL-2.1+\""
row spdx-licences-refuses-unparsed-expression fault "$spdx" licences_valid "an expression that does not parse" "does not parse" "$spdx_libc.licenseDeclared = \"MIT AND\""
row cdx-references-refuses-dangling-dependency fault "$cdx" references_resolve "a dangling dependency" "nowhere is referred to but no bom-ref" '.dependencies[0].dependsOn += ["nowhere"]'
row cdx-references-refuses-dangling-tool fault "$cdx" references_resolve "a dangling tool of a workflow" "tool:nowhere is referred to" '.formulation[0].workflows[0].resourceReferences += [{ref: "tool:nowhere"}]'
row cdx-references-refuses-bom-ref-twice fault "$cdx" references_resolve "a bom-ref twice" "is not unique" '.components[1]."bom-ref" = .components[0]."bom-ref"'
row spdx-structure-refuses-dangling-relationship fault "$spdx" structure_valid "a dangling relationship" "SPDXRef-nowhere is no element" '.relationships[0].relatedSpdxElement = "SPDXRef-nowhere"'
row cdx-describes-downloads-refuses-one-left-out fault "$cdx" downloads_listed "a download left out" "the bill does not describe: ${deb##*/}" 'del(.components[] | select(.name == $deb))'
row spdx-describes-downloads-refuses-one-left-out fault "$spdx" downloads_listed "a download left out" "the bill does not describe: ${deb##*/}" 'del(.packages[] | select(.packageFileName == $deb))'
row cdx-embeds-linked-refuses-no-libc fault "$cdx" embeds_linked "the C library left out" "< ${tarball##*/}"$'\t'libc6-dev 'del(.components[].components[]? | select(.name == "libc6-dev"))'
row spdx-embeds-linked-refuses-no-libc fault "$spdx" embeds_linked "the C library left out" "< ${tarball##*/}"$'\t'libc6-dev '(.packages[] | select(.name == "libc6-dev") | .SPDXID) as $id
   | del(.relationships[] | select(.relatedSpdxElement == $id))'
row cdx-embeds-linked-refuses-no-msi-parts fault "$cdx" embeds_linked "what the .msi's program embeds left out" "< ${msi##*/}"$'\t'mingw-w64 'del(.components[] | select(.name == $msi) | .components)'
row spdx-embeds-linked-refuses-no-msi-parts fault "$spdx" embeds_linked "what the .msi's program embeds left out" "< ${msi##*/}"$'\t'mingw-w64 '(.packages[] | select(.packageFileName == $msi) | .SPDXID) as $id
   | del(.relationships[] | select(.spdxElementId == $id and .relationshipType == "STATIC_LINK"))'
row cdx-dated-refuses-another-date fault "$cdx" dated_by_commit "another date" "not $created_cdx" '.metadata.timestamp = "2000-01-01T00:00:00Z"'
row spdx-dated-refuses-another-date fault "$spdx" dated_by_commit "another date" "not $created_cdx" '.creationInfo.created = "2000-01-01T00:00:00Z"'
row cdx-embeds-linked-refuses-another-dependency fault "$cdx" embeds_linked "another dependency" "the bill says" '(.components[] | select(.scope == "required") | .properties[0].value) = "libc6 (>= 2.99)"'
row spdx-embeds-linked-refuses-another-dependency fault "$spdx" embeds_linked "another dependency" "the bill says" '(.relationships[] | select(.relationshipType == "DEPENDS_ON") | .comment) = "Depends: libc6 (>= 2.99)"'
row cdx-notices-agree-refuses-unstated-licence fault "$cdx" notices_agree "a licence the notices do not state" "its notices say" "$libc.licenses = [{license: {id: \"LGPL-2.1-only\"}}]"
row spdx-notices-agree-refuses-unstated-licence fault "$spdx" notices_agree "a licence the notices do not state" "its notices say" "$spdx_libc.licenseDeclared = \"LGPL-2.1-only\""
row cdx-rpm-embeds-tarball-refuses-rpm-embedding-nothing fault "$cdx" rpm_embeds_tarball "an .rpm that embeds nothing" "(<) and ${rpm##*/}" 'del(.components[] | select(.name == $rpm) | .components)'
row spdx-rpm-embeds-tarball-refuses-rpm-embedding-nothing fault "$spdx" rpm_embeds_tarball "an .rpm that embeds nothing" "(<) and ${rpm##*/}" '(.packages[] | select(.packageFileName == $rpm) | .SPDXID) as $id
   | del(.relationships[] | select(.spdxElementId == $id and .relationshipType == "STATIC_LINK"))'
row cdx-rpm-licence-is-tag-refuses-mit-alone fault "$cdx" rpm_licence_is_tag "an .rpm said to be MIT alone" "${rpm##*/}: its License tag is" '(.components[] | select(.name == $rpm) | .licenses) = [{license: {id: "MIT"}}]'
row spdx-rpm-licence-is-tag-refuses-mit-alone fault "$spdx" rpm_licence_is_tag "an .rpm declared MIT alone" "${rpm##*/}: its License tag is" '(.packages[] | select(.packageFileName == $rpm) | .licenseDeclared) = "MIT"'
row cdx-downloads-depend-refuses-rpm-depending-on-nothing fault "$cdx" downloads_depend "an .rpm whose dependsOn is empty" "${rpm##*/} embeds or depends on something, the bill says nothing" '(.dependencies[] | select(.ref == $rpm) | .dependsOn) = []'
row cdx-downloads-depend-refuses-no-entry fault "$cdx" downloads_depend "a download without a dependencies entry" "${tarball##*/} has no dependencies entry" 'del(.dependencies[] | select(.ref == $tarball))'
row spdx-downloads-depend-refuses-rpm-related-to-nothing fault "$spdx" downloads_depend "an .rpm related to nothing it embeds" "${rpm##*/} embeds or depends on something, the bill says nothing" '(.packages[] | select(.packageFileName == $rpm) | .SPDXID) as $id
   | del(.relationships[] | select(.spdxElementId == $id and (.relationshipType == "STATIC_LINK" or .relationshipType == "DEPENDS_ON")))'
row cdx-purls-canonical-refuses-encoded-epoch-colon fault "$cdx" purls_canonical "a Debian epoch's colon percent-encoded" "a colon percent-encoded" '(.. | objects | select(.purl? // "" | test("@[0-9]+:")) | .purl) |= sub("@(?<e>[0-9]+):"; "@\(.e)%3A")'
row spdx-purls-canonical-refuses-encoded-epoch-colon fault "$spdx" purls_canonical "a Debian epoch's colon percent-encoded" "a colon percent-encoded" '(.packages[].externalRefs[]? | select(.referenceLocator | test("@[0-9]+:")) | .referenceLocator) |= sub("@(?<e>[0-9]+):"; "@\(.e)%3A")'
row cdx-purls-canonical-refuses-unsorted-qualifiers fault "$cdx" purls_canonical "qualifiers not sorted" "the qualifiers not sorted" '(.components[] | select(.name == $zip) | .purl) |= sub("\\?(?<a>checksum=[^&]*)&(?<b>file_name=.*)$"; "?\(.b)&\(.a)")'
row cdx-purls-canonical-refuses-upper-case-type fault "$cdx" purls_canonical "a type in capitals" "the type is not in lower case" '(.components[] | select(.name == $zip) | .purl) |= sub("^pkg:generic/"; "pkg:GENERIC/")'
row cdx-purls-canonical-refuses-unencoded-plus fault "$cdx" purls_canonical "a + not percent-encoded" "a character not percent-encoded" "$libc.purl |= gsub(\"%2B\"; \"+\")"
row cdx-names-author-refuses-no-author fault "$cdx" names_author "no author" "does not name" 'del(.metadata.authors)'
row cdx-names-author-refuses-no-manufacturer fault "$cdx" names_author "no manufacturer" "does not name" 'del(.metadata.manufacturer)'
row spdx-names-author-refuses-no-organization fault "$spdx" names_author "no Organization among the creators" "does not name" '.creationInfo.creators |= map(select(startswith("Organization: ") | not))'
row cdx-subject-depends-refuses-no-entry fault "$cdx" subject_depends "the subject without a dependencies entry" "nothing, or there is none" '.metadata.component."bom-ref" as $s | del(.dependencies[] | select(.ref == $s))'
row cdx-libc-versions-refuses-no-range fault "$cdx" libc_versions "a libc6 dependency without its range" "the bill says" '(.components[] | select(.scope == "required") | .properties) |= map(select(.name != "result-report:version-range"))'
row cdx-libc-versions-refuses-versionless-purl fault "$cdx" libc_versions "a libc6 dependency whose package URL has no vers" "the bill says" '(.components[] | select(.scope == "required") | .purl) |= sub("&vers=.*"; "")'
row cdx-libc-versions-refuses-other-linked-version fault "$cdx" libc_versions "another version linked against" "the bill says" '(.components[] | select(.scope == "required") | .properties[] | select(.name == "result-report:linked-against") | .value) |= sub(" .*"; " 2.0")'
row spdx-libc-versions-refuses-no-version fault "$spdx" libc_versions "a libc6 dependency without a version" "the bill says" 'del(.packages[] | select(.SPDXID | startswith("SPDXRef-dependency-")) | .versionInfo)'
row spdx-libc-versions-refuses-no-linked-version fault "$spdx" libc_versions "no version linked against" "the bill says" 'del(.packages[] | select(.SPDXID | startswith("SPDXRef-dependency-")) | .comment)'
row cdx-schema-refuses-no-bomformat fault "$cdx" schema_valid "no bomFormat" "must have required property 'bomFormat'" 'del(.bomFormat)'
row cdx-schema-refuses-component-of-no-type fault "$cdx" schema_valid "a component type of no kind" "must be equal to one of the allowed values" '.components[0].type = "program"'

# The SPDX 2.3 format's rules, one a broken document. 64 hexadecimal digits:
sha256=$(printf x | sha256sum | cut -d' ' -f1)
row spdx-structure-refuses-no-spdxversion fault "$spdx" structure_valid 'no spdxVersion' 'spdxVersion is required' 'del(.spdxVersion)'
row spdx-structure-refuses-other-spdxversion fault "$spdx" structure_valid 'another spdxVersion' 'is not SPDX-2.3' '.spdxVersion = "SPDX-2.2"'
row spdx-structure-refuses-other-datalicense fault "$spdx" structure_valid 'another dataLicense' 'is not CC0-1.0' '.dataLicense = "MIT"'
row spdx-structure-refuses-other-document-spdxid fault "$spdx" structure_valid 'another document SPDXID' 'is not SPDXRef-DOCUMENT' '.SPDXID = "SPDXRef-DOC"'
row spdx-structure-refuses-no-document-name fault "$spdx" structure_valid 'no document name' 'name is required' 'del(.name)'
row spdx-structure-refuses-no-namespace fault "$spdx" structure_valid 'no documentNamespace' 'documentNamespace is required' 'del(.documentNamespace)'
row spdx-structure-refuses-namespace-with-hash fault "$spdx" structure_valid "a namespace with a '#'" "is no absolute URI without a '#'" '.documentNamespace += "#part"'
row spdx-structure-refuses-namespace-no-uri fault "$spdx" structure_valid 'a namespace that is no URI' 'is no absolute URI' '.documentNamespace = "result-report-1.0.0"'
row spdx-structure-refuses-no-creationinfo fault "$spdx" structure_valid 'no creationInfo' 'creationInfo is required' 'del(.creationInfo)'
row spdx-structure-refuses-creation-date-form fault "$spdx" structure_valid 'a creation date of another form' 'is no date of the form' '.creationInfo.created = "2026-12-20 02:40:13"'
row spdx-structure-refuses-no-creator fault "$spdx" structure_valid 'no creator' 'at least one creator is required' '.creationInfo.creators = []'
row spdx-structure-refuses-creator-of-no-kind fault "$spdx" structure_valid 'a creator of no kind' "is not 'Person: ', 'Organization: ' or 'Tool: '" '.creationInfo.creators[1] = "jq 1.6"'
row spdx-structure-refuses-package-without-name fault "$spdx" structure_valid 'a package without a name' 'name is required' 'del(.packages[0].name)'
row spdx-structure-refuses-package-without-downloadlocation fault "$spdx" structure_valid 'a package without downloadLocation' 'downloadLocation is required' 'del(.packages[0].downloadLocation)'
row spdx-structure-refuses-downloadlocation-of-no-form fault "$spdx" structure_valid 'a downloadLocation of no form' 'is no URL, NONE or NOASSERTION' '.packages[0].downloadLocation = "somewhere"'
row spdx-structure-refuses-spdxid-character fault "$spdx" structure_valid 'an SPDXID with another character' 'is not SPDXRef- and letters' '.packages[0].SPDXID = "SPDXRef-a_b"'
row spdx-structure-refuses-spdxid-twice fault "$spdx" structure_valid 'an SPDXID twice' 'is also' '.packages[1].SPDXID = .packages[0].SPDXID'
row spdx-structure-refuses-files-analysed-no-verification-code fault "$spdx" structure_valid 'files analysed without a verification code' 'packageVerificationCode (a SHA1) is required' 'del(.packages[0].filesAnalyzed)'
row spdx-structure-refuses-filesanalyzed-not-boolean fault "$spdx" structure_valid 'filesAnalyzed not a boolean' 'is not true or false' '.packages[0].filesAnalyzed = "no"'
row spdx-structure-refuses-checksum-algorithm-of-no-kind fault "$spdx" structure_valid 'a checksum algorithm of no kind' 'is no checksum algorithm' '.packages[0].checksums[0].algorithm = "SHA-256"'
row spdx-structure-refuses-checksum-in-capitals fault "$spdx" structure_valid 'a checksum in capitals' 'in lower-case hexadecimal' '.packages[0].checksums[0].checksumValue |= ascii_upcase'
row spdx-structure-refuses-checksum-too-short fault "$spdx" structure_valid 'a checksum too short' 'is no SHA256' '.packages[0].checksums[0].checksumValue |= .[0:40]'
row spdx-structure-refuses-purpose-of-no-kind fault "$spdx" structure_valid 'a package purpose of no kind' 'is no package purpose' '.packages[0].primaryPackagePurpose = "BINARY"'
row spdx-structure-refuses-supplier-of-no-kind fault "$spdx" structure_valid 'a supplier of no kind' "is not NOASSERTION, 'Person: ' or 'Organization: '" '.packages[0].supplier = "result-report maintainers"'
row spdx-structure-refuses-built-date-of-no-form fault "$spdx" structure_valid 'a built date of no form' 'is no date of the form' '.packages[0].builtDate = "yesterday"'
row spdx-structure-refuses-reference-category-of-no-kind fault "$spdx" structure_valid 'a reference category of no kind' 'is no reference category' '.packages[0].externalRefs[0].referenceCategory = "PACKAGE"'
row spdx-structure-refuses-purl-of-no-form fault "$spdx" structure_valid 'a package URL of no form' 'is no package URL' '.packages[0].externalRefs[0].referenceLocator = "generic/result-report"'
row spdx-structure-refuses-relationship-of-no-kind fault "$spdx" structure_valid 'a relationship of no kind' 'is no relationship type' '.relationships[0].relationshipType = "LINKS"'
row spdx-structure-refuses-relationship-without-target fault "$spdx" structure_valid 'a relationship without its target' 'relatedSpdxElement is required' 'del(.relationships[0].relatedSpdxElement)'
row spdx-structure-refuses-relationship-from-nowhere fault "$spdx" structure_valid 'a relationship from nowhere' 'SPDXRef-nowhere is no element' '.relationships[0].spdxElementId = "SPDXRef-nowhere"'
row spdx-structure-refuses-describes-nothing fault "$spdx" structure_valid 'a document that describes nothing' 'the document DESCRIBES nothing' 'del(.relationships[] | select(.relationshipType == "DESCRIBES"))'
row spdx-structure-refuses-file-without-checksums fault "$spdx" structure_valid 'a file without checksums' 'checksums: at least one is required' '.files = [{SPDXID: "SPDXRef-file", fileName: "./x"}]'
row spdx-structure-refuses-file-without-sha1 fault "$spdx" structure_valid 'a file without a SHA1' 'a file needs a SHA1 checksum' '.files = [{SPDXID: "SPDXRef-file", fileName: "./x", checksums: [{algorithm: "SHA256", checksumValue: "'"$sha256"'"}]}]'
row spdx-structure-refuses-licenseref-undefined fault "$spdx" structure_valid 'a LicenseRef- not defined' 'is not in hasExtractedLicensingInfos' '.hasExtractedLicensingInfos = []'
row spdx-structure-refuses-licenseref-id-form fault "$spdx" structure_valid 'a LicenseRef- id of another form' 'is not LicenseRef- and letters' '.hasExtractedLicensingInfos[0].licenseId = "LicenseRef_x"'
row spdx-structure-refuses-licenseref-without-text fault "$spdx" structure_valid 'a LicenseRef- without its text' 'extractedText is required' 'del(.hasExtractedLicensingInfos[0].extractedText)'
row spdx-structure-refuses-licenseref-twice fault "$spdx" structure_valid 'a LicenseRef- defined twice' 'is defined twice' '.hasExtractedLicensingInfos += [.hasExtractedLicensingInfos[0]]'

finish
