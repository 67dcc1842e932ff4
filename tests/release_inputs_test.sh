#!/usr/bin/env bash
# Checks that script/release proves each signing input before it builds
# anything, with throwaway keys and certificates made here:
#   - each bad --openpgp-key, --authenticode or --timestamp-url, and each
#     --download-url BASE that is no URL of a folder or holds what a file
#     naming it cannot, is refused at once: status 1, one "release: OPTION
#     FILE: REASON" line naming FILE (or URL) as the caller wrote it, the
#     previous dist/ as it was, no build/dist/, nothing left in TMPDIR; the
#     timestamp servers are the test's own, on the loopback address: one
#     that answers garbage, one that never answers, and a closed port;
#   - each good one is accepted, in full releases run side by side: the
#     SHA256SUMS signature is the caller's key's, with gpgv; a passphrase
#     reaches no command line, file or build; a key near its expiry is warned
#     of by date; FILE is the caller's, relative or a pipe; a timestamp
#     server whose authority the system does not know is warned of.
#   release_inputs_test.sh SOURCE_DIR
# SOURCE_DIR's HEAD is released, in fresh clones shipping only a few builds.
# Every check runs and says what failed; the status is 1 if any did.
set -uo pipefail
(($# == 1)) || {
  echo "usage: ${0##*/} SOURCE_DIR" >&2
  exit 2
}
source_dir=$1
# shellcheck source=tests/release_test_lib.sh
source "$(dirname "$0")/release_test_lib.sh" || exit 1
# Short: the releases' gpg-agent sockets live below it.
scratch=$(mktemp -d /tmp/result-report-inputs.XXXXXX) || exit 1
failures=0
keys=$scratch/keys

cleanup() {
  stop_timestamp_servers
  stop_gpg_agents "$scratch"
  rm -rf "$scratch"
}
trap cleanup EXIT

# gpg_in NAME ARGUMENT...: gpg on the throwaway home $scratch/gnupg-NAME,
# made if need be; bounded, and asking no one. Its warnings (a faked time,
# a weak key) are shown only if it fails.
gpg_in() {
  local home=$scratch/gnupg-$1
  shift
  [ -d "$home" ] || mkdir -m 700 "$home" || return 1
  timeout 60 gpg --homedir "$home" --batch --quiet --no-tty "$@" 2>"$home.log" || {
    cat "$home.log" >&2
    return 1
  }
}

# new_key NAME ALGORITHM USAGE EXPIRY [GPG-OPTION...]: a key of its own home,
# without passphrase.
new_key() {
  local name=$1 algorithm=$2 usage=$3 expiry=$4
  shift 4
  gpg_in "$name" "$@" --pinentry-mode loopback --passphrase '' --quick-gen-key \
    "result-report $name <$name@result-report.example>" "$algorithm" "$usage" "$expiry" </dev/null
}

fingerprint() {
  gpg_in "$1" --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }'
}

# export_key NAME [FILE [EXPORT-OPTION]]: the secret key as keys/FILE.key
# (armoured) and the public one as keys/NAME.pgp, the keyring to verify with.
export_key() {
  local name=$1 file=${2:-$1} option=${3:---export-secret-keys}
  gpg_in "$name" --armor "$option" >"$keys/$file.key" </dev/null &&
    gpg_in "$name" --export >"$keys/$name.pgp" </dev/null
}

# expect_listing NAME ERE: the home's key listing (--with-colons) must match,
# or the fixture is not what its case needs.
expect_listing() {
  gpg_in "$1" --with-colons --list-keys | grep -Eq -- "$2" ||
    setup_failed "gpg made no key '$1' of the kind its case needs ($2)"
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
    gpg_in "$name" "$@" --pinentry-mode loopback --passphrase '' \
      --quick-add-key "$primary" "$algorithm" "$usage" "$expiry" </dev/null
}

# key NAME ALGORITHM USAGE EXPIRY [GPG-OPTION...]: new_key, exported.
key() {
  new_key "$@" || setup_failed "gpg could not make the $1 key ($2 $3 $4)"
  export_key "$1" || setup_failed "gpg could not export the $1 key"
}

