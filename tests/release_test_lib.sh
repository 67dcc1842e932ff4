# shellcheck shell=bash disable=SC2154,SC2034
# What the release checks share, sourced by tests/release_*_test.sh. The
# sourcing script sets scratch (its temporary directory, removed at its end),
# source_dir (the checkout whose HEAD it releases) and commit (that HEAD), and
# failures=0; check, refused and refused_for count into failures.

setup_failed() {
  echo "${0##*/}: $*" >&2
  exit 1
}

now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }
# wait_until SECONDS COMMAND...: polls COMMAND until it succeeds; fails when
# it has not within SECONDS.
wait_until() {
  local deadline=$(($(now_us) + $1 * 1000000))
  shift
  until "$@"; do
    (($(now_us) < deadline)) || return 1
    sleep 0.01
  done
}
gone() { ! kill -0 "$1" 2>/dev/null; }

# check [--show] DESCRIPTION COMMAND...: COMMAND must succeed. Its output is
# shown when it fails, and with --show.
check() {
  local show=0 description
  if [ "$1" = --show ]; then
    show=1
    shift
  fi
  description=$1
  shift
  if "$@" >"$scratch/check.log" 2>&1; then
    echo "ok: $description"
    ((show == 0)) || sed 's/^/  | /' "$scratch/check.log"
  else
    echo "FAILED: $description" >&2
    sed 's/^/  | /' "$scratch/check.log" >&2
    failures=$((failures + 1))
  fi
}

# refused DESCRIPTION COMMAND...: COMMAND must fail. Its output is shown.
refused() {
  local description=$1
  shift
  if "$@" >"$scratch/check.log" 2>&1; then
    echo "FAILED: $description: accepted" >&2
    sed 's/^/  | /' "$scratch/check.log" >&2
    failures=$((failures + 1))
  else
    echo "ok: $description: refused"
    sed 's/^/  | /' "$scratch/check.log"
  fi
}

# The status line the sourcing script ends with: 1 if any check failed, or
# if the row it was asked to run is not one of its rows.
finish() {
  if [ -n "$selected_row" ] && ((row_ran == 0)); then
    echo "${0##*/}: no row $selected_row" >&2
    exit 1
  fi
  if ((failures)); then
    echo "${0##*/}: $failures checks failed" >&2
    exit 1
  fi
  echo "${0##*/}: all checks passed"
}

# --- One ctest case a row ---------------------------------------------------------

# A check script's cases are its rows: lines `row NAME COMMAND...`, each at
# the start of a line of the script, where tests/CMakeLists.txt finds them
# and registers each as the ctest case PREFIX.NAME. The script takes the
# row to run as its last argument (select_row), or --list to list them, as
# CMake reads them, without setting anything up; each row runs COMMAND, a
# check or a few that depend on each other.
selected_row="" row_ran=0
select_row() {
  [ -n "$1" ] || setup_failed "no row named: give the name of one, or --list"
  if [ "$1" = --list ]; then
    sed -n 's/^row \([^ ]*\).*/\1/p' "$0"
    exit 0
  fi
  selected_row=$1
}

# row NAME COMMAND...: COMMAND, if NAME is the row asked for.
row() {
  local name=$1
  shift
  [ "$name" = "$selected_row" ] || return 0
  row_ran=1
  "$@"
}

# use_stage RELEASES: the releases tests/release_stage.sh staged, read by
# the row: sets releases, keys, commit, version, epoch and base.
use_stage() {
  releases=$1 keys=$1/keys
  [ -f "$releases/staged" ] ||
    setup_failed "$releases holds no complete stage: the fixture release.stage makes it"
  if ! { commit=$(<"$releases/commit") && version=$(<"$releases/version") &&
    epoch=$(<"$releases/epoch") && base=$(<"$releases/base"); }; then
    setup_failed "cannot read the stage's facts in $releases"
  fi
}

