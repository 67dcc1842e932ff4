#!/usr/bin/env bash
# Makes, once per test run, the throwaway signing inputs the rows of
# tests/release_inputs_test.sh hand script/release, good and bad:
#   release_inputs_keys.sh INPUTS
# INPUTS is made anew. It holds, when this ends with status 0:
#   keys/          NAME.key, each OpenPGP input (secret key, armoured, or what
#                  stands for one); NAME.pgp, the public keyring of each key
#                  (and NAME.asc, armoured); NAME.p12, each PKCS#12 input;
#                  release.crt, the good certificate
#   tsa/           a timestamp authority (tsa/ca.crt verifies its timestamps);
#                  a row serves it from a copy of its own
#   pkcs12-password, passphrase, wrong-password
#                  the .p12s' password, the key `protected`'s passphrase, and
#                  a wrong one; `secrets`, all three, one a line
#   made           written last: the inputs are complete
# The homes the keys were made in (gnupg-NAME) are left with no agent. The
# rows read INPUTS only; the rows' descriptions say what each input is.
set -uo pipefail
(($# == 1)) || {
  echo "usage: ${0##*/} INPUTS" >&2
  exit 2
}
inputs=$1
scratch=$inputs keys=$inputs/keys
# shellcheck disable=SC2034 # the lib counts into it
failures=0
# shellcheck source=tests/release_test_lib.sh
source "$(dirname "$0")/release_test_lib.sh" || exit 1

trap 'stop_gpg_agents "$inputs"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM


# new_key NAME ALGORITHM USAGE EXPIRY [GPG-OPTION...]: a key of its own home,
# without passphrase.
new_key() {
  local name=$1 algorithm=$2 usage=$3 expiry=$4
  shift 4
  gpg_in "$inputs" "$name" "$@" --pinentry-mode loopback --passphrase '' --quick-gen-key \
    "result-report $name <$name@result-report.example>" "$algorithm" "$usage" "$expiry" </dev/null
}

fingerprint() {
  gpg_in "$inputs" "$1" --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }'
}

# export_key NAME [FILE [EXPORT-OPTION]]: the secret key as keys/FILE.key
# (armoured) and the public one as keys/NAME.pgp, the keyring to verify with,
# and keys/NAME.asc, armoured.
export_key() {
  local name=$1 file=${2:-$1} option=${3:---export-secret-keys}
  gpg_in "$inputs" "$name" --armor "$option" >"$keys/$file.key" </dev/null &&
    gpg_in "$inputs" "$name" --export >"$keys/$name.pgp" </dev/null &&
    gpg_in "$inputs" "$name" --armor --export >"$keys/$name.asc" </dev/null
}

# expect_listing NAME ERE: the home's key listing (--with-colons) must match,
# or the input is not what its row needs.
expect_listing() {
  gpg_in "$inputs" "$1" --with-colons --list-keys | grep -Eq -- "$2" ||
    setup_failed "gpg made no key '$1' of the kind its row needs ($2)"
}

# 32 random hex digits: the passwords and passphrases.
random_text() {
  od -An -N16 -tx1 /dev/urandom | tr -d ' \n'
}

# add_subkey NAME ALGORITHM USAGE EXPIRY [GPG-OPTION...]
add_subkey() {
  local name=$1 algorithm=$2 usage=$3 expiry=$4 primary
  shift 4
  primary=$(fingerprint "$name") && [ -n "$primary" ] &&
    gpg_in "$inputs" "$name" "$@" --pinentry-mode loopback --passphrase '' \
      --quick-add-key "$primary" "$algorithm" "$usage" "$expiry" </dev/null
}

# key NAME ALGORITHM USAGE EXPIRY [GPG-OPTION...]: new_key, exported.
key() {
  new_key "$@" || setup_failed "gpg could not make the $1 key ($2 $3 $4)"
  export_key "$1" || setup_failed "gpg could not export the $1 key"
}

