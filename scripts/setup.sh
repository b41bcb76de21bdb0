#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Runs apt-get update
# only when something is missing, so a second run is quick and changes nothing.
set -euo pipefail

PKGS=(
  build-essential g++ clang cmake ninja-build ccache pkg-config git
  juce-modules-source juce-tools
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
  libxrandr-dev libxrender-dev libcurl4-openssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev libgles-dev
  libflac-dev libogg-dev libvorbis-dev
  libgtest-dev googletest libbenchmark-dev libclang-rt-14-dev libxsimd-dev
  libfftw3-dev
  lilv-utils lv2-dev sordi xvfb xauth xdotool x11-utils imagemagick
  python3 python3-numpy python3-scipy libopenblas0-pthread
  chromium webkit2gtk-driver
)

missing=()
# Node may come from elsewhere than Debian (a newer one with its own npm); use it when present.
if ! command -v node >/dev/null 2>&1; then PKGS+=(nodejs npm); fi
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  echo "setup: installing ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Page test tooling (browser drivers, accessibility checker), pinned exactly in
# package.json and package-lock.json; reinstalled only when the lock changed.
cd "$(dirname "$0")/.."
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --ignore-scripts --no-audit --no-fund >/dev/null
fi
