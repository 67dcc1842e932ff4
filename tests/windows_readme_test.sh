#!/usr/bin/env bash
# The .zip's README.txt is the man page as plain text, readable in Notepad:
# every line ends in CR LF, the page's sections are all there, and no
# terminal escapes or overstriking are left in it.
#   windows_readme_test.sh README.txt MANPAGE.in
set -euo pipefail
readme=$1 page=$2

fail() {
  echo "windows_readme_test: $*" >&2
  exit 1
}

[ -f "$readme" ] || fail "no $readme"
if LC_ALL=C grep -qv $'\r$' "$readme"; then
  fail "a line of $readme does not end in CR LF"
fi
if LC_ALL=C grep -q $'[\x1b\x08]' "$readme"; then
  fail "$readme holds escape sequences or overstriking"
fi
while read -r section; do
  grep -qx "${section}"$'\r' "$readme" || fail "$readme lacks the page's section $section"
done < <(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page")
echo "windows_readme_test: $readme is the man page"
