#!/usr/bin/env bash
# One answer of the tests' timestamp server, run by socat for each connection
# with the connection as its standard input and output, in the server's
# directory (release_test_lib.sh's start_timestamp_server):
#   timestamp_reply.sh good|garbage|silent
# good: the HTTP POST's RFC 3161 query answered by `openssl ts -reply`, with
# ts.cnf; garbage: random bytes, as a timestamp reply; silent: no answer,
# until the client goes. Each request's headers and openssl's output go to
# requests.log.
set -uo pipefail
mode=$1
length=0 headers=0
while IFS= read -r line; do
  line=${line%$'\r'}
  [ -n "$line" ] || break
  headers=$((headers + 1))
  echo "$mode: $line" >>requests.log
  case ${line,,} in
    content-length:*) length=${line//[!0-9]/} ;;
  esac
done
# A connection that asked nothing: a check that the server listens.
((headers)) || exit 0

# reply FILE: FILE as the body of a timestamp reply.
reply() {
  printf 'HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\n'
  printf 'Content-Length: %s\r\nConnection: close\r\n\r\n' "$(stat -c %s "$1")"
  cat "$1"
}

work=$(mktemp -d "$PWD/request.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
head -c "$length" >"$work/query"
case $mode in
  good)
    # One at a time: each reply takes the next serial number from the file.
    flock serial openssl ts -reply -config ts.cnf -queryfile "$work/query" \
      -out "$work/reply" >>requests.log 2>&1 || exit 1
    reply "$work/reply"
    ;;
  garbage)
    head -c 512 /dev/urandom >"$work/reply" && reply "$work/reply"
    ;;
  silent)
    # In the server's process group, which its end stops.
    timeout --foreground 300 cat >/dev/null
    ;;
  *)
    echo "timestamp_reply.sh: unknown mode '$mode'" >&2
    exit 2
    ;;
esac
