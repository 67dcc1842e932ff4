#!/usr/bin/env bash
# shellcheck disable=SC2016 # $base and the like in single quotes are jq's
# Checks the winget and Scoop manifests script/release writes, in the
# stage's releases (tests/release_stage.sh) `signed`, with --download-url
# BASE/, and `signed-again`, the x86-64 tarball and .deb (without which
# there is no apt or dnf repository to make) and the Windows .zip and .msi,
# with BASE without its slash, in another directory, time zone, locale and
# file mode mask; both signed with the throwaway certificate. Its rows check
#   - each manifest by the rules of the format it relies on, read by a YAML
#     or JSON parser and a schema validator (tests/manifests/, npm): winget's
#     1.10.0 version, installer and default locale manifests, Scoop's app
#     manifest;
#   - that they agree with what they name: file names and identifier,
#     version and locale; each Windows download described once, its URL
#     BASE/FILE, its SHA-256 the file's and SHA256SUMS'; the program's path in
#     the .zip and the .zip's top folder; the .msi's ProductCode, msiinfo's;
#     SHA256SUMS lists none of them; the .zip and .msi are the signed ones;
#     the .msi's install-location switch sets its install folder;
#     the apt and dnf entries name BASE/apt and BASE/rpm; the two releases
#     wrote the same manifests, and the same signed .msi and .zip;
#   - then each of those checks refuses a manifest broken as it looks for
#     (the fault rows), make-manifests a stage it cannot describe, and the
#     release a BASE with a control character.
#   release_manifests_test.sh SOURCE_DIR RELEASES TOOLS_DIR CASE
# TOOLS_DIR is where the fixture release.manifest-tools (tests/npm_tools.sh)
# installed tests/manifests/package.json's parser and validator; CASE is a
# row's name, or --list. The status is 1 if a check of the row failed.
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
  [ -z "$scratch" ] || rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- Reading the manifests ------------------------------------------------------

manifest() { node "$here/manifests/manifest.js" "$@"; }
# as_json FILE: the manifest, parsed, as JSON.
as_json() { manifest json "$1"; }

# winget_file DIR KIND: DIR's version, installer or locale manifest.
winget_file() {
  local found
  case $2 in
    version) found=$(find "$1" -name '*.yaml' ! -name '*.installer.yaml' ! -name '*.locale.*.yaml') ;;
    installer) found=$(find "$1" -name '*.installer.yaml') ;;
    locale) found=$(find "$1" -name '*.locale.*.yaml') ;;
  esac
  [[ -n $found && $found != *$'\n'* ]] || return 1
  printf '%s\n' "$found"
}

# zip_listing ZIP: the paths it holds, one a line.
zip_listing() { cmake -E chdir "$scratch" cmake -E tar tf "$1"; }
sha256_of() { sha256sum <"$1" | cut -d' ' -f1; }

# --- The checks -------------------------------------------------------------------

# schema_valid WINGET_DIR SCOOP_FILE: each by its schema.
schema_valid() {
  local kind status=0 file
  for kind in version installer locale; do
    file=$(winget_file "$1" "$kind") || {
      echo "$1 holds no one $kind manifest"
      status=1
      continue
    }
    manifest validate "$here/manifests/winget-$kind.schema.json" "$file" || status=1
  done
  manifest validate "$here/manifests/scoop.schema.json" "$2" || status=1
  return "$status"
}

# winget_agrees WINGET_DIR VERSION: three files, named for the identifier each
# holds and the locale, all of VERSION.
winget_agrees() {
  local dir=$1 version=$2 kind file json id names status=0
  id=$(as_json "$(winget_file "$dir" version)" | jq -r .PackageIdentifier) || return 1
  names=$(cd "$dir" && ls)
  local locale
  locale=$(as_json "$(winget_file "$dir" version)" | jq -r .DefaultLocale)
  [ "$names" = "$(printf '%s\n' "$id.installer.yaml" "$id.locale.$locale.yaml" "$id.yaml" | sort)" ] || {
    echo "the files are ${names//$'\n'/ }, not $id.yaml, $id.installer.yaml and $id.locale.$locale.yaml"
    status=1
  }
  for kind in version installer locale; do
    file=$(winget_file "$dir" "$kind") || return 1
    json=$(as_json "$file") || return 1
    [ "$(jq -r .PackageIdentifier <<<"$json")" = "$id" ] ||
      { echo "${file##*/}: PackageIdentifier $(jq -r .PackageIdentifier <<<"$json") differs from $id"; status=1; }
    [ "$(jq -r .PackageVersion <<<"$json")" = "$version" ] ||
      { echo "${file##*/}: PackageVersion $(jq -r .PackageVersion <<<"$json") differs from $version"; status=1; }
  done
  [ "$(as_json "$(winget_file "$dir" locale)" | jq -r .PackageLocale)" = "$locale" ] ||
    { echo "the locale manifest's PackageLocale is not $locale, the DefaultLocale"; status=1; }
  echo "$id $version, $locale"
  return "$status"
}

