#!/usr/bin/env bash
# Installs everything a build needs on a fresh Debian bookworm machine (run as root),
# creates the project virtualenv in .venv and installs the Python packages into it.
# Safe to run again: each step checks whether its work is already done.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
apt_packages=(libvulkan1 libgtest-dev libgmock-dev g++ python3-venv liblapacke-dev)

missing=()
for pkg in "${apt_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
# lavapipe: the software Vulkan device; the backports build is the one known to serve WebGPU.
backports=/etc/apt/sources.list.d/bookworm-backports.sources
lavapipe_version=$(dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null || true)
if [[ ${#missing[@]} -gt 0 || $lavapipe_version != 25.* ]]; then
    if [[ $lavapipe_version != 25.* ]] && ! grep -qs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/*.{list,sources}; then
        entry=$(scripts/backports_entry.sh) || {
            echo "setup: this machine has no Debian source entry for bookworm to derive bookworm-backports from" >&2
            exit 1
        }
        printf '%s\n' "$entry" > "$backports"
    fi
    apt-get update -qq
    [[ ${#missing[@]} -gt 0 ]] && apt-get install -y -qq --no-install-recommends "${missing[@]}"
    [[ $lavapipe_version == 25.* ]] || apt-get install -y -qq --no-install-recommends -t bookworm-backports mesa-vulkan-drivers
fi

if [[ ! -x .venv/bin/python ]]; then
    python3 -m venv .venv
fi
.venv/bin/python -m pip install -q --disable-pip-version-check -r requirements-dev.txt
