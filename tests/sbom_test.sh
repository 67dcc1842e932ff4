#!/usr/bin/env bash
# shellcheck disable=SC2016 # $name in single quotes is jq's, not the shell's
# Checks the bills of materials script/release writes, through the tools
# that read them: releases the source directory's HEAD, shipping the x86-64
# tarball and .deb and the Windows .zip only, signed with a throwaway OpenPGP
# key and Authenticode certificate, then checks
#   - the CycloneDX bill by the 1.6 schema, with the strict validator of
#     @cyclonedx/cyclonedx-library (npm), and the SPDX bill by the SPDX 2.3
#     format's structural rules (tests/sbom/spdx-structure.js);
#   - every licence of both: expressions spdx-expression-parse parses, of
#     current identifiers;
#   - both: they describe each file SHA256SUMS lists but themselves, with the
#     SHA-256 of SHA256SUMS and of the file; every Debian version they name is
#     dpkg-query's; what each program embeds (the .zip's and the .msi's, which
#     installs it) is the packages its linker's map names, and the notices' packages, versions and licences; the .deb's
#     dependencies are its control file's; they are dated by the commit;
#     CycloneDX's references resolve;
#   - SHA256SUMS lists both and its signature verifies; the .zip they describe
#     is the signed one; made again elsewhere, they are the same bytes;
#   - then each of those checks refuses a bill with the fault it looks for,
#     and the SPDX rules each a document that breaks it (the tables below).
#   sbom_test.sh SOURCE_DIR TOOLS_DIR
# TOOLS_DIR is where npm installs tests/sbom/package.json's validators
# (kept between runs). Every check runs and says what failed; the status is 1
# if any did.
set -uo pipefail
source_dir=$1 tools_dir=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d /tmp/result-report-sbom.XXXXXX)
failures=0
# shellcheck source=tests/release_test_lib.sh
source "$here/release_test_lib.sh"