# The OpenPGP inputs, each keys/NAME.key; the cases say what each is.
make_openpgp_inputs() {
  local past=(--faked-system-time 20200101T000000) revocation
  make_openpgp_key release
  make_openpgp_key decoy
  if ! { cp "$scratch/release.key" "$scratch/release.pgp" "$keys/" &&
    cp "$scratch/decoy.key" "$scratch/decoy.pgp" "$keys/" &&
    cat "$scratch/release.key" "$scratch/decoy.key" >"$keys/two-keys.key" &&
    gpg_in release --armor --export >"$keys/public-only.key" &&
    : >"$keys/empty.key" &&
    { printf '\0\377not a key'; head -c 2048 /dev/urandom; } >"$keys/garbage.key" &&
    mkdir "$keys/a-directory"; }; then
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
  revocation=$scratch/gnupg-revoked/openpgp-revocs.d/$(fingerprint revoked).rev
  sed 's/^:-----BEGIN/-----BEGIN/' "$revocation" | gpg_in revoked --import ||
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
  gpg_in protected --pinentry-mode loopback --passphrase-fd 0 --quick-gen-key \
    "result-report protected <protected@result-report.example>" ed25519 sign never \
    <<<"$passphrase" || setup_failed "gpg could not make a protected key"
  gpg_in protected --pinentry-mode loopback --passphrase-fd 0 --armor \
    --export-secret-keys >"$keys/protected.key" <<<"$passphrase" ||
    setup_failed "gpg could not export the protected key"
  gpg_in protected --export >"$keys/protected.pgp" </dev/null ||
    setup_failed "gpg could not export the protected public key"
}

# pkcs12 NAME OPENSSL-PKCS12-ARGUMENT...: keys/NAME.p12, under the password.
pkcs12() {
  local name=$1
  shift
  RESULT_REPORT_PKCS12_PASSWORD=$pkcs12_password timeout 60 openssl pkcs12 -export "$@" \
    -passout env:RESULT_REPORT_PKCS12_PASSWORD -out "$keys/$name.p12" 2>"$scratch/openssl.log" || {
    cat "$scratch/openssl.log" >&2
    return 1
  }
}

# dated_certificate NAME START END: a self-signed code-signing certificate
# valid from START to END (YYYYMMDDHHMMSSZ), as keys/NAME.p12. openssl ca
# takes both dates (req -x509 takes only a count of days from now).
dated_certificate() {
  local dir=$scratch/ca-$1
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

# The PKCS#12 inputs, each keys/NAME.p12; the cases say what each is.
make_authenticode_inputs() {
  RESULT_REPORT_PKCS12_PASSWORD=$pkcs12_password make_certificate release
  if ! { cp "$scratch/release.p12" "$scratch/release.crt" "$keys/" &&
    { printf '\0\377not a certificate'; head -c 2048 /dev/urandom; } >"$keys/garbage.p12" &&
    cat "$scratch/release.crt" "$scratch/release.key.pem" >"$keys/pem.p12" &&
    pkcs12 key-only -nocerts -inkey "$scratch/release.key.pem" &&
    pkcs12 certificate-only -nokeys -in "$scratch/release.crt"; }; then
    setup_failed "openssl could not write the PKCS#12 inputs"
  fi
  if ! { timeout 60 openssl req -x509 -newkey rsa:3072 -nodes -days 30 \
    -subj "/CN=result-report server" -addext extendedKeyUsage=serverAuth \
    -addext keyUsage=digitalSignature -keyout "$scratch/server.key.pem" \
    -out "$scratch/server.crt" 2>/dev/null &&
    pkcs12 server-auth -inkey "$scratch/server.key.pem" -in "$scratch/server.crt"; }; then
    setup_failed "openssl could not make a server certificate"
  fi
  dated_certificate expired 20200101000000Z 20200201000000Z ||
    setup_failed "openssl could not make an expired certificate"
  dated_certificate not-yet-valid 20400101000000Z 20410101000000Z ||
    setup_failed "openssl could not make a certificate not yet valid"
}

# in_environment ENVIRONMENT COMMAND...: COMMAND with only the secrets
# ENVIRONMENT names: none, pkcs12, pkcs12-wrong, openpgp, openpgp-wrong;
# or none of them, in the POSIX locale of a minimal Debian (posix-locale).
# Run in a subshell: it exports them.
in_environment() {
  unset RESULT_REPORT_PKCS12_PASSWORD RESULT_REPORT_OPENPGP_PASSPHRASE
  case $1 in
    none) ;;
    pkcs12) export RESULT_REPORT_PKCS12_PASSWORD=$pkcs12_password ;;
    pkcs12-wrong) export RESULT_REPORT_PKCS12_PASSWORD=$wrong_password ;;
    openpgp) export RESULT_REPORT_OPENPGP_PASSPHRASE=$passphrase ;;
    openpgp-wrong) export RESULT_REPORT_OPENPGP_PASSPHRASE=$wrong_password ;;
    posix-locale)
      unset LANG LANGUAGE
      export LC_ALL=C
      ;;
    *) setup_failed "no environment '$1'" ;;
  esac
  shift
  "$@"
}