# installers_match WINGET_DIR STAGE: each Windows download of STAGE described
# by one installer, and each installer's URL, SHA-256, program path and
# ProductCode those of its file.
installers_match() {
  local json stage=$2 file name url count status=0 path alias code
  json=$(as_json "$(winget_file "$1" installer)") || return 1
  for file in "$stage"/*-win64.zip "$stage"/*-win64.msi; do
    [ -f "$file" ] || continue
    name=${file##*/}
    count=$(jq --arg url "$base/$name" '[(.Installers // [])[] | select(.InstallerUrl == $url)] | length' <<<"$json")
    [ "$count" = 1 ] || { echo "$count installers of $base/$name, not one"; status=1; }
  done
  while IFS=$'\t' read -r url sha256 type; do
    name=${url##*/}
    [ "$url" = "$base/$name" ] || { echo "$url is not $base/$name"; status=1; }
    [ -f "$stage/$name" ] || { echo "$url names no file of the release"; status=1; continue; }
    [ "$sha256" = "$(sha256_of "$stage/$name" | tr a-f A-F)" ] ||
      { echo "$name: InstallerSha256 $sha256 differs from the file's, in capitals"; status=1; }
    case $type in
      zip)
        while IFS=$'\t' read -r path alias; do
          zip_listing "$stage/$name" | grep -qxF "${path//\\//}" ||
            { echo "$name: RelativeFilePath $path is no file in it"; status=1; }
          [ "$alias" = result-report ] ||
            { echo "$name: PortableCommandAlias $alias, not result-report"; status=1; }
        done < <(jq -r --arg url "$url" '.Installers[] | select(.InstallerUrl == $url)
          | .NestedInstallerFiles[] | [.RelativeFilePath, .PortableCommandAlias] | join("\t")' <<<"$json")
        ;;
      msi)
        code=$(msiinfo export "$stage/$name" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }')
        [ "$(jq -r --arg url "$url" '.Installers[] | select(.InstallerUrl == $url) | .ProductCode' <<<"$json")" = "$code" ] ||
          { echo "$name: ProductCode differs from $code, which msiinfo says"; status=1; }
        ;;
    esac
    echo "$name: $type, $sha256"
  done < <(jq -r '(.Installers // [])[] | [.InstallerUrl, .InstallerSha256, .InstallerType] | @tsv' <<<"$json")
  return "$status"
}

