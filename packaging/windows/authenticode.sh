# shellcheck shell=bash
# Sourced by the steps that sign with the --authenticode or the
# --authenticode-pkcs11. For a PKCS#12, PRIVATE holds it as read
# (authenticode.p12) and its password if one was given (pkcs12-password);
# for a key on a token, its URI (authenticode-pkcs11), the module the caller
# named (pkcs11-module-given), the certificate the caller gave
# (authenticode-certificate.pem) and the PIN if one was given (pkcs11-pin);
# once proved, the module (pkcs11-module) and the certificates a signature
# carries (authenticode-certs.pem). A password or PIN is fed to openssl and
# osslsigncode on descriptor 3, or named as a file of PRIVATE, never on a
# command line. And the timestamp server once proved (timestamp-url).

# How long a timestamp server may take to answer, in seconds; osslsigncode
# itself waits for as long as the server keeps the connection open.
timestamp_wait=30

# authenticode_given PRIVATE: the release signs for Windows, with either.
authenticode_given() {
  [ -e "$1/authenticode.p12" ] || [ -e "$1/authenticode-pkcs11" ]
}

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

# pkcs12_export PRIVATE PEM OUT: PEM's key and certificates as the PKCS#12
# OUT, of OpenSSL's default encryption, with the password.
pkcs12_export() {
  if [ -e "$1/pkcs12-password" ]; then
    openssl pkcs12 -export -in "$2" -out "$3" -passout fd:3 3<"$1/pkcs12-password"
  else
    openssl pkcs12 -export -in "$2" -out "$3" -passout pass:
  fi
}

# pkcs11_engine: libp11's OpenSSL engine, where this OpenSSL keeps engines.
pkcs11_engine() {
  local directory
  directory=$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')
  [ -n "$directory" ] && [ -e "$directory/pkcs11.so" ] || return 1
  printf '%s\n' "$directory/pkcs11.so"
}

