#!/usr/bin/env bash
# A statically linked program's package must name what it embeds of others'
# code, each with its licence, and say where the C library's source is.
#   notices_test.sh NOTICES linux|windows VERSION
set -euo pipefail
notices=$1 platform=$2 version=$3

fail() {
  echo "notices_test: $notices: $*" >&2
  exit 1
}

[ -f "$notices" ] || fail "missing"
text=$(tr -d '\r' <"$notices")
expect() {
  grep -qF -- "$1" <<<"$text" || fail "does not say '$1'"
}

# GCC's runtime is in every static program, with the exception that lets it be.
expect "GCC's runtime"
expect "GCC RUNTIME LIBRARY EXCEPTION"
expect "Version 3.1, 31 March 2009"
expect "requirements of the license of GCC."
case $platform in
  linux)
    expect "The GNU C Library"
    # The whole licence, from its title to its last line.
    expect "GNU LESSER GENERAL PUBLIC LICENSE"
    expect "Version 2.1, February 1999"
    expect "That's all there is to it!"
    # shellcheck disable=SC2016 # the backticks are the notice's own, literal
    grep -qE '`apt-get source glibc=[0-9][^`]*`' <<<"$text" ||
      fail "names no version of Debian's glibc source package"
    # The program's own source, for relinking against another C library.
    expect "result-report-$version.tar.gz"
    ;;
  windows)
    expect "The mingw-w64 runtime"
    expect "License: ZPL-2.1"
    grep -qE "source package mingw-w64 [0-9]" <<<"$text" ||
      fail "names no version of Debian's mingw-w64 source package"
    # Notepad's line ends, as every text file of the .zip.
    [ "$(grep -c $'\r$' "$notices")" -eq "$(wc -l <"$notices")" ] || fail "has lines not ended CRLF"
    ;;
  *) fail "unknown platform $platform" ;;
esac
echo "notices_test: $notices: passed"