# install_location WINGET_DIR STAGE: winget's InstallerSwitches.InstallLocation
# (manifest schema 1.10.0: what winget install --location passes the
# installer, <INSTALLPATH> replaced by the folder given) of the .msi sets the
# folder its program installs into, the program's component's Directory,
# to "<INSTALLPATH>", quoted, as msiexec takes a property with blanks.
install_location() {
  local json url switch folder
  json=$(as_json "$(winget_file "$1" installer)") || return 1
  url=$base/$(basename "$(echo "$2"/*-win64.msi)")
  switch=$(jq -r --arg url "$url" '.Installers[] | select(.InstallerUrl == $url)
    | .InstallerSwitches.InstallLocation // "none"' <<<"$json")
  folder=$(msiinfo export "$(echo "$2"/*-win64.msi)" Component | tr -d '\r' |
    awk -F'\t' '$1 == "Program" { print $3 }')
  echo "${url##*/}: InstallLocation $switch; the program's folder $folder"
  [ -n "$folder" ] && [ "$switch" = "$folder=\"<INSTALLPATH>\"" ]
}

# scoop_matches SCOOP_FILE STAGE VERSION: its download the .zip of STAGE, by
# URL and SHA-256, its extract_dir the .zip's top folder, holding bin.
scoop_matches() {
  local json zip status=0 top
  json=$(as_json "$1") || return 1
  zip=$(echo "$2"/*-win64.zip)
  top=$(zip_listing "$zip" | cut -d/ -f1 | sort -u)
  jq -e --arg url "$base/${zip##*/}" '.architecture."64bit".url == $url' <<<"$json" >/dev/null ||
    { echo "url $(jq -r '.architecture."64bit".url' <<<"$json") is not $base/${zip##*/}"; status=1; }
  jq -e --arg hash "$(sha256_of "$zip")" '.architecture."64bit".hash == $hash' <<<"$json" >/dev/null ||
    { echo "hash $(jq -r '.architecture."64bit".hash' <<<"$json") differs from the .zip's"; status=1; }
  jq -e --arg top "$top" '.architecture."64bit".extract_dir == $top' <<<"$json" >/dev/null ||
    { echo "extract_dir $(jq -r '.architecture."64bit".extract_dir' <<<"$json") is not the .zip's top folder, $top"; status=1; }
  zip_listing "$zip" | grep -qxF "$top/$(jq -r .bin <<<"$json")" ||
    { echo "bin $(jq -r .bin <<<"$json") is not in $top/ of the .zip"; status=1; }
  jq -e --arg version "$3" '.version == $version' <<<"$json" >/dev/null ||
    { echo "version $(jq -r .version <<<"$json") differs from $3"; status=1; }
  echo "${zip##*/}: $top/$(jq -r .bin <<<"$json")"
  return "$status"
}

# sums_cover DIST: SHA256SUMS lists no manifest, and lists each file the
# manifests name with the SHA-256 they give it.
sums_cover() {
  local dist=$1 status=0 url sha256
  ! grep -E '  (winget|scoop)/|\.yaml$|  result-report\.json$' "$dist/SHA256SUMS" ||
    { echo "SHA256SUMS lists a manifest"; status=1; }
  while IFS=$'\t' read -r url sha256; do
    grep -qx "${sha256,,}  ${url##*/}" "$dist/SHA256SUMS" ||
      { echo "SHA256SUMS does not list ${url##*/} with $sha256"; status=1; }
  done < <(as_json "$(winget_file "$dist/winget" installer)" |
    jq -r '.Installers[] | [.InstallerUrl, .InstallerSha256] | @tsv'
  as_json "$dist/scoop/result-report.json" | jq -r '.architecture."64bit" | [.url, .hash] | @tsv')
  return "$status"
}

# windows_signed DIST: the .msi, and the program in the .zip, carry the
# throwaway certificate's signature.
windows_signed() {
  local exe
  rm -rf "$scratch/zip" && mkdir "$scratch/zip" &&
    cmake -E chdir "$scratch/zip" cmake -E tar xf "$(echo "$1"/*-win64.zip)" &&
    exe=$(find "$scratch/zip" -name result-report.exe) && [ -n "$exe" ] || return 1
  for file in "$exe" "$1"/*-win64.msi; do
    timeout 60 osslsigncode verify -CAfile "$keys/release.crt" -in "$file" >"$scratch/verify.log" 2>&1 || {
      cat "$scratch/verify.log"
      return 1
    }
    echo "${file##*/}: $(grep -E 'Signature verification' "$scratch/verify.log")"
  done
}

repositories_named() {
  grep -E '^(URIs: |baseurl=|gpgkey=)' "$1/apt/result-report.sources" "$1/rpm/result-report.repo"
  grep -qx "URIs: $base/apt" "$1/apt/result-report.sources" &&
    grep -qx "baseurl=$base/rpm" "$1/rpm/result-report.repo" &&
    grep -qx "gpgkey=$base/rpm/RPM-GPG-KEY-result-report" "$1/rpm/result-report.repo"
}

# --- Setting up ---------------------------------------------------------------------

# What the rows name; set from the stage unless they are only listed.
version="" base="" dist="" again="" clone="" msi="" product_code="" zip_name="" other_sha256="" other_sha256_upper=""
use_stage "$2"
scratch=$(mktemp -d /tmp/result-report-manifests.XXXXXX) || setup_failed "cannot make a scratch folder"
for tool in node jq msiinfo osslsigncode openssl cmake; do
  command -v "$tool" >/dev/null ||
    setup_failed "no $tool: script/bootstrap windows-x86_64 signing bills bill-checks"
