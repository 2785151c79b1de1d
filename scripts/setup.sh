#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: packages already present are left as they are.
# One package a line, kept in order, so that additions do not collide.
set -euo pipefail

packages=(
  acl
  attr
  binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64
  bsdutils
  build-essential
  ccache
  clang
  cmake
  curl
  gdb
  gettext
  googletest
  inotify-tools
  iproute2
  libacl1-dev
  libbenchmark-dev
  libcap-dev
  libcap2-bin
  libclang-rt-14-dev
  libcurl4-openssl-dev
  libexpat1-dev
  libgmock-dev
  libgtest-dev
  liblua5.4-dev
  libsqlcipher-dev
  libssl-dev
  libwxgtk3.2-dev
  libwxsqlite3-3.2-dev
  libx11-dev
  libxtst-dev
  lighttpd
  logrotate
  lshw
  ninja-build
  openjdk-17-jdk-headless
  openssl
  passwd
  pkg-config
  procps
  rsyslog
  socat
  sqlcipher
  systemd
  tcpdump
  unzip
  util-linux
  xauth
  xvfb
  zlib1g-dev
)

# One query for all, so that a second run costs little: a package that dpkg
# does not know makes it fail, and is missing like one not installed.
declare -A installed
while read -r p state; do
  [[ $state == 'install ok installed' ]] && installed[$p]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ -n ${installed[$p]+set} ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
