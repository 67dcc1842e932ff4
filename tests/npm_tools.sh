#!/usr/bin/env bash
# Installs the npm packages a check script's validators are, once a run,
# before its rows read them: a fixture of its own, so that rows running side
# by side never install into the same folder at once.
#   npm_tools.sh PACKAGE_DIR TOOLS_DIR
# PACKAGE_DIR holds package.json and package-lock.json (tests/sbom,
# tests/manifests); TOOLS_DIR, kept between runs, gets them as the lock pins
# them, installed again only when the lock changed.
set -uo pipefail
(($# == 2)) || {
  echo "usage: ${0##*/} PACKAGE_DIR TOOLS_DIR" >&2
  exit 2
}
# shellcheck source=tests/release_test_lib.sh
source "$(dirname "$0")/release_test_lib.sh" || exit 1
for tool in node npm; do
  command -v "$tool" >/dev/null || setup_failed "no $tool: script/bootstrap bill-checks"
done
# install_npm_tools keeps npm's output here, shown when it fails.
scratch=$(mktemp -d /tmp/result-report-npm.XXXXXX) || setup_failed "cannot make a scratch folder"
trap 'rm -rf "$scratch"' EXIT
install_npm_tools "$1" "$2"
echo "${0##*/}: $2 holds the packages of $1/package-lock.json"
