# shellcheck shell=bash
# Sourced by the steps that use the release key: gpg in the release's own
# GnuPG home, which PRIVATE/gnupg-home names, with the passphrase, if one was
# given (PRIVATE/openpgp-passphrase), on descriptor 3, never on a command line.

# openpgp_private PRIVATE: the private folder release_gpg works in.
openpgp_private() {
  private=$1
  IFS= read -r gnupg_home <"$private/gnupg-home" || fail "$private/gnupg-home names no GnuPG home"
}

release_gpg() {
  local options=(--homedir "$gnupg_home" --batch --no-tty --quiet --pinentry-mode loopback)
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
