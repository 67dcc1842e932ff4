# shellcheck shell=bash
# Sourced by the steps that sign .rpms with the release key, after
# packaging/openpgp/gpg.sh's openpgp_private and signing_fingerprint.

# release_rpmsign RPM...: rpmsign signing each as gpg signs for the release,
# in its home (signing_home, with signing_options), with the passphrase, if
# any, on descriptor 3, and no macros of the caller's (~/.rpmmacros)
# steering it.
release_rpmsign() {
  # shellcheck disable=SC2154 # openpgp_private sets it
  local gpg_options=${signing_options[*]}
  local command=(env HOME="$private" rpmsign --addsign --define "__gpg $(command -v gpg)"
    --define "_gpg_path $signing_home" --define "_gpg_name $signing_fingerprint"
    --define "_gpg_digest_algo sha256")
  if [ -e "$private/openpgp-passphrase" ]; then
    "${command[@]}" --define "_gpg_sign_cmd_extra_args $gpg_options --passphrase-fd 3" "$@" \
      3<"$private/openpgp-passphrase"
  else
    "${command[@]}" --define "_gpg_sign_cmd_extra_args $gpg_options" "$@"
  fi
}

# rpm_verify RPM: rpmkeys, with the release's public key alone (imported by
# packaging/rpm/prove-key), finds RPM's signature good (an unsigned package
# has good digests only).
rpm_verify() {
  local output
  output=$(rpmkeys --dbpath "$private/rpmdb" --checksig -- "$1" 2>&1) || {
    echo "$output"
    return 1
  }
  echo "$output"
  [[ $output == *" signatures OK" ]]
}
