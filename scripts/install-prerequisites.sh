#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if missing.
# Used by CI; on a developer machine install them with your package manager.
set -euo pipefail
packages=(cmake g++ make pkg-config libffi-dev libsqlite3-0 libexpat1 zlib1g)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "vantrel: missing packages (${missing[*]}): install them with apt-get" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
