# shellcheck shell=bash disable=SC2154
# What the release checks share, sourced by tests/release_*_test.sh. The
# sourcing script sets scratch (its temporary directory, removed at its end),
# source_dir (the checkout whose HEAD it releases) and commit (that HEAD), and
# failures=0; check, refused and refused_for count into failures.

setup_failed() {
  echo "${0##*/}: $*" >&2
  exit 1
}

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

# The status line the sourcing script ends with: 1 if any check failed.
finish() {
  if ((failures)); then
    echo "${0##*/}: $failures checks failed" >&2
    exit 1
  fi
  echo "${0##*/}: all checks passed"
}

# An OpenPGP key NAME, exported as secret key ($scratch/NAME.key, armoured)
# and as binary keyring ($scratch/NAME.pgp); its home is $scratch/gnupg-NAME.
make_openpgp_key() {
  local home=$scratch/gnupg-$1
  if ! { mkdir -m 700 "$home" &&
    gpg --homedir "$home" --batch --quiet --passphrase '' \
      --quick-gen-key "result-report $1 <$1@result-report.example>" ed25519 sign never &&
    gpg --homedir "$home" --batch --armor --export-secret-keys >"$scratch/$1.key" &&
    gpg --homedir "$home" --batch --export >"$scratch/$1.pgp"; }; then
    setup_failed "gpg could not make a throwaway key"
  fi
}

# A self-signed code-signing certificate NAME ($scratch/NAME.crt), and it
# with its key as PKCS#12 ($scratch/NAME.p12), whose password is
# RESULT_REPORT_PKCS12_PASSWORD.
make_certificate() {
  if ! { openssl req -x509 -newkey rsa:3072 -nodes -days 30 -subj "/CN=result-report $1" \
    -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
    -keyout "$scratch/$1.key.pem" -out "$scratch/$1.crt" 2>/dev/null &&
    openssl pkcs12 -export -inkey "$scratch/$1.key.pem" -in "$scratch/$1.crt" \
      -passout env:RESULT_REPORT_PKCS12_PASSWORD -out "$scratch/$1.p12"; }; then
    setup_failed "openssl could not make a throwaway certificate"
  fi
}

# Kills the agents of every throwaway GnuPG home under $scratch.
stop_gpg_agents() {
  local home
  for home in "$scratch"/gnupg-*; do
    [ -d "$home" ] && gpgconf --homedir "$home" --kill all 2>/dev/null
  done
  return 0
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
