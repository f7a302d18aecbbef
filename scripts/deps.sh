#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the fuzzers need, when they are missing.
# As root it runs apt-get; otherwise it prints the one command that installs them.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev
  libpng-dev zlib1g-dev
  libncurses-dev
  libsdl2-dev
  libgif-dev xdotool
  xvfb xauth
  clang libclang-rt-14-dev
  clang-format
  zip p7zip-full libarchive-tools python3
  scdoc man-db desktop-file-utils
  dpkg-dev file lintian
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libwebp-dev libimagequant-dev ffmpeg
  emscripten nodejs chromium
  libdeflate-dev
  libbz2-dev liblzma-dev libzstd-dev nettle-dev zstd
  brotli
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The page's tests install their npm packages with npm ci; some Node.js packages bring npm along.
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
