#!/bin/bash
# Installs the Debian packages the build, the program and the tests need,
# only when one is missing. Sourced by test.sh, run.sh and scripts/package.sh.
# What the program's build needs (scripts/package.sh installs only these).
VX_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-declarative-dev libqt6sql6-psql libqt6sql6-sqlite libqt6sql6-odbc
  libldap-dev libgnutls28-dev libsasl2-dev libsasl2-modules-gssapi-mit libssl-dev libcrypt-dev
  nettle-dev libpq-dev unixodbc-dev libkrb5-dev
  file
)
VX_PACKAGES=(
  "${VX_BUILD_PACKAGES[@]}"
  libgtest-dev libgmock-dev tdsodbc
  slapd ldap-utils postgresql openssl util-linux tango-icon-theme python3
  krb5-kdc krb5-admin-server krb5-user
  samba samba-ad-dc samba-ad-provision winbind iproute2
  xvfb libxcb1-dev libxcb-xtest0-dev openbox
  lintian appstream desktop-file-utils systemd
)

# Installs what is missing of the packages named, by default VX_PACKAGES.
vx_install_deps() {
  local missing=() p
  if (($# == 0)); then set -- "${VX_PACKAGES[@]}"; fi
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]} == 0)); then return 0; fi
  echo "installing: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) != 0 ]]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  # The tests run a Kerberos realm of their own: the packages configure no KDC
  # for the machine (and without a realm database theirs cannot start).
  "${sudo[@]}" debconf-set-selections <<'SEL'
krb5-config krb5-config/add_servers boolean false
krb5-kdc krb5-kdc/debconf boolean false
SEL
  # slapd's own service is not wanted: the tests start their own instances.
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
