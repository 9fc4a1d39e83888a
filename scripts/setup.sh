#!/usr/bin/env bash
# Installs the Debian packages the build, the tests (git for the README's git recipes) and the
# example generator need.
# Quick when everything is present: apt-get runs only for missing packages.
set -euo pipefail
packages=(build-essential cmake ninja-build pkgconf ccache mold zlib1g-dev libzip-dev libdeflate-dev
  libexpat1-dev libxxhash-dev libssl-dev libtbb-dev libcli11-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev unzip time python3 python3-openpyxl git)
if [ "${QUORVANE_FUZZ:-0}" = 1 ]; then packages+=(clang-16 libclang-rt-16-dev llvm-16); fi
# One dpkg-query for all packages keeps the check quick when nothing is missing.
# It fails for packages it has never heard of; those simply count as missing.
installed=" $({ dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true; } |
  awk '$2 == "install" && $4 == "installed" { printf "%s ", $1 }')"
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