done
if ! cmp -s "$here/manifests/package-lock.json" "$tools_dir/installed-lock.json" ||
  [ ! -d "$tools_dir/node_modules" ]; then
  setup_failed "$tools_dir holds no validator of tests/manifests/package-lock.json: the fixture release.manifest-tools installs it"
fi
export NODE_PATH=$tools_dir/node_modules
dist=$releases/signed again=$releases/signed-again clone=$releases/clone-signed
# The .msi's ProductCode, as msiinfo reads it, for the fault rows.
msi=$(echo "$dist"/*-win64.msi)
product_code=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }')
[ -n "$product_code" ] || setup_failed "msiinfo reads no ProductCode from ${msi##*/}"
zip_name=result-report-$version-win64.zip
other_sha256=$(sha256_of "$(echo "$dist"/*_amd64.deb)") || setup_failed "cannot read the .deb of $dist"
other_sha256_upper=$(tr a-f A-F <<<"$other_sha256")

# --- The manifests as released --------------------------------------------------

row schema-valid check --show "each manifest valid by its schema" schema_valid "$dist/winget" "$dist/scoop/result-report.json"
row winget-named check --show "winget: named for their identifier and locale, of version $version" winget_agrees "$dist/winget" "$version"
row winget-installers check --show "winget: each Windows download described, by its URL and SHA-256" installers_match "$dist/winget" "$dist"
row winget-install-location check --show "winget: the .msi's InstallLocation switch sets its install folder" install_location "$dist/winget" "$dist"
row scoop-zip check --show "scoop: the .zip, by its URL and SHA-256, its top folder and program" scoop_matches "$dist/scoop/result-report.json" "$dist" "$version"
row sums-cover check "SHA256SUMS lists no manifest, and each download they name with their SHA-256" sums_cover "$dist"
row windows-signed check --show "the .msi and the .zip's program they describe are the signed ones" windows_signed "$dist"
row repositories-named check --show "the apt and dnf entries name $base/apt and $base/rpm" repositories_named "$dist"
same_manifests() {
  diff -r "$1/winget" "$2/winget" && diff -r "$1/scoop" "$2/scoop" && ls "$1/winget" "$1/scoop"
}
row same-manifests-again check --show "released again elsewhere, BASE without its trailing slash: the same manifests" same_manifests "$dist" "$again"
# Signed with the same certificate, dated by the commit: the same bytes.
same_windows_downloads() {
  local file
  for file in "$1"/*.msi "$1"/*.zip; do
    cmp "$file" "$2/${file##*/}" || return 1
    echo "${file##*/}: the same bytes"
  done
}
row same-windows-downloads-again check --show "released again elsewhere, signed with the same certificate: the same .msi and .zip" same_windows_downloads "$dist" "$again"

# --- Each check refuses a manifest broken as it looks for ----------------------------

# fault STAGE KIND CHECK DESCRIPTION EXPECTED PROGRAM EXPRESSION: a copy of
# STAGE's manifests whose KIND manifest (version, installer, locale or
# scoop) PROGRAM (sed or jq) changes by EXPRESSION must fail CHECK, run as
# on STAGE, saying EXPECTED.
fault() {
  local stage=$1 kind=$2 check=$3 description=$4 expected=$5 program=$6 expression=$7
  local copy=$scratch/faults/copy file
  { mkdir -p "$copy" && cp -r "$stage/winget" "$stage/scoop" "$copy/"; } ||
    setup_failed "cannot copy the manifests"
  if [ "$kind" = scoop ]; then file=$copy/scoop/result-report.json; else file=$(winget_file "$copy/winget" "$kind"); fi
  case $program in
    sed) sed -i -e "$expression" "$file" ;;
    jq) jq "$expression" "$file" >"$file.new" && mv "$file.new" "$file" ;;
  esac || setup_failed "$program could not break the manifest: $expression"
  cmp -s "$file" "${file/$copy/$stage}" && setup_failed "$program left the manifest as it was: $expression"
  case $check in
    schema_valid) refused_for "$kind: $description" "$expected" schema_valid "$copy/winget" "$copy/scoop/result-report.json" ;;
    winget_agrees) refused_for "$kind: $description" "$expected" winget_agrees "$copy/winget" "$version" ;;
    installers_match) refused_for "$kind: $description" "$expected" installers_match "$copy/winget" "$stage" ;;
    install_location) refused_for "$kind: $description" "$expected" install_location "$copy/winget" "$stage" ;;
    scoop_matches) refused_for "$kind: $description" "$expected" scoop_matches "$copy/scoop/result-report.json" "$stage" "$version" ;;
    sums_cover) cp "$stage/SHA256SUMS" "$copy/" && refused_for "$kind: $description" "$expected" sums_cover "$copy" ;;
  esac
}