# make_key DIR NAME ALGORITHM [SUBKEY-ALGORITHM] [--offline]: DIR/NAME.key,
# a secret key signing with ALGORITHM, or a certify-only primary key with a
# signing subkey; --offline exports the secret subkey alone. Its public key
# is DIR/NAME.pgp (binary) and DIR/NAME.asc (armoured); its home
# DIR/gnupg-NAME. The key "protected" has the passphrase in DIR/passphrase.
make_key() {
  local dir=$1 name=$2 algorithm=$3 subkey=${4-} offline=${5-} home=$1/gnupg-$2 fingerprint
  local protection=(--passphrase '')
  [ "$name" != protected ] || protection=(--pinentry-mode loopback --passphrase-file "$dir/passphrase")
  local gpg=(timeout 60 gpg --homedir "$home" --batch --quiet "${protection[@]}")
  mkdir -m 700 "$home" || return 1
  if [ -z "$subkey" ]; then
    "${gpg[@]}" --quick-gen-key "result-report $name <$name@result-report.example>" \
      "$algorithm" sign never || return 1
  else
    "${gpg[@]}" --quick-gen-key "result-report $name <$name@result-report.example>" \
      "$algorithm" cert never || return 1
    fingerprint=$("${gpg[@]}" --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }')
    "${gpg[@]}" --quick-add-key "$fingerprint" "$subkey" sign never || return 1
  fi
  if [ "$offline" = --offline ]; then
    "${gpg[@]}" --armor --export-secret-subkeys >"$dir/$name.key" || return 1
  else
    "${gpg[@]}" --armor --export-secret-keys >"$dir/$name.key" || return 1
  fi
  "${gpg[@]}" --export >"$dir/$name.pgp" && "${gpg[@]}" --armor --export >"$dir/$name.asc"
}

# An OpenPGP key NAME, exported as secret key ($scratch/NAME.key, armoured)
# and as binary keyring ($scratch/NAME.pgp); its home is $scratch/gnupg-NAME.
make_openpgp_key() {
  make_key "$scratch" "$1" ed25519 || setup_failed "gpg could not make a throwaway key"
}

# make_certificate NAME [DIR]: a self-signed code-signing certificate
# (DIR/NAME.crt, its key DIR/NAME.key.pem), and it with its key as PKCS#12
# (DIR/NAME.p12), whose password is RESULT_REPORT_PKCS12_PASSWORD. DIR is
# $scratch unless given.
make_certificate() {
  local dir=${2:-$scratch}
  if ! { openssl req -x509 -newkey rsa:3072 -nodes -days 30 -subj "/CN=result-report $1" \
    -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
    -keyout "$dir/$1.key.pem" -out "$dir/$1.crt" 2>/dev/null &&
    openssl pkcs12 -export -inkey "$dir/$1.key.pem" -in "$dir/$1.crt" \
      -passout env:RESULT_REPORT_PKCS12_PASSWORD -out "$dir/$1.p12"; }; then
    setup_failed "openssl could not make a throwaway certificate"
  fi
}

# gpg_in DIR NAME ARGUMENT...: gpg on the throwaway home DIR/gnupg-NAME,
# made if need be; bounded, and asking no one. Its warnings (a faked time,
# a weak key) are shown only if it fails.
gpg_in() {
  local home=$1/gnupg-$2
  shift 2
  [ -d "$home" ] || mkdir -m 700 "$home" || return 1
  timeout 60 gpg --homedir "$home" --batch --quiet --no-tty "$@" 2>"$home.log" || {
    cat "$home.log" >&2
    return 1
  }
}

# stop_gpg_agents DIR: kills the agents of every throwaway GnuPG home
# DIR/gnupg-*, and removes their socket folders.
stop_gpg_agents() {
  local home
  for home in "$1"/gnupg-*; do
    [ -d "$home" ] && stop_gpg_agent "$home"
  done
  return 0
}

# stop_gpg_agent HOME: its agent killed, and its socket folder in the
# user's runtime folder (/run/user/UID/gnupg/d.*) gone, which gpg makes for a
# home of a long path and never removes.
stop_gpg_agent() {
  gpgconf --homedir "$1" --kill all 2>/dev/null
  gpgconf --homedir "$1" --remove-socketdir 2>/dev/null
  return 0
}