# The OpenPGP inputs, each keys/NAME.key.
make_openpgp_inputs() {
  local past=(--faked-system-time 20200101T000000) revocation
  make_openpgp_key release
  make_openpgp_key decoy
  if ! { cp "$inputs/release.key" "$inputs/release.pgp" "$keys/" &&
    cp "$inputs/decoy.key" "$inputs/decoy.pgp" "$keys/" &&
    cat "$inputs/release.key" "$inputs/decoy.key" >"$keys/two-keys.key" &&
    gpg_in "$inputs" release --armor --export >"$keys/public-only.key" &&
    : >"$keys/empty.key" &&
    { printf '\0\377not a key'; head -c 2048 /dev/urandom; } >"$keys/garbage.key" &&
    mkdir "$keys/a-directory" &&
    cp "$keys/release.key" "$keys/unreadable.key" && chmod 000 "$keys/unreadable.key"; }; then
    setup_failed "could not write the OpenPGP inputs"
  fi

  # Made in the past, valid a day: expired now.
  key expired ed25519 sign 1d "${past[@]}"
  expect_listing expired '^pub:e:'
  # A valid certify-only primary whose only signing subkey has expired.
  { new_key expired-subkey ed25519 cert never "${past[@]}" &&
    add_subkey expired-subkey ed25519 sign 1d "${past[@]}"; } ||
    setup_failed "gpg could not make an expired subkey"
  export_key expired-subkey || setup_failed "gpg could not export the expired subkey"
  expect_listing expired-subkey '^sub:e:([^:]*:){9}s:'
  # gpg writes a revocation certificate with each key, its first line
  # guarded by a colon against importing it by mistake.
  key revoked ed25519 sign never
  revocation=$inputs/gnupg-revoked/openpgp-revocs.d/$(fingerprint revoked).rev
  sed 's/^:-----BEGIN/-----BEGIN/' "$revocation" | gpg_in "$inputs" revoked --import ||
    setup_failed "gpg could not revoke a key"
  export_key revoked || setup_failed "gpg could not export the revoked key"
  expect_listing revoked '^pub:r:'
  key encrypt-only rsa3072 encr never
  expect_listing encrypt-only '^pub:([^:]*:){10}[ecEC]+:'
  { new_key certify-encrypt ed25519 cert never && add_subkey certify-encrypt cv25519 encr never; } ||
    setup_failed "gpg could not make a certify-only key"
  export_key certify-encrypt || setup_failed "gpg could not export the certify-only key"
  expect_listing certify-encrypt '^sub:u:255:18:'
  # Algorithms Debian 13's apt refuses; gpg 2.2 and 2.4 still make them.
  key dsa2048 dsa2048 sign never
  expect_listing dsa2048 '^pub:u:2048:17:'
  key rsa1024 rsa1024 sign never
  expect_listing rsa1024 '^pub:u:1024:1:'

  # Accepted: RSA 3072; a certify-only primary with a signing subkey, whole
  # and as an offline primary (secret subkeys only); a key expiring soon.
  key rsa3072 rsa3072 sign never
  { new_key subkey ed25519 cert never && add_subkey subkey ed25519 sign never; } ||
    setup_failed "gpg could not make a key with a signing subkey"
  export_key subkey || setup_failed "gpg could not export the key with a signing subkey"
  export_key subkey offline --export-secret-subkeys ||
    setup_failed "gpg could not export the secret subkeys"
  expect_listing subkey '^sub:u:255:22:([^:]*:){7}s:'
  key soon ed25519 sign 30d
  # Protected: the passphrase goes to gpg on its standard input.
  gpg_in "$inputs" protected --pinentry-mode loopback --passphrase-fd 0 --quick-gen-key \
    "result-report protected <protected@result-report.example>" ed25519 sign never \
    <<<"$passphrase" || setup_failed "gpg could not make a protected key"
  gpg_in "$inputs" protected --pinentry-mode loopback --passphrase-fd 0 --armor \
    --export-secret-keys >"$keys/protected.key" <<<"$passphrase" ||
    setup_failed "gpg could not export the protected key"
  gpg_in "$inputs" protected --export >"$keys/protected.pgp" </dev/null ||
    setup_failed "gpg could not export the protected public key"
}

# pkcs12 NAME OPENSSL-PKCS12-ARGUMENT...: keys/NAME.p12, under the password.
pkcs12() {
  local name=$1
  shift
  RESULT_REPORT_PKCS12_PASSWORD=$pkcs12_password timeout 60 openssl pkcs12 -export "$@" \
    -passout env:RESULT_REPORT_PKCS12_PASSWORD -out "$keys/$name.p12" 2>"$inputs/openssl.log" || {
    cat "$inputs/openssl.log" >&2
    return 1
  }
}

