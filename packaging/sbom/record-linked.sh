#!/usr/bin/env bash
# Run right after the program is linked (CMakeLists.txt): the Debian
# packages that hold what the linker's map MAP names, each with the version
# dpkg has of it now, into OUT, one a line, PACKAGE TAB VERSION, as
# dpkg-query names them. make-bills.sh names these versions as embedded, and
# refuses a package dpkg has at another version by then: the bills would
# name what was not linked.
#   record-linked.sh MAP OUT
# Without dpkg, no OUT: the bills, which need dpkg, say so.
set -euo pipefail
export LC_ALL=C
fail() {
  echo "record-linked: $*" >&2
  exit 1
}
(($# == 2)) || fail "usage: record-linked.sh MAP OUT"
map=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -f -- "$out" "$out.new" || fail "cannot remove the old $out"
command -v dpkg-query >/dev/null || exit 0
paths=$(awk -f "$here/map-links.awk" "$map" | cut -f 2 | sort -u) || fail "cannot read $map"
# By its real path or, where /lib is /usr/lib's link, by the path dpkg knows,
# as make-bills.sh finds the owners.
candidates=()
while IFS= read -r path; do
  [ -n "$path" ] || continue
  real=$(realpath -m -- "$path") || fail "realpath cannot resolve $path"
  [ -e "$real" ] || continue
  candidates+=("$real")
  case $real in /usr/*) candidates+=("${real#/usr}") ;; esac
done <<<"$paths"
: >"$out.new" || fail "cannot write $out.new"
if ((${#candidates[@]})); then
  # 1: some path is no package's.
  search=$(dpkg-query --search -- "${candidates[@]}" 2>/dev/null) || (($? == 1)) ||
    fail "dpkg-query --search failed on what $map names"
  owners=$(sed -n '/^diversion/d; s/: .*//p' <<<"$search" | tr ',' '\n' | sed 's/^ *//' | sort -u)
  if [ -n "$owners" ]; then
    mapfile -t owners <<<"$owners"
    dpkg-query --show --showformat='${binary:Package}\t${Version}\n' -- "${owners[@]}" |
      sort -u >"$out.new" || fail "dpkg-query --show failed on ${owners[*]}"
  fi
fi
mv -- "$out.new" "$out" || fail "cannot write $out"
