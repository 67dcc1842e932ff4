#!/usr/bin/env bash
# Packs a package again from its files, so that two builds of the same files
# give the same bytes: members in name order, directories 0755 and files 0644
# or 0755 whatever the file mode mask, root the owner, every time
# SOURCE_DATE_EPOCH (the zip's DOS times in UTC), and the .deb's
# Installed-Size counted as dpkg-gencontrol counts it.
#   repack-reproducibly.sh TREE|PACKAGE.deb PACKAGE WORK_DIR
# TREE is the archive PACKAGE unpacked; the .deb is unpacked here. PACKAGE is
# replaced; WORK_DIR is scratch space. cpack runs it on each package it makes
# (reproducible-package.cmake, beside it), script/release on a .zip whose
# program it has signed.
set -euo pipefail
input=$1 package=$2 work=$3
epoch=${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH must be set}
# Name order is byte order, whatever the caller's locale.
export LC_ALL=C

fail() {
  echo "repack-reproducibly: $package: $*" >&2
  exit 1
}

normalize() {
  local tree=$1
  find "$tree" -type d -exec chmod 0755 {} +
  find "$tree" -type f -perm /111 -exec chmod 0755 {} +
  find "$tree" -type f ! -perm /111 -exec chmod 0644 {} +
  find "$tree" -exec touch -h -d "@$epoch" {} +
}

# dpkg-gencontrol's figure for the package's files: each file or symbolic
# link its size in KiB rounded up, and 1 for every other entry, the top
# directory too. (CPack's staging tree has no hard links to count once.)
installed_size() {
  find "$1" \( -type f -o -type l \) -printf '%s\n' -o -printf 'other\n' |
    awk '$1 == "other" { total += 1; next } { total += int(($1 + 1023) / 1024) }
      END { print total }'
}

mkdir -p "$work"
# zip adds .zip to a name without it.
output=$work/$(basename "$package")
case $package in
  *.tar.gz)
    normalize "$input"
    (cd "$input" && tar --create --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
      --mtime="@$epoch" -- *) | gzip -9 -n >"$output"
    ;;
  *.zip)
    normalize "$input"
    # -X: no owners or extra time stamps; -D: no directory entries.
    (cd "$input" && find . -type f -printf '%P\n' | sort |
      TZ=UTC zip -X -D -9 -q -@ "$output") || fail "zip failed (script/bootstrap windows-x86_64 installs it)"
    ;;
  *.deb)
    tree=$work/tree
    dpkg-deb --raw-extract "$input" "$tree"
    mv "$tree/DEBIAN" "$work/DEBIAN"
    size=$(installed_size "$tree")
    (cd "$tree" && find . -type f -printf '%P\0' | sort -z | xargs -0r md5sum) >"$work/DEBIAN/md5sums"
    sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$work/DEBIAN/control"
    grep -qx "Installed-Size: $size" "$work/DEBIAN/control" || fail "control has no Installed-Size"
    mv "$work/DEBIAN" "$tree/DEBIAN"
    normalize "$tree"
    # dpkg-deb sorts the members and dates the archive by SOURCE_DATE_EPOCH.
    dpkg-deb --root-owner-group -Zgzip -z9 --build "$tree" "$output" >/dev/null
    ;;
  *) fail "no way known to pack it again" ;;
esac
mv "$output" "$package"