# dated_certificate NAME START END: a self-signed code-signing certificate
# valid from START to END (YYYYMMDDHHMMSSZ), as keys/NAME.p12. openssl ca
# takes both dates (req -x509 takes only a count of days from now).
dated_certificate() {
  local dir=$inputs/ca-$1
  mkdir "$dir" && : >"$dir/index.txt" && cat >"$dir/ca.cnf" <<'EOF' || return 1
[ca]
default_ca = throwaway
[throwaway]
dir = .
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
default_md = sha256
policy = any_name
unique_subject = no
x509_extensions = code_signing
[any_name]
commonName = supplied
[code_signing]
extendedKeyUsage = codeSigning
keyUsage = digitalSignature
EOF
  timeout 60 openssl req -new -newkey rsa:3072 -nodes -subj "/CN=result-report $1" \
    -keyout "$dir/key.pem" -out "$dir/request.pem" 2>/dev/null &&
    (cd "$dir" && timeout 60 openssl ca -batch -config ca.cnf -selfsign -keyfile key.pem \
      -in request.pem -rand_serial -startdate "$2" -enddate "$3" -out cert.pem 2>/dev/null) &&
    pkcs12 "$1" -inkey "$dir/key.pem" -in "$dir/cert.pem"
}

# The PKCS#12 inputs, each keys/NAME.p12.
make_authenticode_inputs() {
  RESULT_REPORT_PKCS12_PASSWORD=$pkcs12_password make_certificate release
  if ! { cp "$inputs/release.p12" "$inputs/release.crt" "$keys/" &&
    { printf '\0\377not a certificate'; head -c 2048 /dev/urandom; } >"$keys/garbage.p12" &&
    cat "$inputs/release.crt" "$inputs/release.key.pem" >"$keys/pem.p12" &&
    pkcs12 key-only -nocerts -inkey "$inputs/release.key.pem" &&
    pkcs12 certificate-only -nokeys -in "$inputs/release.crt" &&
    pkcs12 legacy -legacy -inkey "$inputs/release.key.pem" -in "$inputs/release.crt"; }; then
    setup_failed "openssl could not write the PKCS#12 inputs"
  fi
  if ! { timeout 60 openssl req -x509 -newkey rsa:3072 -nodes -days 30 \
    -subj "/CN=result-report server" -addext extendedKeyUsage=serverAuth \
    -addext keyUsage=digitalSignature -keyout "$inputs/server.key.pem" \
    -out "$inputs/server.crt" 2>/dev/null &&
    pkcs12 server-auth -inkey "$inputs/server.key.pem" -in "$inputs/server.crt"; }; then
    setup_failed "openssl could not make a server certificate"
  fi
  dated_certificate expired 20200101000000Z 20200201000000Z ||
    setup_failed "openssl could not make an expired certificate"
  dated_certificate not-yet-valid 20400101000000Z 20410101000000Z ||
    setup_failed "openssl could not make a certificate not yet valid"
}

for tool in gpg gpgconf openssl; do
  command -v "$tool" >/dev/null || setup_failed "no $tool: script/bootstrap signing installs it"
done
if ! { rm -rf "$inputs" && mkdir -p "$inputs" && mkdir -m 700 "$keys"; }; then
  setup_failed "cannot make $inputs"
fi
pkcs12_password=throwaway-$(random_text)
passphrase=throwaway-$(random_text)
wrong_password=wrong-$(random_text)
# For grep -f: a pattern on grep's command line would be a secret on one.
if ! { printf '%s\n' "$pkcs12_password" >"$inputs/pkcs12-password" &&
  printf '%s\n' "$passphrase" >"$inputs/passphrase" &&
  printf '%s\n' "$wrong_password" >"$inputs/wrong-password" &&
  cat "$inputs/pkcs12-password" "$inputs/passphrase" "$inputs/wrong-password" >"$inputs/secrets"; }; then
  setup_failed "cannot write the secrets in $inputs"
fi
make_openpgp_inputs
make_authenticode_inputs
make_timestamp_authority "$inputs/tsa"
stop_gpg_agents "$inputs"
touch "$inputs/made" || setup_failed "cannot write $inputs/made"
echo "${0##*/}: the inputs are in $inputs"