cleanup() {
  stop_gpg_agents "$scratch"
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- Setting up ----------------------------------------------------------------

# release DIR OPTION...: script/release in DIR, bounded in time.
release() {
  local dir=$1
  shift
  if ! (cd "$dir" && timeout 900 script/release "$@") >"$scratch/release.log" 2>&1; then
    tail -n 30 "$scratch/release.log" >&2
    setup_failed "script/release $* failed"
  fi
}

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

# The packages each program's linker's map names, from the build trees.
linked_packages() {
  local tree name file
  for tree in "$clone"/build/dist/*/; do
    for file in "$tree"package/*; do
      [ -f "$dist/${file##*/}" ] || continue
      name=${file##*/}
      awk 'match($0, /^\/[^ (]*\.a\(/) { print substr($0, 1, RLENGTH - 1) }
        /^LOAD \/.*\.o(bj)?$/ { print substr($0, 6) }' "${tree}result-report.map" | sort -u |
        while read -r file; do
          dpkg-query --search "$(realpath "$file")" | sed 's/:.*//' | sed "s|^|$name\t|"
        done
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

# --- The release -----------------------------------------------------------------

commit=$(git -C "$source_dir" rev-parse --verify -q HEAD) ||
  setup_failed "$source_dir is no git checkout: this test releases its HEAD"
[ -z "$(git -C "$source_dir" status --porcelain)" ] ||
  echo "sbom_test: releasing HEAD; the work tree's changes are not in it"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  setup_failed "no node or npm: script/bootstrap bill-checks"
fi
install_npm_tools "$here/sbom" "$tools_dir"
export NODE_PATH=$tools_dir/node_modules
export GNUPGHOME=$scratch/gnupg-verify
mkdir -m 700 "$GNUPGHOME"
export RESULT_REPORT_PKCS12_PASSWORD=throwaway-$RANDOM$RANDOM
make_openpgp_key release
make_certificate release

clone=$scratch/clone
clone "$clone" release deb windows
release "$clone" --openpgp-key "$scratch/release.key" --authenticode "$scratch/release.p12"
grep '^release: wrote the bills' "$scratch/release.log"
dist=$clone/dist
cdx=$(echo "$dist"/result-report-*.cdx.json)
spdx=$(echo "$dist"/result-report-*.spdx.json)
if [ ! -f "$cdx" ] || [ ! -f "$spdx" ]; then setup_failed "the release wrote no bills: $(ls "$dist")"; fi

# --- The bills as released -----------------------------------------------------

check --show "CycloneDX: valid by the 1.6 schema" schema_valid "$cdx"
check --show "SPDX: the structure of an SPDX 2.3 document" structure_valid "$spdx"
for bill in "$cdx" "$spdx"; do
  kind=$(format_of "$bill")
  check --show "$kind: licences valid" licences_valid "$bill"
  check "$kind: describes each download SHA256SUMS lists" downloads_listed "$bill"
  check "$kind: SHA-256 of SHA256SUMS and of each file" hashes_match "$bill"
  check --show "$kind: every Debian version is dpkg-query's" versions_match "$bill"
  check --show "$kind: embeds what the linker's maps name; the .deb's dependencies" embeds_linked "$bill"
  check --show "$kind: the notices name the same packages, versions and licences" notices_agree "$bill"
  check --show "$kind: dated by the commit" dated_by_commit "$bill"
done
check --show "cdx: every reference resolves" references_resolve "$cdx"

sums_list_bills() {
  grep -E "  ${cdx##*/}\$" "$dist/SHA256SUMS" && grep -E "  ${spdx##*/}\$" "$dist/SHA256SUMS" &&
    gpgv --keyring "$dist/result-report-archive-keyring.pgp" "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS"
}
check --show "SHA256SUMS lists both bills, and its signature verifies" sums_list_bills
zip_signed() {
  local exe
  exe=$(mkdir -p "$scratch/zip" && cmake -E chdir "$scratch/zip" cmake -E tar xf "$dist"/*.zip &&
    find "$scratch/zip" -name '*.exe') && osslsigncode verify -CAfile "$scratch/release.crt" -in "$exe"
}
check "the .zip the bills describe holds the signed program" zip_signed

# copy_downloads DIR: the release's downloads, the bills and sums aside.
copy_downloads() {
  find "$dist" -maxdepth 1 -type f ! -name '*.json' ! -name 'SHA256SUMS*' -exec cp -p -t "$1/" {} +
}

# The bills again from the same downloads and build trees, in another
# directory, time zone, locale, language and file mode mask.
same_bytes_again() {
  local again=$scratch/again
  mkdir -p "$again" && copy_downloads "$again" &&
    listed_downloads >"$scratch/downloads.sha256" &&
    (cd "$clone" && umask 077 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 LANGUAGE=fr \
      SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) packaging/sbom/make-bills.sh \
      "$scratch/downloads.sha256" build/dist "$again" --tool '*.zip' osslsigncode \
      --tool '*.msi' osslsigncode) &&
    cmp "$cdx" "$again/${cdx##*/}" && cmp "$spdx" "$again/${spdx##*/}"
}
check "made again elsewhere, the same bytes" same_bytes_again

# make_bills_without ENTRY: the bills of the release made again, in the
# clone, with third-party.json lacking ENTRY.
make_bills_without() {
  local facts=$clone/packaging/sbom/third-party.json status=0 again=$scratch/without-$1
  mkdir -p "$again" && copy_downloads "$again" &&
    listed_downloads >"$scratch/downloads.sha256" &&
    jq --arg key "$1" 'del(.embedded[] | select(.key == $key))' "$facts" >"$scratch/facts.json" &&
    cp "$scratch/facts.json" "$facts" || return 2
  (cd "$clone" && SOURCE_DATE_EPOCH=0 packaging/sbom/make-bills.sh "$scratch/downloads.sha256" \
    build/dist "$again") || status=$?
  git -C "$clone" checkout --quiet -- packaging/sbom/third-party.json
  return $status
}
refused_for "a library linked in that third-party.json has no entry for stops the bills" \
  "libc6-dev is linked in, and third-party.json names no entry for it" make_bills_without glibc

# --- Each check refuses a bill with its fault ----------------------------------

# fault BILL CHECK DESCRIPTION EXPECTED MUTATION: a copy of BILL that jq's
# MUTATION changes must fail CHECK, saying EXPECTED.
faults=0
fault() {
  local bill=$1 check=$2 description=$3 expected=$4 mutation=$5 broken
  faults=$((faults + 1))
  broken=$scratch/faults/$faults-$(format_of "$bill").json
  mkdir -p "$scratch/faults"
  jq --arg zip "${zip##*/}" --arg deb "${deb##*/}" --arg tarball "${tarball##*/}" \
    --arg msi "${msi##*/}" --arg stale "$stale" "$mutation" "$bill" >"$broken" ||
    setup_failed "jq could not break the bill: $mutation"
  refused_for "$(format_of "$bill"): $description" "$expected" "$check" "$broken"
}

zip=$(echo "$dist"/*.zip) deb=$(echo "$dist"/*.deb) tarball=$(echo "$dist"/*-linux-*.tar.gz)
msi=$(echo "$dist"/*.msi)
# A libc6-dev of before the point update that the build used.
libc_version=$(dpkg-query --show --showformat='${Version}' libc6-dev)
stale=$(sed -E 's/([0-9]+)$//' <<<"$libc_version")$(($(grep -oE '[0-9]+$' <<<"$libc_version") - 1))
flip='if .[-1:] == "0" then .[:-1] + "1" else .[:-1] + "0" end'
libc='(.. | objects | select(.name? == "libc6-dev"))'
spdx_libc='(.packages[] | select(.name == "libc6-dev"))'

# The faults either bill is checked for.
fault "$cdx" hashes_match "a wrong SHA-256" "differs from SHA256SUMS'" \
  "(.components[] | select(.name == \$zip) | .hashes[0].content) |= ($flip)"
fault "$spdx" hashes_match "a wrong SHA-256" "differs from SHA256SUMS'" \
  "(.packages[] | select(.packageFileName == \$zip) | .checksums[0].checksumValue) |= ($flip)"
fault "$cdx" versions_match "a stale libc6-dev version" "dpkg-query says $libc_version" \
  "$libc |= (.version = \$stale | .purl |= sub(\"@[^?]*\"; \"@\" + (\$stale | @uri)))"
fault "$spdx" versions_match "a stale libc6-dev version" "dpkg-query says $libc_version" \
  "$spdx_libc |= (.versionInfo = \$stale | .externalRefs[0].referenceLocator |= sub(\"@[^?]*\"; \"@\" + (\$stale | @uri)))"
fault "$cdx" versions_match "a stale source version" "dpkg-query says" \
  "$libc.pedigree.ancestors[0].version = \$stale"
fault "$cdx" schema_valid "a bad licence id" "must be equal to one of the allowed values" \
  "$libc.licenses = [{license: {id: \"LGPL-2.1-or-newer\"}}]"
fault "$cdx" licences_valid "a bad licence id" "LGPL-2.1-or-newer is no SPDX licence identifier" \
  "$libc.licenses = [{license: {id: \"LGPL-2.1-or-newer\"}}]"
fault "$cdx" licences_valid "a deprecated licence id" "LGPL-2.1 is a deprecated identifier" \
  "$libc.licenses = [{expression: \"LGPL-2.1+\"}]"
fault "$cdx" licences_valid "an expression that does not parse" "does not parse" \
  "$libc.licenses = [{expression: \"MIT AND\"}]"
fault "$spdx" licences_valid "a bad licence id" "LGPL-2.1-or-newer is no SPDX licence identifier" \
  "$spdx_libc.licenseDeclared = \"LGPL-2.1-or-newer\""
fault "$spdx" licences_valid "a deprecated licence id" "LGPL-2.1 is a deprecated identifier" \
  "$spdx_libc.licenseDeclared = \"LGPL-2.1+\""
fault "$spdx" licences_valid "an expression that does not parse" "does not parse" \
  "$spdx_libc.licenseDeclared = \"MIT AND\""
fault "$cdx" references_resolve "a dangling dependency" "nowhere is referred to but no bom-ref" \
  '.dependencies[0].dependsOn += ["nowhere"]'
fault "$cdx" references_resolve "a dangling tool of a workflow" "tool:nowhere is referred to" \
  '.formulation[0].workflows[0].resourceReferences += [{ref: "tool:nowhere"}]'
fault "$cdx" references_resolve "a bom-ref twice" "is not unique" \
  '.components[1]."bom-ref" = .components[0]."bom-ref"'
fault "$spdx" structure_valid "a dangling relationship" "SPDXRef-nowhere is no element" \
  '.relationships[0].relatedSpdxElement = "SPDXRef-nowhere"'
fault "$cdx" downloads_listed "a download left out" "the bill does not describe: ${deb##*/}" \
  'del(.components[] | select(.name == $deb))'
fault "$spdx" downloads_listed "a download left out" "the bill does not describe: ${deb##*/}" \
  'del(.packages[] | select(.packageFileName == $deb))'
fault "$cdx" embeds_linked "the C library left out" "< ${tarball##*/}"$'\t'libc6-dev \
  'del(.components[].components[]? | select(.name == "libc6-dev"))'
fault "$spdx" embeds_linked "the C library left out" "< ${tarball##*/}"$'\t'libc6-dev \
  '(.packages[] | select(.name == "libc6-dev") | .SPDXID) as $id
   | del(.relationships[] | select(.relatedSpdxElement == $id))'
fault "$cdx" embeds_linked "what the .msi's program embeds left out" "< ${msi##*/}"$'\t'mingw-w64 \
  'del(.components[] | select(.name == $msi) | .components)'
fault "$spdx" embeds_linked "what the .msi's program embeds left out" "< ${msi##*/}"$'\t'mingw-w64 \
  '(.packages[] | select(.packageFileName == $msi) | .SPDXID) as $id
   | del(.relationships[] | select(.spdxElementId == $id and .relationshipType == "STATIC_LINK"))'
fault "$cdx" dated_by_commit "another date" "not $(created "$cdx")" \
  '.metadata.timestamp = "2000-01-01T00:00:00Z"'
fault "$spdx" dated_by_commit "another date" "not $(created "$cdx")" \
  '.creationInfo.created = "2000-01-01T00:00:00Z"'
fault "$cdx" embeds_linked "another dependency" "the bill says" \
  '(.components[] | select(.scope == "required") | .properties[0].value) = "libc6 (>= 2.99)"'
fault "$spdx" embeds_linked "another dependency" "the bill says" \
  '(.relationships[] | select(.relationshipType == "DEPENDS_ON") | .comment) = "Depends: libc6 (>= 2.99)"'
fault "$cdx" notices_agree "a licence the notices do not state" "its notices say" \
  "$libc.licenses = [{license: {id: \"LGPL-2.1-only\"}}]"
fault "$spdx" notices_agree "a licence the notices do not state" "its notices say" \
  "$spdx_libc.licenseDeclared = \"LGPL-2.1-only\""
fault "$cdx" schema_valid "no bomFormat" "must have required property 'bomFormat'" 'del(.bomFormat)'
fault "$cdx" schema_valid "a component type of no kind" "must be equal to one of the allowed values" \
  '.components[0].type = "program"'

# The SPDX 2.3 format's rules, one a broken document. 64 hexadecimal digits:
sha256=$(printf x | sha256sum | cut -d' ' -f1)
while IFS='|' read -r description expected mutation; do
  fault "$spdx" structure_valid "$description" "$expected" "$mutation"
done <<EOF
no spdxVersion|spdxVersion is required|del(.spdxVersion)
another spdxVersion|is not SPDX-2.3|.spdxVersion = "SPDX-2.2"
another dataLicense|is not CC0-1.0|.dataLicense = "MIT"
another document SPDXID|is not SPDXRef-DOCUMENT|.SPDXID = "SPDXRef-DOC"
no document name|name is required|del(.name)
no documentNamespace|documentNamespace is required|del(.documentNamespace)
a namespace with a '#'|is no absolute URI without a '#'|.documentNamespace += "#part"
a namespace that is no URI|is no absolute URI|.documentNamespace = "result-report-1.0.0"
no creationInfo|creationInfo is required|del(.creationInfo)
a creation date of another form|is no date of the form|.creationInfo.created = "2026-12-20 02:40:13"
no creator|at least one creator is required|.creationInfo.creators = []
a creator of no kind|is not 'Person: ', 'Organization: ' or 'Tool: '|.creationInfo.creators[1] = "jq 1.6"
a package without a name|name is required|del(.packages[0].name)
a package without downloadLocation|downloadLocation is required|del(.packages[0].downloadLocation)
a downloadLocation of no form|is no URL, NONE or NOASSERTION|.packages[0].downloadLocation = "somewhere"
an SPDXID with another character|is not SPDXRef- and letters|.packages[0].SPDXID = "SPDXRef-a_b"
an SPDXID twice|is also|.packages[1].SPDXID = .packages[0].SPDXID
files analysed without a verification code|packageVerificationCode (a SHA1) is required|del(.packages[0].filesAnalyzed)
filesAnalyzed not a boolean|is not true or false|.packages[0].filesAnalyzed = "no"
a checksum algorithm of no kind|is no checksum algorithm|.packages[0].checksums[0].algorithm = "SHA-256"
a checksum in capitals|in lower-case hexadecimal|.packages[0].checksums[0].checksumValue |= ascii_upcase
a checksum too short|is no SHA256|.packages[0].checksums[0].checksumValue |= .[0:40]
a package purpose of no kind|is no package purpose|.packages[0].primaryPackagePurpose = "BINARY"
a supplier of no kind|is not NOASSERTION, 'Person: ' or 'Organization: '|.packages[0].supplier = "result-report maintainers"
a built date of no form|is no date of the form|.packages[0].builtDate = "yesterday"
a reference category of no kind|is no reference category|.packages[0].externalRefs[0].referenceCategory = "PACKAGE"
a package URL of no form|is no package URL|.packages[0].externalRefs[0].referenceLocator = "generic/result-report"
a relationship of no kind|is no relationship type|.relationships[0].relationshipType = "LINKS"
a relationship without its target|relatedSpdxElement is required|del(.relationships[0].relatedSpdxElement)
a relationship from nowhere|SPDXRef-nowhere is no element|.relationships[0].spdxElementId = "SPDXRef-nowhere"
a document that describes nothing|the document DESCRIBES nothing|del(.relationships[] | select(.relationshipType == "DESCRIBES"))
a file without checksums|checksums: at least one is required|.files = [{SPDXID: "SPDXRef-file", fileName: "./x"}]
a file without a SHA1|a file needs a SHA1 checksum|.files = [{SPDXID: "SPDXRef-file", fileName: "./x", checksums: [{algorithm: "SHA256", checksumValue: "$sha256"}]}]
a LicenseRef- not defined|is not in hasExtractedLicensingInfos|.hasExtractedLicensingInfos = []
a LicenseRef- id of another form|is not LicenseRef- and letters|.hasExtractedLicensingInfos[0].licenseId = "LicenseRef_x"
a LicenseRef- without its text|extractedText is required|del(.hasExtractedLicensingInfos[0].extractedText)
a LicenseRef- defined twice|is defined twice|.hasExtractedLicensingInfos += [.hasExtractedLicensingInfos[0]]
EOF

echo "sbom_test: $faults faulty bills tried"
finish