# project_version CLONE: its project(VERSION).
project_version() { sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$1/CMakeLists.txt"; }

# bump_patch_version CLONE: a scratch commit in CLONE that raises its
# version's last part by one.
bump_patch_version() {
  local version next
  version=$(project_version "$1") && [ -n "$version" ] || return 1
  next=$(awk -F. '{ print $1 "." $2 "." $3 + 1 }' <<<"$version")
  sed -i "s/^  VERSION [0-9.]*\$/  VERSION $next/" "$1/CMakeLists.txt" &&
    [ "$(project_version "$1")" = "$next" ] &&
    git -C "$1" -c user.name=test -c user.email=test@result-report.example \
      commit --quiet -am "Scratch: version $next"
}

# clone DIR [PRESET...]: a fresh clone of the commit in DIR. With presets, a
# scratch commit on top ships only those rows of cmake/shipped-builds.txt, so
# that a release of it builds in seconds.
clone() {
  local dir=$1 rows date
  shift
  if ! { git -c advice.detachedHead=false clone --quiet --no-local "$source_dir" "$dir" &&
    git -C "$dir" checkout --quiet --detach "$commit"; }; then
    setup_failed "could not clone $source_dir"
  fi
  (($#)) || return 0
  rows=$(printf '%s\n' "$@" | awk 'NR == FNR { keep[$1] = 1; next }
    /^#/ || $2 in keep' - "$dir/cmake/shipped-builds.txt")
  printf '%s\n' "$rows" >"$dir/cmake/shipped-builds.txt"
  # Dated as the commit it trims, so that clones trimmed alike are the same
  # commit, and their releases the same bytes, whenever each was made.
  date=$(git -C "$dir" log -1 --format=%cI) || setup_failed "could not date $commit"
  GIT_AUTHOR_DATE=$date GIT_COMMITTER_DATE=$date git -C "$dir" -c user.name=test \
    -c user.email=test@result-report.example commit --quiet -am "Scratch: ship $* only" ||
    setup_failed "could not trim the shipped builds"
}

# rpm_body RPM: its bytes after the lead and the signature header, all that
# rpmsign leaves as it was: the header, its digests and the payload.
rpm_body() {
  local counts index_entries data_size
  counts=$(od -An -t u1 -j 104 -N 8 "$1") || return 1
  read -ra counts <<<"$counts"
  ((${#counts[@]} == 8)) || return 1
  index_entries=$((counts[0] << 24 | counts[1] << 16 | counts[2] << 8 | counts[3]))
  data_size=$((counts[4] << 24 | counts[5] << 16 | counts[6] << 8 | counts[7]))
  tail -c +$((96 + (16 + 16 * index_entries + data_size + 7) / 8 * 8 + 1)) "$1"
}

# same_rpm_unsigned A B: the same .rpm but for its signature header.
same_rpm_unsigned() {
  cmp <(rpm_body "$1") <(rpm_body "$2") && echo "${1##*/}: the same header and payload"
}

# install_npm_tools DIR TOOLS_DIR: the packages DIR/package.json names, as
# DIR/package-lock.json pins them, installed into TOOLS_DIR (kept between
# runs) once for each version of the lock.
install_npm_tools() {
  local from=$1 tools=$2
  mkdir -p "$tools" || setup_failed "cannot make $tools"
  if cmp -s "$from/package-lock.json" "$tools/installed-lock.json" && [ -d "$tools/node_modules" ]; then
    return 0
  fi
  if ! cp "$from/package.json" "$from/package-lock.json" "$tools/" ||
    ! rm -f "$tools/installed-lock.json"; then
    setup_failed "cannot copy the npm package files into $tools"
  fi
  # No optional packages: the XML validators would build native code.
  if ! (cd "$tools" && timeout 300 npm ci --omit=optional --ignore-scripts --no-audit \
    --no-fund) >"$scratch/npm.log" 2>&1; then
    sed 's/^/  | /' "$scratch/npm.log" >&2
    setup_failed "npm ci could not install the validators (script/bootstrap bill-checks)"
  fi
  cp "$from/package-lock.json" "$tools/installed-lock.json"
}

# refused_for DESCRIPTION EXPECTED COMMAND...: COMMAND must fail, saying
# EXPECTED; what it says of it is shown.
refused_for() {
  local description=$1 expected=$2
  shift 2
  if "$@" >"$scratch/check.log" 2>&1; then
    echo "FAILED: $description: accepted" >&2
    sed 's/^/  | /' "$scratch/check.log" >&2
    failures=$((failures + 1))
  elif ! grep -qF -- "$expected" "$scratch/check.log"; then
    echo "FAILED: $description: refused, but without '$expected'" >&2
    sed 's/^/  | /' "$scratch/check.log" >&2
    failures=$((failures + 1))
  else
    echo "ok: $description: refused"
    grep -F -- "$expected" "$scratch/check.log" | head -n 2 | cut -c 1-300 | sed "s|$scratch/faults/||; s/^/  | /"
  fi
}

# A throwaway RFC 3161 timestamp authority in DIR: its CA ($DIR/ca.crt, the
# file to verify its timestamps with), its certificate for time stamping
# alone, and the `openssl ts` configuration its servers answer with; and,
# for timestamp_reply.sh's careless replies, certificates of the same key
# that expired in 2020 (expired.crt) and that are not for time stamping
# (plain.crt).
make_timestamp_authority() {
  local dir=$1
  if ! { mkdir -p "$dir" && cp "$(dirname "${BASH_SOURCE[0]}")/timestamp_reply.sh" "$dir/" &&
    echo 01 >"$dir/serial" && echo 1000 >"$dir/ca-serial" && : >"$dir/index.txt" &&
    timestamp_configuration "$dir" >"$dir/ts.cnf"; }; then
    setup_failed "could not write the timestamp authority's files in $dir"
  fi
  if ! { timeout 60 openssl req -x509 -newkey rsa:3072 -nodes -days 3650 \
    -subj "/CN=result-report timestamp CA" -keyout "$dir/ca.key" -out "$dir/ca.crt" &&
    timeout 60 openssl req -new -newkey rsa:3072 -nodes -subj "/CN=result-report timestamps" \
      -keyout "$dir/tsa.key" -out "$dir/tsa.csr" &&
    timeout 60 openssl x509 -req -in "$dir/tsa.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
      -set_serial 1 -days 3650 -extfile "$dir/ts.cnf" -extensions extensions -out "$dir/tsa.crt" &&
    timeout 60 openssl x509 -req -in "$dir/tsa.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
      -set_serial 2 -days 3650 -extfile "$dir/ts.cnf" -extensions plain -out "$dir/plain.crt" &&
    timeout 60 openssl ca -batch -notext -config "$dir/ts.cnf" -name expired_ca -in "$dir/tsa.csr" \
      -startdate 20200101000000Z -enddate 20200201000000Z -out "$dir/expired.crt"; } \
    >"$dir/openssl.log" 2>&1; then
    cat "$dir/openssl.log" >&2
    setup_failed "openssl could not make a throwaway timestamp authority"
  fi
}

# tsa_section NAME DIR CERTIFICATE: the `openssl ts -reply` settings NAME,
# signing with DIR/CERTIFICATE and the authority's key.
tsa_section() {
  cat <<EOF
[$1]
serial = $2/serial
crypto_device = builtin
signer_cert = $2/$3
certs = $2/ca.crt
signer_key = $2/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
other_policies = 1.3.6.1.4.1.55555.2
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
}

# timestamp_configuration DIR: the extensions of the authority's certificate,
# and `openssl ts -reply`'s settings, with its files in DIR.
timestamp_configuration() {
  cat <<EOF
[extensions]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[plain]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature

[expired_ca]
database = $1/index.txt
new_certs_dir = $1
serial = $1/ca-serial
certificate = $1/ca.crt
private_key = $1/ca.key
default_md = sha256
policy = any_name
x509_extensions = extensions
[any_name]
commonName = supplied

[tsa]
default_tsa = throwaway
$(tsa_section throwaway "$1" tsa.crt)
$(tsa_section expired "$1" expired.crt)
EOF
}

# A port of the loopback address below the ephemeral ones, chosen at random.
random_port() {
  echo $((20000 + RANDOM % 12000))
}

# accepts PORT: something on the loopback address accepts connections there.
# The port is the inner shell's argument, not its text.
accepts() {
  # shellcheck disable=SC2016
  timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' _ "$1" 2>/dev/null
}

# start_timestamp_server DIR MODE [tls]: a server of DIR's authority on a
# free loopback port, in a process group of its own that
# stop_timestamp_servers ends, answering each connection as
# timestamp_reply.sh MODE does; with tls, over TLS, with a certificate for
# 127.0.0.1 of the authority's CA, which no system trusts. Sets server_url
# to its address. It is no job of the caller's, whose `wait` would wait for
# it.
timestamp_servers=()
start_timestamp_server() {
  local dir=$1 mode=$2 try wait port pid listen=TCP-LISTEN scheme=http options=""
  if [ "${3-}" = tls ]; then
    if [ ! -e "$dir/tls.pem" ] && ! timeout 60 openssl req -x509 -newkey rsa:2048 -nodes \
      -days 30 -subj "/CN=127.0.0.1" -addext subjectAltName=IP:127.0.0.1 -CA "$dir/ca.crt" \
      -CAkey "$dir/ca.key" -keyout "$dir/tls.key" -out "$dir/tls.crt" >"$dir/openssl.log" 2>&1; then
      cat "$dir/openssl.log" >&2
      setup_failed "openssl could not make the timestamp server's TLS certificate"
    fi
    cat "$dir/tls.key" "$dir/tls.crt" >"$dir/tls.pem" || setup_failed "cannot write $dir/tls.pem"
    listen=OPENSSL-LISTEN scheme=https options=",cert=tls.pem,verify=0"
  fi
  # Straight to it, whatever proxy the caller's environment names.
  export no_proxy=127.0.0.1${no_proxy:+,$no_proxy} NO_PROXY=127.0.0.1${NO_PROXY:+,$NO_PROXY}
  for ((try = 0; try < 10; try++)); do
    port=$(random_port)
    ! accepts "$port" || continue
    pid=$(cd "$dir" && {
      setsid socat "$listen:$port,bind=127.0.0.1,reuseaddr,fork$options" \
        "EXEC:bash timestamp_reply.sh $mode" </dev/null >/dev/null 2>>socat.log &
      echo "$!"
    }) || setup_failed "could not start socat in $dir"
    for ((wait = 0; wait < 50; wait++)); do
      if accepts "$port"; then
        timestamp_servers+=("$pid")
        server_url=$scheme://127.0.0.1:$port/
        echo "${0##*/}: a $mode timestamp server at $server_url"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -TERM -- "-$pid" 2>/dev/null
  done
  cat "$dir/socat.log" >&2
  setup_failed "socat could not serve timestamps on the loopback address"
}

stop_timestamp_servers() {
  local pid
  for pid in "${timestamp_servers[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null
  done
  return 0
}

# closed_port: a loopback port nothing listens on.
closed_port() {
  local try port
  for ((try = 0; try < 10; try++)); do
    port=$(random_port)
    accepts "$port" || {
      echo "$port"
      return 0
    }
  done
  setup_failed "found no closed port on the loopback address"
}

# same_signature_but_timestamp A B: programs A and B carry the same
# Authenticode signature, certificates, signed attributes and signature
# value, but for their unsigned attributes, where a timestamp goes. As PEM:
# osslsigncode 2.5's DER keeps the header of the table entry it came from.
same_signature_but_timestamp() {
  local exe
  for exe in "$1" "$2"; do
    rm -f "$exe.p7" && osslsigncode extract-signature -pem -in "$exe" -out "$exe.p7" >/dev/null &&
      openssl pkcs7 -in "$exe.p7" -print -noout >"$exe.p7.txt" || return 1
  done
  diff <(sed '/^ *unauth_attr:/,$d' "$1.p7.txt") <(sed '/^ *unauth_attr:/,$d' "$2.p7.txt")
}

# release_clone NAME CLONE [OPTION...]: script/release in CLONE, bounded, its
# dist/ kept as $scratch/NAME and its output as NAME.log; CLONE, with its
# build trees, is left for what comes next.
release_clone() {
  local name=$1 clone=$2 status=0
  shift 2
  (cd "$clone" && timeout 600 script/release "$@") >"$scratch/$name.log" 2>&1 </dev/null ||
    status=$?
  if ((status == 0)); then
    mv "$clone/dist" "$scratch/$name"
  fi
  return "$status"
}

# released NAME: the release_clone NAME, started in the background as the
# job jobs_of[NAME], finished well.
released() {
  wait "${jobs_of[$1]}" && return 0
  tail -n 20 "$scratch/$1.log" >&2
  setup_failed "the release $1 failed"
}

# --- Tokens of the checks' own -------------------------------------------------

softhsm_module=/usr/lib/softhsm/libsofthsm2.so

# make_token DIR PIN KEYS PASSWORD_FILE: a fresh SoftHSM2 token "release" in
# DIR (DIR/softhsm2.conf, which SOFTHSM2_CONF must name), under PIN, holding
# a key and its certificate as the objects NAME, with ID 01, 02...: each of
# KEYS/NAME.p12 (release, expired, server-auth), opened with PASSWORD_FILE,
# and "weak", an RSA-2048 code-signing key made here. Each certificate is
# DIR/NAME.crt as well.
make_token() {
  local dir=$1 pin=$2 keys=$3 password=$4 name id=0 so_pin
  so_pin=so-$RANDOM$RANDOM
  mkdir -p "$dir/tokens" && printf 'directories.tokendir = %s\nobjectstore.backend = file\n' \
    "$dir/tokens" >"$dir/softhsm2.conf" || return 1
  export SOFTHSM2_CONF=$dir/softhsm2.conf
  timeout 60 softhsm2-util --init-token --free --label release --so-pin "$so_pin" --pin "$pin" \
    >"$dir/token.log" 2>&1 || return 1
  timeout 60 openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=result-report weak" \
    -addext extendedKeyUsage=codeSigning -keyout "$dir/weak.key.pem" -out "$dir/weak.crt" \
    2>>"$dir/token.log" || return 1
  for name in release expired server-auth weak; do
    id=$((id + 1))
    if [ "$name" != weak ]; then
      openssl pkcs12 -in "$keys/$name.p12" -passin "file:$password" -nocerts -nodes \
        -out "$dir/$name.key.pem" 2>>"$dir/token.log" &&
        openssl pkcs12 -in "$keys/$name.p12" -passin "file:$password" -clcerts -nokeys \
          -out "$dir/$name.crt" 2>>"$dir/token.log" || return 1
    fi
    openssl pkcs8 -topk8 -nocrypt -in "$dir/$name.key.pem" -out "$dir/$name.p8" &&
      openssl x509 -in "$dir/$name.crt" -outform der -out "$dir/$name.der" &&
      timeout 60 softhsm2-util --import "$dir/$name.p8" --token release --label "$name" \
        --id "0$id" --pin "$pin" >>"$dir/token.log" 2>&1 &&
      timeout 60 pkcs11-tool --module "$softhsm_module" --token-label release --login \
        --pin "$pin" --write-object "$dir/$name.der" --type cert --label "$name" --id "0$id" \
        >>"$dir/token.log" 2>&1 || return 1
    rm -f "$dir/$name.p8" "$dir/$name.key.pem"
  done
}