# authenticode_sign PRIVATE EPOCH IN OUT [URL]: IN signed as OUT, dated
# EPOCH, and timestamped by the timestamp server at URL, else by the proved
# one, if any, within timestamp_wait seconds; an https:// server's
# certificate checked against the system's authorities. Through a token,
# osslsigncode logs in once a signature, with the PIN as the key's password.
authenticode_sign() {
  local private=$1 server=${5-} secret="" uri module
  local command=(osslsigncode sign)
  if [ -e "$private/authenticode-pkcs11" ]; then
    # osslsigncode loads libp11's engine by its name, as OpenSSL finds it:
    # 2.5 fails to initialise it when given its path.
    pkcs11_engine >/dev/null || return 1
    IFS= read -r uri <"$private/authenticode-pkcs11" &&
      IFS= read -r module <"$private/pkcs11-module" || return 1
    command+=(-pkcs11module "$module" -key "$uri" -certs "$private/authenticode-certs.pem")
    [ ! -e "$private/pkcs11-pin" ] || secret=$private/pkcs11-pin
  else
    command+=(-pkcs12 "$private/authenticode.p12")
    [ ! -e "$private/pkcs12-password" ] || secret=$private/pkcs12-password
  fi
  command+=(-h sha256 -time "$2" -in "$3" -out "$4")
  [ -n "$server" ] || [ ! -e "$private/timestamp-url" ] || IFS= read -r server <"$private/timestamp-url"
  if [ -n "$server" ]; then
    command=(timeout --foreground "$timestamp_wait" "${command[@]}" -ts "$server")
    # An https:// server's certificate checked with the system's authorities,
    # where osslsigncode can (2.6 and later; the proof has checked it first).
    if [[ $server == https://* ]] && osslsigncode --help 2>&1 | grep -q -- -HTTPS-CAfile; then
      command+=(-HTTPS-CAfile "$system_roots")
    fi
  fi
  if [ -n "$secret" ]; then
    "${command[@]}" -readpass /dev/fd/3 3<"$secret"
  else
    "${command[@]}"
  fi
}

# The authorities this system trusts, for the timestamps' signers and the
# https:// timestamp servers: OpenSSL's SSL_CERT_FILE where the caller names
# one, as openssl and osslsigncode read it, else Debian's list.
system_roots=${SSL_CERT_FILE:-/etc/ssl/certs/ca-certificates.crt}

# asn1_rows ARG...: openssl asn1parse ARG...'s rows as OFFSET DEPTH
# HEADER-LENGTH LENGTH WHAT..., one an object.
asn1_rows() {
  openssl asn1parse "$@" |
    sed -E 's/^ *([0-9]+):d= *([0-9]+) +hl= *([0-9]+) +l= *([0-9]+) +(prim|cons): */\1 \2 \3 \4 /'
}

# bytes FILE OFFSET COUNT: COUNT bytes of FILE from OFFSET.
bytes() { tail -c +"$(($2 + 1))" "$1" | head -c "$3"; }

# openssl_error LOG: the first line of LOG that names an error, else its
# last, for a reason.
openssl_error() {
  grep -m 1 -iE 'error|fail|mismatch|not found|unable' "$1" || tail -n 1 "$1"
}

# timestamp_verdict SIGNED DIR: whether the RFC 3161 timestamp on SIGNED's
# Authenticode signature is what it says, as Windows checks it: the token's
# message imprint is the digest of the signature's value, its signature is
# its signer's, whose certificate it carries, is for time stamping and was
# valid at the time the token states, and chains to an authority at that
# time. Status 0 if that authority is one of the system's (system_roots), 3
# if the chain ends at an authority of the token's own the system does not
# know, 1 with the reason on standard output if the timestamp is not good.
# Works in DIR, made anew.
timestamp_verdict() {
  local signed=$1 dir=$2 places token_offset token_length value_offset value_header value_length
  local algorithm imprint digest time when subject not_before not_after anchors status=0
  if ! { rm -rf "$dir" && mkdir "$dir"; }; then
    echo "cannot make $dir"
    return 1
  fi
  if ! { osslsigncode extract-signature -pem -in "$signed" -out "$dir/signature.pem" &&
    openssl asn1parse -in "$dir/signature.pem" -out "$dir/signature.der" -noout; } >"$dir/log" 2>&1; then
    echo "its signature cannot be read: $(openssl_error "$dir/log")"
    return 1
  fi
  # The token is the unsigned attribute of the signer's information; the
  # value it dates is the octet string just before those attributes.
  places=$(asn1_rows -inform DER -in "$dir/signature.der" | awk '
    $5 == "OCTET" { value[$2] = $1 " " $3 " " $4 }
    $NF == ":1.3.6.1.4.1.311.3.3.1" { depth = $2 + 1; dated = value[$2 - 2]; next }
    depth && $2 == depth && $5 == "SEQUENCE" && !found { print $1, $3 + $4, dated; found = 1 }') ||
    places=""
  read -r token_offset token_length value_offset value_header value_length <<<"$places"
  [ -n "$value_length" ] || {
    echo "the signature carries no RFC 3161 timestamp"
    return 1
  }
  if ! { bytes "$dir/signature.der" "$token_offset" "$token_length" >"$dir/token.der" &&
    bytes "$dir/signature.der" $((value_offset + value_header)) "$value_length" >"$dir/value"; }; then
    echo "cannot write its timestamp into $dir"
    return 1
  fi
  openssl pkcs7 -inform DER -in "$dir/token.der" -print_certs -out "$dir/certificates.pem" \
    >"$dir/log" 2>&1 || {
    echo "its timestamp is no signed token: $(openssl_error "$dir/log")"
    return 1
  }
  grep -q 'BEGIN CERTIFICATE' "$dir/certificates.pem" || {
    echo "its timestamp carries no certificate of its signer, which Windows needs"
    return 1
  }
  if ! openssl cms -verify -inform DER -in "$dir/token.der" -noverify -signer "$dir/signer.pem" \
    -out "$dir/tstinfo.der" >"$dir/log" 2>&1; then
    if grep -qi 'signer certificate not found' "$dir/log"; then
      echo "its timestamp carries no certificate of its signer, which Windows needs"
    else
      echo "its timestamp's signature does not verify: $(openssl_error "$dir/log")"
    fi
    return 1
  fi
  # TSTInfo: the imprint's algorithm and digest, then the time it states.
  read -r algorithm imprint time < <(asn1_rows -inform DER -in "$dir/tstinfo.der" | awk '
    $2 == 3 && $5 == "OBJECT" && !algorithm { algorithm = substr($NF, 2) }
    $2 == 2 && $5 == "OCTET" && !imprint { imprint = $NF; sub(/.*:/, "", imprint) }
    $2 == 1 && $5 == "GENERALIZEDTIME" { time = substr($NF, 2) }
    END { print algorithm, imprint, time }')
  [[ $time =~ ^[0-9]{14}(\.[0-9]+)?Z$ ]] || {
    echo "its timestamp states no time that can be read"
    return 1
  }
  digest=$(openssl dgst -"$algorithm" -binary "$dir/value" 2>"$dir/log" | od -An -v -tx1 |
    tr -d ' \n') || digest=""
  [ -n "$digest" ] || {
    echo "its timestamp's digest is of an algorithm openssl does not know ($algorithm)"
    return 1
  }
  [ "${imprint,,}" = "$digest" ] || {
    echo "its timestamp is of another digest than the signature's ($algorithm $imprint)"
    return 1
  }
  when=$(date -u -d "${time:0:8} ${time:8:2}:${time:10:2}:${time:12:2}" +%s) || {
    echo "its timestamp states no time that can be read ($time)"
    return 1
  }
  subject=$(openssl x509 -in "$dir/signer.pem" -noout -subject -nameopt oneline 2>/dev/null) ||
    subject="(a subject openssl cannot read)"
  subject=${subject#subject=}
  openssl x509 -in "$dir/signer.pem" -noout -ext extendedKeyUsage 2>/dev/null |
    grep -q 'Time Stamping' || {
    echo "its timestamp's signer, $subject, is not for time stamping" \
      "(no extended key usage timeStamping)"
    return 1
  }
  if ! { not_before=$(openssl x509 -in "$dir/signer.pem" -noout -startdate) &&
    not_after=$(openssl x509 -in "$dir/signer.pem" -noout -enddate) &&
    not_before=$(date -u -d "${not_before#*=}" +%s) &&
    not_after=$(date -u -d "${not_after#*=}" +%s); }; then
    echo "its timestamp's signer's dates cannot be read"
    return 1
  fi
  ((not_before <= when && when <= not_after)) || {
    echo "its timestamp's signer, $subject, was not valid at the time it states," \
      "$(date -u -d "@$when" '+%F %T') UTC: only from $(date -u -d "@$not_before" +%F)" \
      "to $(date -u -d "@$not_after" +%F)"
    return 1
  }
  anchors=(-CAfile "$system_roots")
  if ! openssl verify -purpose timestampsign -attime "$when" "${anchors[@]}" \
    -untrusted "$dir/certificates.pem" "$dir/signer.pem" >"$dir/log" 2>&1; then
    # An authority the system does not know, whose root the token carries:
    # its chain is still checked, up to that root.
    grep -qE 'error (2|18|19|20) at' "$dir/log" || {
      echo "its timestamp's signer does not chain to an authority: $(openssl_error "$dir/log")"
      return 1
    }
    anchors=(-CAfile "$dir/certificates.pem" -partial_chain) status=3
    openssl verify -purpose timestampsign -attime "$when" "${anchors[@]}" \
      -untrusted "$dir/certificates.pem" "$dir/signer.pem" >"$dir/log" 2>&1 || {
      echo "its timestamp's signer does not chain to an authority: $(openssl_error "$dir/log")"
      return 1
    }
  fi
  # And all of it as openssl's own check of timestamps sees it.
  openssl ts -verify -data "$dir/value" -in "$dir/token.der" -token_in "${anchors[@]}" \
    -untrusted "$dir/certificates.pem" -attime "$when" >"$dir/log" 2>&1 || {
    echo "openssl ts -verify refuses its timestamp: $(openssl_error "$dir/log")"
    return 1
  }
  return "$status"
}

# signed_timestamp_verified PRIVATE SIGNED WHAT: with a proved timestamp
# server, SIGNED's timestamp is good (timestamp_verdict), or the step fails
# naming WHAT; the proof warned already of an authority the system does not
# know.
signed_timestamp_verified() {
  local server reason verdict=0
  [ -e "$1/timestamp-url" ] || return 0
  IFS= read -r server <"$1/timestamp-url" || fail "cannot read $1/timestamp-url"
  reason=$(timestamp_verdict "$2" "$1/timestamp") || verdict=$?
  ((verdict != 1)) || fail "--timestamp-url $server: the timestamp of $3: $reason"
}