# The rules of the formats, one a broken copy: fault STAGE KIND CHECK
# DESCRIPTION EXPECTED PROGRAM EXPRESSION.
row schema-refuses-installer-no-sha256 fault "$dist" installer schema_valid 'no InstallerSha256' "must have required property 'InstallerSha256'" sed '/InstallerSha256:/d'
row schema-refuses-installer-sha256-of-63-digits fault "$dist" installer schema_valid 'a SHA-256 of 63 digits' 'must match pattern "^[A-Fa-f0-9]{64}$"' sed "s/\\(InstallerSha256: '.\\).\\(.*\\)/\\1\\2/"
row schema-refuses-installer-architecture-of-no-kind fault "$dist" installer schema_valid 'an Architecture of no kind' '/Installers/0/Architecture: must be equal to one of the allowed values' sed "s/Architecture: 'x64'/Architecture: 'x86_64'/"
row schema-refuses-installer-installer-type-of-no-kind fault "$dist" installer schema_valid 'an InstallerType of no kind' '/Installers/1/InstallerType: must be equal to one of the allowed values' sed "s/InstallerType: 'zip'/InstallerType: 'archive'/"
row schema-refuses-installer-nested-type-of-no-kind fault "$dist" installer schema_valid 'a NestedInstallerType of no kind' '/Installers/1/NestedInstallerType: must be equal to one of the allowed values' sed "s/NestedInstallerType: 'portable'/NestedInstallerType: 'zip'/"
row schema-refuses-installer-zip-without-nested-files fault "$dist" installer schema_valid 'a .zip without NestedInstallerFiles' "must have required property 'NestedInstallerFiles'" sed '/NestedInstallerFiles:/,/PortableCommandAlias:/d'
row schema-refuses-installer-portable-without-command fault "$dist" installer schema_valid 'a portable program without its command' "must have required property 'PortableCommandAlias'" sed '/PortableCommandAlias:/d'
row schema-refuses-installer-installer-of-no-type fault "$dist" installer schema_valid 'an installer of no type' "must have required property 'InstallerType'" sed '/  InstallerType:/d'
row schema-refuses-installer-ftp-url fault "$dist" installer schema_valid 'an ftp:// InstallerUrl' '/Installers/0/InstallerUrl: must match pattern' sed "s|InstallerUrl: 'https|InstallerUrl: 'ftp|"
row schema-refuses-installer-misspelt-field fault "$dist" installer schema_valid 'a misspelt field' 'must NOT have additional properties' sed 's/InstallerSha256:/InstallerSha265:/'
row schema-refuses-installer-no-installers fault "$dist" installer schema_valid 'no Installers' "must have required property 'Installers'" sed '/^Installers:/,/^ManifestType/{/^ManifestType/!d}'
row schema-refuses-installer-identifier-without-dot fault "$dist" installer schema_valid 'a PackageIdentifier without a dot' '/PackageIdentifier: must match pattern' sed "s/^PackageIdentifier: '[^.]*\\./PackageIdentifier: '/"
row schema-refuses-installer-version-with-colon fault "$dist" installer schema_valid 'a PackageVersion with a colon' '/PackageVersion: must match pattern' sed "s/^PackageVersion: '/PackageVersion: '1:/"
row schema-refuses-installer-other-manifest-version fault "$dist" installer schema_valid 'another ManifestVersion' '/ManifestVersion: must be equal to constant' sed "s/^ManifestVersion: .*/ManifestVersion: '1.9.0'/"
row schema-refuses-installer-other-manifest-type fault "$dist" installer schema_valid 'another ManifestType' '/ManifestType: must be equal to constant' sed "s/^ManifestType: .*/ManifestType: 'singleton'/"
row schema-refuses-installer-key-twice fault "$dist" installer schema_valid 'a key given twice' 'Map keys must be unique' sed 's/^\(PackageVersion: .*\)/\1\n\1/'
row schema-refuses-installer-two-documents fault "$dist" installer schema_valid 'two YAML documents' 'holds 2 YAML documents' sed "\$a---\\nPackageVersion: '1.0.0'"
row schema-refuses-version-no-default-locale fault "$dist" version schema_valid 'no DefaultLocale' "must have required property 'DefaultLocale'" sed '/^DefaultLocale:/d'
row schema-refuses-version-default-locale-of-no-form fault "$dist" version schema_valid 'a DefaultLocale of no form' '/DefaultLocale: must match pattern' sed "s/^DefaultLocale: .*/DefaultLocale: 'english'/"
row schema-refuses-version-other-manifest-type fault "$dist" version schema_valid 'another ManifestType' '/ManifestType: must be equal to constant' sed "s/^ManifestType: .*/ManifestType: 'installer'/"
row schema-refuses-locale-no-license fault "$dist" locale schema_valid 'no License' "must have required property 'License'" sed '/^License:/d'
row schema-refuses-locale-no-publisher fault "$dist" locale schema_valid 'no Publisher' "must have required property 'Publisher'" sed '/^Publisher:/d'
row schema-refuses-locale-no-short-description fault "$dist" locale schema_valid 'no ShortDescription' "must have required property 'ShortDescription'" sed '/^ShortDescription:/d'
row schema-refuses-locale-short-description-too-short fault "$dist" locale schema_valid 'a ShortDescription too short' 'must NOT have fewer than 3 characters' sed "s/^ShortDescription: .*/ShortDescription: 'ab'/"
row schema-refuses-locale-package-url-of-no-form fault "$dist" locale schema_valid 'a PackageUrl of no form' '/PackageUrl: must match pattern' sed "s/^PackageUrl: .*/PackageUrl: 'result-report.example'/"
row schema-refuses-scoop-no-version fault "$dist" scoop schema_valid 'no version' "must have required property 'version'" jq 'del(.version)'
row schema-refuses-scoop-version-with-blank fault "$dist" scoop schema_valid 'a version with a blank' '/version: must match pattern' jq '.version = "1.0 0"'
row schema-refuses-scoop-hash-of-no-form fault "$dist" scoop schema_valid 'a hash of no form' '/architecture/64bit/hash: must match pattern' jq '.architecture."64bit".hash |= "sha256:" + .[0:60]'
row schema-refuses-scoop-url-with-variable fault "$dist" scoop schema_valid 'a url with a variable' '/architecture/64bit/url: must NOT be valid' jq '.architecture."64bit".url |= sub("1.0.0"; "$version")'
row schema-refuses-scoop-homepage-no-uri fault "$dist" scoop schema_valid 'a homepage that is no URI' '/homepage: must match format "uri"' jq '.homepage = "result report"'
row schema-refuses-scoop-no-license fault "$dist" scoop schema_valid 'no license' "must have required property 'license'" jq 'del(.license)'
row schema-refuses-scoop-32-bit-only fault "$dist" scoop schema_valid 'a 32-bit download only' "must have required property '64bit'" jq '.architecture = {"32bit": .architecture."64bit"}'
row schema-refuses-scoop-misspelt-field fault "$dist" scoop schema_valid 'a misspelt field' 'must NOT have additional properties' jq '.bins = .bin'
row winget-installers-refuses-other-files-sha256 fault "$dist" installer installers_match 'the SHA-256 of another file' "InstallerSha256 $other_sha256_upper differs from the file's" sed "s/InstallerSha256: '.*'/InstallerSha256: '$other_sha256_upper'/"
row winget-installers-refuses-sha256-in-small-letters fault "$dist" installer installers_match 'a SHA-256 in small letters' "differs from the file's, in capitals" sed "s/InstallerSha256: '\\(.*\\)'/InstallerSha256: '\\L\\1'/"
row winget-installers-refuses-zip-at-other-address fault "$dist" installer installers_match 'the .zip at another address' "0 installers of $base/$zip_name, not one" sed "s|$base/|$base/old/|"
row winget-installers-refuses-no-zip-installer fault "$dist" installer installers_match 'no installer of the .zip' "0 installers of $base/$zip_name, not one" sed '/^- Architecture/,/^ManifestType/{/^ManifestType/!d}'
row winget-installers-refuses-path-zip-lacks fault "$dist" installer installers_match 'a program path the .zip lacks' "RelativeFilePath result-report-$version-win64\\report.exe is no file in it" sed 's/\\result-report.exe/\\report.exe/'
row winget-installers-refuses-other-command fault "$dist" installer installers_match 'another command' 'PortableCommandAlias report, not result-report' sed "s/PortableCommandAlias: .*/PortableCommandAlias: 'report'/"
row winget-installers-refuses-other-product-code fault "$dist" installer installers_match 'another ProductCode' "ProductCode differs from $product_code" sed "s/ProductCode: .*/ProductCode: '{00000000-0000-0000-0000-000000000000}'/"
row schema-refuses-installer-product-code-in-small-letters fault "$dist" installer schema_valid 'a ProductCode in small letters' '/Installers/0/ProductCode: must match pattern' sed "s/ProductCode: '\\(.*\\)'/ProductCode: '\\L\\1'/"
row schema-refuses-installer-msi-of-no-scope fault "$dist" installer schema_valid 'an .msi of no Scope' "must have required property 'Scope'" sed '/Scope:/d'
row schema-refuses-installer-scope-of-no-kind fault "$dist" installer schema_valid 'a Scope of no kind' '/Installers/0/Scope: must be equal to one of the allowed values' sed "s/Scope: 'machine'/Scope: 'system'/"
row schema-refuses-installer-empty-install-location fault "$dist" installer schema_valid 'an empty InstallLocation switch' 'InstallLocation: must NOT have fewer than 1 characters' sed "s/InstallLocation: .*/InstallLocation: ''/"
row schema-refuses-installer-misspelt-switch fault "$dist" installer schema_valid 'a misspelt switch' '/Installers/0/InstallerSwitches: must NOT have additional properties' sed 's/InstallLocation:/InstallFolder:/'
row winget-install-location-refuses-no-switch fault "$dist" installer install_location 'no InstallLocation switch' 'InstallLocation none' sed '/InstallerSwitches:/,/InstallLocation:/d'
row winget-install-location-refuses-targetdir fault "$dist" installer install_location "winget's own switch, TARGETDIR" 'InstallLocation TARGETDIR="<INSTALLPATH>"' sed 's/INSTALLDIR=/TARGETDIR=/'
row winget-install-location-refuses-unquoted fault "$dist" installer install_location 'the folder unquoted' 'InstallLocation INSTALLDIR=<INSTALLPATH>' sed 's/"<INSTALLPATH>"/<INSTALLPATH>/'
row schema-refuses-installer-msi-without-product-code fault "$dist" installer schema_valid 'an .msi without its ProductCode' "must have required property 'ProductCode'" sed '/ProductCode:/d'
row winget-named-refuses-locale-other-version fault "$dist" locale winget_agrees 'another PackageVersion' "PackageVersion 9.9.9 differs from $version" sed "s/^PackageVersion: .*/PackageVersion: '9.9.9'/"
row winget-named-refuses-installer-other-identifier fault "$dist" installer winget_agrees 'another PackageIdentifier' 'PackageIdentifier Other.Package differs' sed "s/^PackageIdentifier: .*/PackageIdentifier: 'Other.Package'/"
row winget-named-refuses-version-other-default-locale fault "$dist" version winget_agrees 'another DefaultLocale' 'PackageLocale is not en-GB, the DefaultLocale' sed "s/^DefaultLocale: .*/DefaultLocale: 'en-GB'/"
row scoop-zip-refuses-other-files-sha256 fault "$dist" scoop scoop_matches 'the SHA-256 of another file' "hash $other_sha256 differs from the .zip's" jq ".architecture.\"64bit\".hash = \"$other_sha256\""
row scoop-zip-refuses-zip-at-other-address fault "$dist" scoop scoop_matches 'the .zip at another address' "is not $base/$zip_name" jq '.architecture."64bit".url |= sub("/result-report-"; "/old/result-report-")'
row scoop-zip-refuses-other-extract-dir fault "$dist" scoop scoop_matches 'an extract_dir of another name' "extract_dir result-report is not the .zip's top folder" jq '.architecture."64bit".extract_dir = "result-report"'
row scoop-zip-refuses-program-zip-lacks fault "$dist" scoop scoop_matches 'a program the .zip lacks' 'bin report.exe is not in' jq '.bin = "report.exe"'
row scoop-zip-refuses-other-version fault "$dist" scoop scoop_matches 'another version' "version 9.9.9 differs from $version" jq '.version = "9.9.9"'
row sums-cover-refuses-other-files-sha256 fault "$dist" installer sums_cover "the SHA-256 of another file, not SHA256SUMS'" "SHA256SUMS does not list $zip_name" sed "s/InstallerSha256: '.*'/InstallerSha256: '$other_sha256_upper'/"

