# shellcheck shell=bash
# Sourced by the steps that use the release key: gpg in the release's own
# GnuPG home, which PRIVATE/gnupg-home names, with the passphrase, if one was
# given (PRIVATE/openpgp-passphrase), on descriptor 3, never on a command line.
# With an --openpgp-signer (PRIVATE/openpgp-signer, its fingerprint), gpg in
# the caller's own home (PRIVATE/openpgp-signer-home), through the caller's
# agent, writing nothing there: no lock, random seed or trust database, and
# no key looked up or fetched.

# openpgp_private PRIVATE: the private folder release_gpg works in; sets
# signing_home, the home gpg signs in, and signing_options, the options
# it signs with but for the passphrase's.
openpgp_private() {
  private=$1
  IFS= read -r gnupg_home <"$private/gnupg-home" || fail "$private/gnupg-home names no GnuPG home"
  signing_home=$gnupg_home
  signing_options=(--batch --no-tty)
  if [ -e "$private/openpgp-signer" ]; then
    signing_home=${GNUPGHOME:-$HOME/.gnupg}
    [ ! -e "$private/openpgp-signer-home" ] || IFS= read -r signing_home <"$private/openpgp-signer-home"
    signing_options+=(--lock-never --no-random-seed-file --trust-model always
      --no-auto-check-trustdb --no-auto-key-locate --no-auto-key-retrieve)
    # A protected key asks the caller's agent's own pinentry, or its cache,
    # unless a passphrase was given.
    [ ! -e "$private/openpgp-passphrase" ] || signing_options+=(--pinentry-mode loopback)
  else
    signing_options+=(--pinentry-mode loopback)
  fi
}

release_gpg() {
  local options=(--homedir "$signing_home" --quiet "${signing_options[@]}")
  if [ -e "$private/openpgp-passphrase" ]; then
    gpg "${options[@]}" --passphrase-fd 3 "$@" 3<"$private/openpgp-passphrase"
  else
    gpg "${options[@]}" "$@"
  fi
}

# The primary fingerprint of the proved key (packaging/openpgp/prove-key).
signing_fingerprint() {
  # shellcheck disable=SC2034 # the steps that source this read it
  IFS= read -r signing_fingerprint <"$private/openpgp-fingerprint" ||
    fail "no OpenPGP key was proved in $private"
}
