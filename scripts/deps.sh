#!/usr/bin/env bash
# Installs the Debian packages that one purpose of the project needs, when they are missing:
#   scripts/deps.sh [PURPOSE]...   PURPOSE: run build test web deb fuzz format (none: all of them)
# run: build and play ruo (make run); build: everything make build and make install make (ruo-pack,
# the recorder, the man pages, the tests, the benches); test: all of them (make test: the build, the
# web build, the tools the tests drive, and the rest); deb: make deb; fuzz: make fuzz; format: make
# format. As root it runs apt-get; otherwise it prints the one command that installs them.
set -euo pipefail

# One package a line, in one list per purpose; a purpose's list holds what the purposes before
# it in `includes` do not.
run=(
  g++
  cmake
  make
  pkg-config
  libsdl2-dev
  libpng-dev
  zlib1g-dev
  libncurses-dev
)
build=(
  scdoc
  libgtest-dev
  libgmock-dev
  libavformat-dev
  libavcodec-dev
  libswscale-dev
  libavutil-dev
  libwebp-dev
  libimagequant-dev
  libgif-dev
  libdeflate-dev
  libbz2-dev
  liblzma-dev
  libzstd-dev
  nettle-dev
)
test=(
  xvfb
  xauth
  xdotool
  zip
  p7zip-full
  libarchive-tools
  python3
  man-db
  desktop-file-utils
  appstream
  file
  ffmpeg
)
web=(
  emscripten
  nodejs
  chromium
  brotli
  node-terser
)
deb=(
  dpkg-dev
  file
  lintian
)
fuzz=(
  clang
  libclang-rt-14-dev
  zip
  p7zip-full
  libarchive-tools
  python3
  zstd
)
format=(
  clang-format
)

# What each purpose takes from the others.
declare -A includes=(
  [run]="run"
  [build]="run build"
  [test]="run build test web deb fuzz format"
  [web]="run web"
  [deb]="run build deb"
  [fuzz]="run fuzz"
  [format]="format"
)

purposes=("$@")
[ ${#purposes[@]} -gt 0 ] || purposes=(run build test web deb fuzz format)
packages=()
npm=false
for purpose in "${purposes[@]}"; do
  if [ -z "${includes[$purpose]:-}" ]; then
    echo "scripts/deps.sh: no purpose '$purpose' (run build test web deb fuzz format)" >&2
    exit 2
  fi
  for list in ${includes[$purpose]}; do
    declare -n names=$list
    packages+=("${names[@]}")
    [ "$list" = web ] && npm=true
  done
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++'); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The page's tests install their npm packages with npm ci; some Node.js packages bring npm along.
if $npm && ! command -v npm >/dev/null; then missing+=(npm); fi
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
