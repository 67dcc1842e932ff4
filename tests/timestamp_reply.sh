#!/usr/bin/env bash
# One answer of the tests' timestamp server, run by socat for each connection
# with the connection as its standard input and output, in the server's
# directory (release_test_lib.sh's start_timestamp_server):
#   timestamp_reply.sh MODE
# good: the HTTP POST's RFC 3161 query answered by `openssl ts -reply`, with
# ts.cnf; garbage: random bytes, as a timestamp reply; silent: no answer,
# until the client goes. The replies a careless or hostile authority gives,
# each well formed: other-digest, a token for another digest than the one
# asked for; no-usage, a token signed by a certificate of the authority's
# that is not for time stamping (plain.crt); expired, by its expired
# certificate (expired.crt); no-certificate, a token that carries no
# certificate; escapes, an HTTP error whose reason phrase holds terminal
# escapes. Each request's headers and openssl's output go to requests.log.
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

# asked WHAT: the query's hash algorithm (algorithm) or digest (digest).
asked() {
  openssl asn1parse -inform DER -in "$work/query" | awk -v what="$1" '
    /:d=3 / && /OBJECT/ && what == "algorithm" { sub(/.*:/, ""); sub(/ +$/, ""); print }
    /:d=2 / && /OCTET STRING/ && what == "digest" { sub(/.*:/, ""); print }'
}

# query_for DIGEST [-cert]: a query of the same algorithm for DIGEST, in
# place of the client's.
query_for() {
  local algorithm
  algorithm=$(asked algorithm) && [ -n "$algorithm" ] &&
    openssl ts -query -digest "$1" -"$algorithm" -no_nonce "${@:2}" -out "$work/query" \
      2>>requests.log
}

# answer [SECTION]: the query answered by ts.cnf's authority, or SECTION's,
# as the reply.
answer() {
  # One at a time: each reply takes the next serial number from the file.
  flock serial openssl ts -reply -config ts.cnf ${1:+-section "$1"} -queryfile "$work/query" \
    -out "$work/reply" >>requests.log 2>&1
}

# der_sequence FILE...: the DER SEQUENCE of FILEs' bytes.
der_sequence() {
  local size header
  size=$(cat "$@" | wc -c)
  if ((size < 128)); then
    printf -v header '\\x30\\x%02x' "$size"
  else
    printf -v header '\\x30\\x82\\x%02x\\x%02x' $((size >> 8)) $((size & 255))
  fi
  printf '%b' "$header"
  cat "$@"
}

case $mode in
  good)
    answer || exit 1
    reply "$work/reply"
    ;;
  garbage)
    head -c 512 /dev/urandom >"$work/reply" && reply "$work/reply"
    ;;
  silent)
    # In the server's process group, which its end stops.
    timeout --foreground 300 cat >/dev/null
    ;;
  other-digest)
    query_for "$(head -c 64 /dev/urandom | openssl dgst -"$(asked algorithm)" -r | cut -d' ' -f1)" \
      -cert && answer || exit 1
    reply "$work/reply"
    ;;
  no-certificate)
    query_for "$(asked digest)" && answer || exit 1
    reply "$work/reply"
    ;;
  expired)
    answer expired || exit 1
    reply "$work/reply"
    ;;
  no-usage)
    # openssl ts signs only with a certificate for time stamping: its
    # token's content, signed again as CMS with plain.crt, and wrapped in a
    # reply of status 0.
    answer || exit 1
    { openssl ts -reply -in "$work/reply" -token_out -out "$work/token" &&
      openssl cms -verify -noverify -inform DER -in "$work/token" -out "$work/tstinfo" &&
      openssl cms -sign -binary -nodetach -in "$work/tstinfo" -econtent_type id-smime-ct-TSTInfo \
        -signer plain.crt -inkey tsa.key -certfile ca.crt -md sha256 -outform DER \
        -out "$work/signed" && printf '\x30\x03\x02\x01\x00' >"$work/status" &&
      der_sequence "$work/status" "$work/signed" >"$work/reply"; } >>requests.log 2>&1 || exit 1
    reply "$work/reply"
    ;;
  escapes)
    printf 'HTTP/1.1 500 \033]0;owned\007\033[31mbroken\033[0m\r\n'
    printf 'Content-Length: 0\r\nConnection: close\r\n\r\n'
    ;;
  *)
    echo "timestamp_reply.sh: unknown mode '$mode'" >&2
    exit 2
    ;;
esac
