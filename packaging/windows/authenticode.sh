# shellcheck shell=bash
# Sourced by the steps that sign with the --authenticode: PRIVATE holds the
# PKCS#12 as read (authenticode.p12), its password if one was given
# (pkcs12-password), fed to openssl and osslsigncode on descriptor 3, never
# on a command line, and the timestamp server once proved (timestamp-url).

# How long a timestamp server may take to answer, in seconds; osslsigncode
# itself waits for as long as the server keeps the connection open.
timestamp_wait=30

# pkcs12_openssl PRIVATE ARG...: openssl with the password; without one, the
# empty password, which is no secret.
pkcs12_openssl() {
  local private=$1
  shift
  if [ -e "$private/pkcs12-password" ]; then
    openssl "$@" -passin fd:3 3<"$private/pkcs12-password"
  else
    openssl "$@" -passin pass:
  fi
}

# authenticode_sign PRIVATE EPOCH IN OUT: IN signed as OUT, dated EPOCH, and
# timestamped by the proved timestamp server, if any, within timestamp_wait
# seconds.
authenticode_sign() {
  local private=$1 server=""
  local command=(osslsigncode sign -pkcs12 "$private/authenticode.p12" -h sha256 -time "$2"
    -in "$3" -out "$4")
  [ ! -e "$private/timestamp-url" ] || IFS= read -r server <"$private/timestamp-url"
  if [ -n "$server" ]; then
    command=(timeout --foreground "$timestamp_wait" "${command[@]}" -ts "$server")
  fi
  if [ -e "$private/pkcs12-password" ]; then
    "${command[@]}" -readpass /dev/fd/3 3<"$private/pkcs12-password"
  else
    "${command[@]}"
  fi
}