# run_release NAME DIR ENVIRONMENT COMMAND...: COMMAND (a script/release,
# bounded), run from DIR with TMPDIR $scratch/t/NAME; its stdout, stderr,
# status and time in $scratch/run-NAME.{out,err,status,time}.
run_release() {
  local name=$1 dir=$2 environment=$3 start status
  shift 3
  local run=$scratch/run-$name
  mkdir -p "$scratch/t/$name"
  start=${EPOCHREALTIME//[!0-9]/}
  (cd "$dir" && export TMPDIR=$scratch/t/$name && in_environment "$environment" "$@") \
    </dev/null >"$run.out" 2>"$run.err"
  status=$?
  echo "$status" >"$run.status"
  printf '%s\n' "$(((${EPOCHREALTIME//[!0-9]/} - start) / 100000))" |
    sed 's/.$/.&/; s/^\./0./' >"$run.time"
}

# A previous release's dist/ in CLONE: files, a subdirectory, modes of more
# than one kind, old times; kept as $scratch/dist-before.
fake_dist() {
  local dist=$1/dist
  if ! { mkdir -p "$dist/apt/dists/stable" &&
    printf 'previous release\n' >"$dist/SHA256SUMS" &&
    head -c 4096 /dev/urandom >"$dist/result-report-0.9.0.tar.gz" &&
    printf 'Suite: stable\n' >"$dist/apt/dists/stable/Release" &&
    chmod 600 "$dist/result-report-0.9.0.tar.gz" && chmod 750 "$dist/apt" &&
    find "$dist" -exec touch -d '2020-01-02 03:04:05 UTC' {} + &&
    rm -rf "$scratch/dist-before" && cp -a "$dist" "$scratch/dist-before"; }; then
    setup_failed "could not make a previous dist/"
  fi
}

# Each file's path, type and mode, owner, size and time.
listing() {
  (cd "$1" && find . -printf '%p %M %U:%G %s %T@\n' | LC_ALL=C sort)
}

# leftovers DIR: nothing in DIR, and no process naming it (a gpg-agent of a
# GNUPGHOME in it).
leftovers() {
  local dir=$1 found=0
  if [ -n "$(ls -A "$dir")" ]; then
    echo "left in $dir:"
    ls -lAR "$dir"
    found=1
  fi
  printf '%s\n' "$dir" >"$scratch/pattern-leftovers"
  if grep -lFf "$scratch/pattern-leftovers" /proc/[0-9]*/cmdline 2>/dev/null; then
    echo "processes still name $dir"
    found=1
  fi
  return "$found"
}

# refusal NAME CLONE OPTION FILE ENVIRONMENT REASON [ARGUMENT...]:
# script/release ARGUMENT... OPTION FILE, run from $scratch in CLONE, whose
# dist/ is $scratch/dist-before, must refuse FILE before building. REASON,
# an extended regular expression, must match the reason (case aside).
refusal() {
  local name=$1 clone=$2 option=$3 file=$4 environment=$5 reason=$6 problems=0 lines line
  shift 6
  local run=$scratch/run-$name
  run_release "$name" "$scratch" "$environment" timeout 120 "$clone/script/release" "$@" \
    "$option" "$file"
  echo "refused in $(<"$run.time") s, status $(<"$run.status")"
  sed 's/^/stderr: /' "$run.err"
  grep -q . "$run.out" && sed 's/^/stdout: /' "$run.out" | tail -5
  [ "$(<"$run.status")" = 1 ] || {
    echo "expected status 1"
    problems=1
  }
  lines=$(grep -c '^release: ' "$run.err")
  line=$(grep -m 1 '^release: ' "$run.err")
  if [ "$lines" != 1 ]; then
    echo "expected one line starting 'release: ' on stderr, not $lines"
    problems=1
  elif [[ $line != "release: $option $file: "* ]]; then
    echo "expected the line to start 'release: $option $file: '"
    problems=1
  elif ! grep -Eiq -- "$reason" <<<"${line#"release: $option $file: "}"; then
    echo "expected the reason to match '$reason'"
    problems=1
  fi
  if grep -qFf "$scratch/secrets" "$run.out" "$run.err"; then
    echo "the output shows a password"
    problems=1
  fi
  if ! { diff -rq "$scratch/dist-before" "$clone/dist" &&
    diff <(listing "$scratch/dist-before") <(listing "$clone/dist") | head -20; }; then
    echo "dist/ changed"
    problems=1
  fi
  local made
  for made in build/dist dist.new dist.old; do
    [ ! -e "$clone/$made" ] || {
      echo "$made was made"
      problems=1
    }
  done
  leftovers "$scratch/t/$name" || problems=1
  # The next case starts from the same dist/ and nothing built.
  if ((problems)); then
    rm -rf "$clone/build/dist" "$clone/dist" "$clone/dist.new" "$clone/dist.old" &&
      cp -a "$scratch/dist-before" "$clone/dist"
  fi
  return "$problems"
}

# The refusals: name|option|file, as given from $scratch|environment, then
# any arguments before the option|reason, the last field the rest of the
# row, so its alternatives keep their bars.
openpgp_refusals=(
  "missing|--openpgp-key|keys/missing.key|none|missing|no such|not exist|not found"
  "empty|--openpgp-key|keys/empty.key|none|empty"
  "garbage|--openpgp-key|keys/garbage.key|none|no (valid )?openpgp|not an? (openpgp|key)|no (secret )?key|garbage|invalid"
  "public key only|--openpgp-key|keys/public-only.key|none|public|no secret|not a secret"
  "two secret keys|--openpgp-key|keys/two-keys.key|none|two|2 (secret )?keys|more than one|not one"
  "expired|--openpgp-key|keys/expired.key|none|expire"
  "expired signing subkey|--openpgp-key|keys/expired-subkey.key|none|expire|no .*sign|cannot sign|can't sign|able to sign"
  "revoked|--openpgp-key|keys/revoked.key|none|revoke"
  "encryption-only RSA 3072|--openpgp-key|keys/encrypt-only.key|none|no .*sign|cannot sign|can't sign|able to sign|encrypt"
  "certify-only primary, cv25519 encryption subkey|--openpgp-key|keys/certify-encrypt.key|none|no .*sign|cannot sign|can't sign|able to sign|encrypt|certif"
  "DSA 2048|--openpgp-key|keys/dsa2048.key|none|dsa"
  "RSA 1024|--openpgp-key|keys/rsa1024.key|none|rsa.*1024|1024.*rsa|1024 bits|weak|small|short"
  "protected, no passphrase|--openpgp-key|keys/protected.key|none|protected|needs|put it|unset|not set|no passphrase"
  "protected, wrong passphrase|--openpgp-key|keys/protected.key|openpgp-wrong|wrong|bad|incorrect|not (its|the) passphrase"
)
authenticode_refusals=(
  "garbage|--authenticode|keys/garbage.p12|pkcs12|pkcs ?#?12|not a|invalid|garbage|format"
  "PEM as PKCS#12|--authenticode|keys/pem.p12|pkcs12|pkcs ?#?12|pem|not a|format"
  "wrong password|--authenticode|keys/release.p12|pkcs12-wrong|wrong|bad|incorrect|not (its|the) password"
  "password unset|--authenticode|keys/release.p12|none|needs|unset|not set|no password|protected"
  "key only|--authenticode|keys/key-only.p12|pkcs12|no certificate|without (a|its) certificate|key only"
  "certificate only|--authenticode|keys/certificate-only.p12|pkcs12|no (private )?key|without (a|its) (private )?key|certificate only"
  "serverAuth only|--authenticode|keys/server-auth.p12|pkcs12|code.?signing|extended key usage|eku"
  "expired|--authenticode|keys/expired.p12|pkcs12|expire|not after|no longer"
  "not yet valid|--authenticode|keys/not-yet-valid.p12|pkcs12|not yet|future|not before|only from"
)
# The --download-url BASEs refused, each holding what would break a file that
# names it, or that is no URL of a folder. Those with a control character,
# which a row cannot hold, are release_manifests_test.sh's.
download_url_refusals=(
  "empty|--download-url||none|http:// or https://"
  "ftp://|--download-url|ftp://downloads.example.org/r|none|http:// or https://"
  "no scheme|--download-url|downloads.example.org/r|none|http:// or https://"
  "a blank|--download-url|https://downloads.example.org/a b|none|a blank"
  "a double quote|--download-url|https://downloads.example.org/a\"b|none|'\"'"
  "a single quote|--download-url|https://downloads.example.org/a'b|none|\"'\""
  "a dnf variable|--download-url|https://downloads.example.org/\$basearch|none|'\\$'"
  "two URLs, by a comma|--download-url|https://a.example/r,https://b.example/r|none|','"
  "a semicolon|--download-url|https://downloads.example.org/r;x|none|';'"
  "a query|--download-url|https://downloads.example.org/r?v=1|none|'\\?'"
  "a fragment|--download-url|https://downloads.example.org/r#x|none|'#'"
  "a backslash|--download-url|https://downloads.example.org/a\\b|none|'\\\\'"
  "a brace|--download-url|https://downloads.example.org/{r}|none|'\\{'"
  "not ASCII, named as given whatever the locale|--download-url|https://downloads.example.org/café|posix-locale|not ascii"
  "a % without two digits|--download-url|https://downloads.example.org/%zz|none|%"
  "a user name|--download-url|https://user@downloads.example.org/r|none|no host"
  "no host|--download-url|https:///r|none|no host"
  "a host of a hyphen first|--download-url|https://-downloads.example.org/r|none|no host"
  "two trailing slashes|--download-url|https://downloads.example.org/r//|none|empty path segment"
  "too long for winget|--download-url|https://downloads.example.org/$(printf 'r%.0s' {1..1000})|none|longer than"
)

# refuse_each CLONE ROW...: each row's refusal in CLONE, timed. Each run
# is named by its option's initial and its row's number: short, as its
# TMPDIR must be (see run_release's callers).
refuse_each() {
  local clone=$1 row name option file environment reason index=0 id arguments
  shift
  for row in "$@"; do
    IFS='|' read -r name option file environment reason <<<"$row"
    read -ra arguments <<<"$environment"
    index=$((index + 1))
    id=${option:2:1}$index
    check --show "$option $name: refused before building" refusal "$id" "$clone" "$option" \
      "$file" "${arguments[0]}" "$reason" "${arguments[@]:1}"
    echo "$option $name: $(<"$scratch/run-$id.time") s" >>"$scratch/timings"
  done
}

# Every program a release runs, with its arguments and environment: a
# secret that passes through a command line for a moment is seen all the same.
trace=(strace -f -qq --seccomp-bpf -v -s 65536 -e trace=execve -e signal=none)

# secret_nowhere SECRET TRACE DIR...: no program in TRACE (strace's log of a
# release) got SECRET on its command line, no build tool in its environment
# (the release itself starts with it there), and no file in DIR... holds it.
# The secret reaches awk and grep in a file: on their command lines it
# would be on one.
secret_nowhere() {
  local secret=$1 trace_log=$2 found=0 programs
  shift 2
  printf '%s\n' "$secret" >"$scratch/secret"
  programs=$(grep -c 'execve("' "$trace_log")
  echo "$programs programs run"
  ((programs > 0)) || found=1
  # Not the failed tries of a PATH search.
  awk 'NR == FNR { secret = $0; next }
    /execve\("/ && !/= -1 E[A-Z]+ / && index($0, secret) {
      program = $0; sub(/^[^"]*"/, "", program); sub(/".*/, "", program)
      tool = program; sub(/.*\//, "", tool)
      cut = index($0, "], [")
      if (cut == 0) cut = length($0)
      if (index(substr($0, 1, cut), secret)) print "on the command line of " tool
      else if (tool ~ /^(cmake|cpack|ctest|ninja|make|pack|cc1|cc1plus|collect2|ld|ld\..*|as|gcc.*|g\+\+.*|c\+\+|.*-gcc.*|.*-g\+\+.*|.*-windres|dpkg-shlibdeps|dpkg-deb|dpkg-gencontrol)$/)
        print "in the environment of " tool
    }' "$scratch/secret" "$trace_log" | sort | uniq -c | grep . && found=1
  grep -rlFf "$scratch/secret" "$@" && found=1
  rm -f "$scratch/secret"
  return "$found"
}

released() {
  local run=$scratch/run-$1
  echo "$1: released in $(<"$run.time") s, status $(<"$run.status")"
  [ "$(<"$run.status")" = 0 ] || {
    tail -20 "$run.err"
    return 1
  }
  sed -n 's/^release: warning: /warning: /p' "$run.err"
}

# verify KEYRING DIST: gpgv accepts DIST's SHA256SUMS.asc with KEYRING.
verify() {
  timeout 60 gpgv --keyring "$1" "$2/SHA256SUMS.asc" "$2/SHA256SUMS"
}

# verify_authenticode CERTIFICATE DIST: the Windows program in DIST's .zip
# is signed with CERTIFICATE (osslsigncode); shows the verdict.
verify_authenticode() {
  local unpacked=$scratch/unpacked exe status
  rm -rf "$unpacked" && mkdir "$unpacked" && (cd "$unpacked" && cmake -E tar xf "$2"/*.zip) &&
    exe=$(find "$unpacked" -name '*.exe' | head -1) && [ -n "$exe" ] || return 1
  timeout 60 osslsigncode verify -CAfile "$1" -in "$exe" >"$scratch/osslsigncode.log" 2>&1
  status=$?
  grep -E 'Subject|Signature verification|Succeeded|Failed' "$scratch/osslsigncode.log" | sort -u
  return "$status"
}

# warns_of_unlisted_key NAME: the release warned that its key is not among
# the release keys.
warns_of_unlisted_key() {
  grep -E '^release: warning: .*is not among the release keys' "$scratch/run-$1.err"
}

warns_of_expiry() {
  grep -E "^release: warning: .*$2" "$scratch/run-$1.err" || {
    echo "no warning names $2; its warnings:"
    grep '^release: warning: ' "$scratch/run-$1.err"
    return 1
  }
}

commit=$(git -C "$source_dir" rev-parse --verify -q HEAD) ||
  setup_failed "$source_dir is no git checkout: this test releases its HEAD"
for tool in git gpg gpgv gpgconf openssl osslsigncode socat strace timeout; do
  command -v "$tool" >/dev/null || setup_failed "no $tool: script/bootstrap signing installs it"
done
# The caller's own GnuPG home, which the releases must leave alone.
export GNUPGHOME=$scratch/gnupg-caller
mkdir -m 700 "$GNUPGHOME" "$keys" "$scratch/t" || setup_failed "could not make $scratch's directories"
pkcs12_password=throwaway-$(random_text)
passphrase=throwaway-$(random_text)
wrong_password=wrong-$(random_text)
# For grep -f: a pattern on grep's command line would be a secret on one.
printf '%s\n' "$pkcs12_password" "$passphrase" "$wrong_password" >"$scratch/secrets"
make_openpgp_inputs
make_authenticode_inputs
make_timestamp_authority "$scratch/tsa"
start_timestamp_server "$scratch/tsa" good
good_server=$server_url
start_timestamp_server "$scratch/tsa" garbage
garbage_server=$server_url
start_timestamp_server "$scratch/tsa" silent
silent_server=$server_url
# The --timestamp-url refusals, with the --authenticode they timestamp but
# the first: before the server is asked, then the servers' failures.
signing="pkcs12 --authenticode keys/release.p12"
timestamp_refusals=(
  "without --authenticode|--timestamp-url|$good_server|none|needs --authenticode|without --authenticode|only with --authenticode"
  "a file: URL|--timestamp-url|file:///etc/passwd|$signing|no http:// or https:// url"
  "an option|--timestamp-url|-ts|$signing|no http:// or https:// url"
  "an ftp: URL|--timestamp-url|ftp://x|$signing|no http:// or https:// url"
  "a closed port|--timestamp-url|http://127.0.0.1:$(closed_port)/|$signing|no timestamp.*(connect|refused)"
  "a garbage answer|--timestamp-url|$garbage_server|$signing|no timestamp.*(reply|answer|asn1)"
  "no answer|--timestamp-url|$silent_server|$signing|no answer within"
)

# chmod 000 stops no root from reading, and a directory is as unreadable.
if (($(id -u) == 0)); then
  echo "${0##*/}: running as root, whom chmod 000 does not stop: the unreadable key is a directory"
  openpgp_refusals+=("unreadable: a directory|--openpgp-key|keys/a-directory|none|directory|not a (regular )?file|unreadable|cannot (be )?read|can't (be )?read")
else
  { cp "$keys/release.key" "$keys/unreadable.key" && chmod 000 "$keys/unreadable.key"; } ||
    setup_failed "could not make an unreadable key"
  openpgp_refusals+=("unreadable|--openpgp-key|keys/unreadable.key|none|unreadable|not readable|cannot (be )?read|can't (be )?read|permission")
fi

# 1. Refusals, one after another, each timed; the Authenticode ones in a
# clone that ships a Windows build, which a release must sign.
clone "$scratch/refusing-openpgp" release deb
fake_dist "$scratch/refusing-openpgp"
refuse_each "$scratch/refusing-openpgp" "${openpgp_refusals[@]}"
refuse_each "$scratch/refusing-openpgp" "${download_url_refusals[@]}"
clone "$scratch/refusing-authenticode" release deb windows
fake_dist "$scratch/refusing-authenticode"
refuse_each "$scratch/refusing-authenticode" "${authenticode_refusals[@]}"
refuse_each "$scratch/refusing-authenticode" "${timestamp_refusals[@]}"

# 2. Acceptance: full releases side by side, each in its own clone. Their
# names are short: each is its TMPDIR's, and gpg-agent's socket, below
# that, must fit in a socket address (107 bytes) where /run/user/UID is not.
# The clone holds a decoy of the caller's relative path, ignored by git so
# that the work tree stays clean.
acceptances=(rsa3072 subkey offline protected soon relative pipe windows)
for name in "${acceptances[@]}"; do
  if [ "$name" = windows ]; then
    clone "$scratch/accept-$name" release deb windows
  else
    clone "$scratch/accept-$name" release deb
  fi
done
{ cp "$keys/decoy.key" "$scratch/accept-relative/release.key" &&
  echo /release.key >>"$scratch/accept-relative/.git/info/exclude"; } ||
  setup_failed "could not put a decoy key in the clone"
# The rsa3072 key is one of that clone's release keys, as a maintainer
# commits a new one before it signs; the others are not.
{ gpg_in rsa3072 --armor --export >>"$scratch/accept-rsa3072/packaging/release-keys.asc" &&
  git -C "$scratch/accept-rsa3072" -c user.name=test -c user.email=test@result-report.example \
    commit --quiet -am "Scratch: rsa3072 signs releases"; } ||
  setup_failed "could not make the rsa3072 key a release key"
jobs_started=$SECONDS
for name in rsa3072 subkey offline soon; do
  run_release "$name" "$scratch" none timeout 600 "$scratch/accept-$name/script/release" \
    --openpgp-key "keys/$name.key" &
done
run_release protected "$scratch" openpgp timeout 600 "${trace[@]}" -o "$scratch/trace-protected" \
  "$scratch/accept-protected/script/release" --openpgp-key keys/protected.key &
run_release relative "$keys" none timeout 600 "$scratch/accept-relative/script/release" \
  --openpgp-key release.key &
run_release pipe "$scratch" none timeout 600 "$scratch/accept-pipe/script/release" \
  --openpgp-key <(cat "$keys/release.key") &
run_release windows "$scratch" pkcs12 timeout 600 "${trace[@]}" -o "$scratch/trace-windows" \
  "$scratch/accept-windows/script/release" --openpgp-key keys/release.key \
  --authenticode keys/release.p12 --timestamp-url "$good_server" &
wait
echo "${0##*/}: the ${#acceptances[@]} releases took $((SECONDS - jobs_started)) s side by side"

keyring_of() {
  case $1 in
    offline) echo "$keys/subkey.pgp" ;;
    relative | pipe | windows) echo "$keys/release.pgp" ;;
    *) echo "$keys/$1.pgp" ;;
  esac
}
for name in "${acceptances[@]}"; do
  check --show "$name: released" released "$name"
  check "$name: gpgv accepts SHA256SUMS.asc with its key" \
    verify "$(keyring_of "$name")" "$scratch/accept-$name/dist"
  check "$name: nothing left in its TMPDIR" leftovers "$scratch/t/$name"
done
# With the check above that the caller's key verifies it, not a missing file.
refused "relative: gpgv with the key of the clone's decoy release.key" \
  verify "$keys/decoy.pgp" "$scratch/accept-relative/dist"
check --show "protected: the passphrase is on no command line, in no build's environment, in no file" \
  secret_nowhere "$passphrase" "$scratch/trace-protected" "$scratch/t/protected" \
  "$scratch/accept-protected"
check --show "windows: the PKCS#12 password is on no command line, in no build's environment, in no file" \
  secret_nowhere "$pkcs12_password" "$scratch/trace-windows" "$scratch/t/windows" \
  "$scratch/accept-windows"
check --show "windows: osslsigncode verifies the program with the certificate" \
  verify_authenticode "$keys/release.crt" "$scratch/accept-windows/dist"
check --show "windows: a warning that the system does not know the timestamps' authority" \
  grep -E "^release: warning: --timestamp-url $good_server: .*authority" "$scratch/run-windows.err"
expiry=$(gpg_in soon --with-colons --list-keys | awk -F: '$1 == "pub" { print $7 }')
expiry=$(date -u -d "@$expiry" +%F) || setup_failed "gpg names no expiry of the 30-day key"
check --show "soon: a warning names the key's expiry, $expiry" warns_of_expiry soon "$expiry"
check --show "subkey: a warning that its key is not among the release keys" \
  warns_of_unlisted_key subkey
refused "rsa3072, one of the release keys: a warning that it is not among them" \
  warns_of_unlisted_key rsa3072

echo "${0##*/}: how long each refusal took:"
sed 's/^/  /' "$scratch/timings"
finish