sums_list_manifest() { echo "0000  winget/x.yaml" >>"$1/SHA256SUMS" && sums_cover "$1"; }
sums_listing_manifest() {
  if ! { mkdir -p "$scratch/faults/sums" &&
    cp -r "$dist/winget" "$dist/scoop" "$dist/SHA256SUMS" "$scratch/faults/sums/"; }; then
    setup_failed "cannot copy the manifests"
  fi
  refused_for "SHA256SUMS listing a manifest" "SHA256SUMS lists a manifest" sums_list_manifest "$scratch/faults/sums"
}
row sums-cover-refuses-listed-manifest sums_listing_manifest

# --- What make-manifests and the release refuse --------------------------------------

# make_manifests STAGE: make-manifests of the release's build trees, which
# it only reads, into STAGE, of the scratch folder.
make_manifests() { (cd "$clone" && packaging/windows/make-manifests build/dist/facts "$1" "$base"); }
# refused_stage KIND DESCRIPTION EXPECTED: make-manifests given a stage of
# the release's Windows downloads without the .zip (no-zip), without the .msi
# (no-msi), or with a second .zip (two-zips), must refuse it, saying
# EXPECTED.
refused_stage() {
  local kind=$1 description=$2 expected=$3 stage=$scratch/stage-$1
  mkdir -p "$stage" || setup_failed "cannot make $stage"
  case $kind in
    no-zip) cp "$msi" "$stage/" ;;
    no-msi) cp "$dist/$zip_name" "$stage/" ;;
    two-zips) cp "$dist/$zip_name" "$msi" "$stage/" && cp "$dist/$zip_name" "$stage/copy-win64.zip" ;;
  esac || setup_failed "cannot make the stage make-manifests refuses"
  refused_for "make-manifests: $description" "$expected" make_manifests "$stage"
}
row make-manifests-refuses-no-zip refused_stage no-zip "a stage without the .zip" "holds no Windows .zip"
row make-manifests-refuses-no-msi refused_stage no-msi "a stage without the .msi" "holds no Windows .msi"
row make-manifests-refuses-two-zips refused_stage two-zips "a stage of two .zips" "holds more than one Windows .zip"

