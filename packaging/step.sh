# shellcheck shell=bash
# Sourced by each step of packaging/ (packaging/README.md): how a step
# speaks to the release's caller, and how it reads the release's facts.
# A step's refusal is one line, `release: ...`, on standard error, as
# script/release's own.

# What they say may hold what a tool or server said: shown visible.
# shellcheck source=packaging/visible.sh
. "$(dirname "${BASH_SOURCE[0]}")/visible.sh"

say() { visible_line "release: $*"; }
warn() { visible_line "release: warning: $*" >&2; }
fail() {
  visible_line "release: $*" >&2
  exit 1
}

# usage LINE: the step's usage, and exit 2.
usage() {
  echo "usage: $*" >&2
  exit 2
}

# show_log LOG: LOG, indented, on standard error, as a failing step shows
# the output of the tool that failed.
show_log() { visible <"$1" | sed 's/^/  | /' >&2; }

# write_to FILE DIR COMMAND...: COMMAND's standard output, run in DIR,
# into FILE, through cat, which checks each write: some tools
# (apt-ftparchive) end well though their output could not be written, on a
# full disk. Fails for a write; returns 1 for COMMAND.
write_to() {
  local file=$1 dir=$2 written
  shift 2
  written=$( (cd "$dir" && "$@") | { cat >"$file"; } 2>&1) && return 0
  [ -z "$written" ] || fail "cannot write $file: ${written##*: }"
  return 1
}

# fact FACTS NAME: the one line FACTS/NAME holds.
fact() {
  local value
  IFS= read -r value <"$1/$2" || fail "$1/$2: no fact $2 of the release"
  printf '%s\n' "$value"
}

# builds_of FACTS KIND: the rows of FACTS/builds whose package is KIND
# (tarball, deb or zip), as they are.
builds_of() {
  local row package
  while IFS= read -r row; do
    read -r _ _ package _ <<<"$row"
    [ "$package" != "$2" ] || printf '%s\n' "$row"
  done <"$1/builds"
}

# A step that stops on a command it did not expect to fail still says so, in
# one line that names it.
set -E
trap 'visible_line "release: ${0##*/packaging/}: line $LINENO failed: $BASH_COMMAND" >&2' ERR
