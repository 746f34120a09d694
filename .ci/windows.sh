#!/usr/bin/env bash
# The Windows build: cross-compiles sandrel.dll and the test suite with
# MinGW-w64 and runs the suite under Wine (the mingw workflow preset).
# Installs what a fresh Debian machine lacks; runs without a terminal.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
packages=(
  cmake make
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64
  googletest
  ffmpeg
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -qq </dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
fi

cmake --preset mingw
cmake --build --preset mingw

# A Wine prefix of this build only, booted before the tests run, with its
# server and services already running: a test must not be the one that
# creates the prefix or starts Wine's services, which would hold on to the
# test's output pipe and keep CTest waiting. No Mono or Gecko is
# installed, no window is opened, and Wine's own messages stay quiet.
export WINEPREFIX="$PWD/build/mingw-wine"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

echo "booting the Wine prefix"
mkdir -p "$WINEPREFIX"
# A persistent server for the whole test run, stopped (with the services)
# on every way out of this script.
wineserver -p </dev/null >/dev/null 2>&1 || true # (one may run already)
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if ! wineboot -i </dev/null >build/mingw-wineboot.log 2>&1; then
  cat build/mingw-wineboot.log
  exit 1
fi
wine cmd /c exit </dev/null >/dev/null 2>&1

ctest --preset mingw