# BASEs the table of release_inputs_test.sh cannot hold, whose control
# characters the one line of the refusal shows as '?'. Succeeds, so that
# refused_for fails, unless the release stopped in one line, dist/ as it was:
# in a clone of its own, holding a copy of the release's dist/.
refused_base() {
  local status=0 lines work=$scratch/clone
  clone "$work"
  cp -a "$dist" "$work/dist" && cp -a "$dist" "$scratch/dist-before" || return 2
  (cd "$work" && timeout 60 script/release --download-url "$1") >"$scratch/refused.out" 2>"$scratch/refused.err" || status=$?
  cat "$scratch/refused.err"
  lines=$(grep -c . "$scratch/refused.err")
  diff -r "$scratch/dist-before" "$work/dist" >/dev/null || { echo "dist/ changed"; status=0; }
  [ "$lines" = 1 ] || { echo "$lines lines on stderr, not one"; status=0; }
  return "$status"
}
row release-refuses-base-with-line-feed refused_for "a BASE with a line feed" "release: --download-url https://x.example/a?b: holds a control character" refused_base $'https://x.example/a\nb'
row release-refuses-base-with-tab refused_for "a BASE with a tab" "release: --download-url https://x.example/a?b: holds a blank" refused_base $'https://x.example/a\tb'

finish
