# shellcheck shell=bash
# What the apt steps of script/check-fresh-machine beside this file
# (apt-install, apt-upgrade) share. Sourced from the top of the clone.

# The throwaway OpenPGP key that apt-install makes and both sign with.
key=/root/throwaway-release-key.asc

# The steps change the apt sources, keyrings and packages of the machine they
# run on: they run only in a root that check-fresh-machine made, which it
# marks with its apt configuration. STEP names the caller.
in_scratch_root() {
  local step=$1
  if [ ! -e /etc/apt/apt.conf.d/90check-fresh-machine ]; then
    echo "$step: runs only in a root made by script/check-fresh-machine" >&2
    exit 1
  fi
}

# Releases the commit checked out, signed with KEY, and publishes its apt
# repository as /srv/result-report/apt.
publish() {
  local key=$1
  script/release --openpgp-key "$key" | grep "^release: signed"
  rm -rf /srv/result-report
  mkdir -p /srv/result-report
  cp -a dist/apt /srv/result-report/
}

# Fails unless VERSION of result-report is installed and runs.
installed() {
  echo "installed: $(dpkg-query -W -f="\${Version}" result-report)"
  [ "$(dpkg-query -W -f="\${Version}" result-report)" = "$1" ]
  [ "$(printf x | result-report)" = "$(printf "result = 1234567890123456790\n>")" ]
}

# The version of the commit checked out.
version() { sed -n "s/^  VERSION \([0-9.]*\)$/\1/p" CMakeLists.txt; }
