#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libwxgtk3.2-dev libwxsqlite3-3.2-dev libsqlcipher-dev sqlcipher
  libssl-dev openssl libexpat1-dev zlib1g-dev libcurl4-openssl-dev curl
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  openjdk-17-jdk-headless xvfb xauth iproute2 procps
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
