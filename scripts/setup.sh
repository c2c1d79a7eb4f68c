#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the launcher need.
# Idempotent: does nothing (and prints nothing) when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  qtbase5-dev qtbase5-dev-tools qtbase5-private-dev qttools5-dev-tools qttools5-dev
  libqt5svg5-dev libssl-dev openssl libxcb1-dev libarchive-dev liblzma-dev libbz2-dev libpng-dev libjpeg-dev libfontconfig-dev
  nginx-light curl aria2 strace osslsigncode fonts-dejavu-core
  xvfb xauth fonts-noto-cjk openbox x11-utils desktop-file-utils
  clang libclang-rt-14-dev libxcb-damage0-dev
)

# One query for all of them: every start of the run command passes here.
declare -A installed=()
while read -r name status; do
  [ "$status" = "installed" ] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
