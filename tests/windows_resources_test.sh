#!/usr/bin/env bash
# The Windows program carries its version, as Explorer's Properties > Details
# and package managers read it, and a manifest that runs it as the invoking
# user on Windows 10 and 11.
#   windows_resources_test.sh PROGRAM.exe WINDRES VERSION
set -euo pipefail
program=$1 windres=$2 version=$3

fail() {
  echo "windows_resources_test: $*" >&2
  exit 1
}

resources=$("$windres" --input "$program" --output-format rc) ||
  fail "no resources readable in $program"

# VALUE "Name", "text" in the version resource's string table.
expect_string() {
  local got
  got=$(sed -n "s/^ *VALUE \"$1\", \"\\(.*\\)\"\$/\\1/p" <<<"$resources")
  [ "$got" = "$2" ] || fail "$1 is '$got', not '$2'"
}
expect_present() {
  grep -qF -- "$1" <<<"$resources" || fail "no $2 in the resources"
}

expect_string FileVersion "$version"
expect_string ProductVersion "$version"
expect_string ProductName result-report
expect_string OriginalFilename result-report.exe
expect_string InternalName result-report
[[ $(sed -n 's/^ *VALUE "LegalCopyright", "\(.*\)"$/\1/p' <<<"$resources") == Copyright* ]] ||
  fail "LegalCopyright is missing"
[ -n "$(sed -n 's/^ *VALUE "FileDescription", "\(.\+\)"$/\1/p' <<<"$resources")" ] ||
  fail "FileDescription is missing"
expect_present " FILEVERSION ${version//./, }, 0" "numeric file version $version"
expect_present " PRODUCTVERSION ${version//./, }, 0" "numeric product version $version"

expect_present '1 24 /* RT_MANIFEST */' "application manifest"
expect_present 'level=""asInvoker""' "asInvoker execution level in the manifest"
expect_present '<supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""/>' \
  "Windows 10 and 11 in the manifest's supported systems"
echo "windows_resources_test: version $version, manifest: passed"
