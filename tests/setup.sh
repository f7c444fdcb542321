#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine (as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
pkgs=(build-essential cmake ninja-build python3 pkg-config
      googletest libgtest-dev libgmock-dev libbenchmark-dev
      libcurl4-openssl-dev libjsoncpp-dev libssl-dev zlib1g-dev
      clang libclang-rt-14-dev
      nginx-light tinyproxy openssl curl util-linux procps iproute2)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ] || [ "${CI:-}" = "true" ]; then
  apt-get update
  apt-get install -y --no-install-recommends "${pkgs[@]}"
fi
