#!/usr/bin/env bash
# Builds the Sandrel demo and writes a playable AVI file with it.
#
#   ./demo.sh [demo options]      e.g. ./demo.sh -o demo.avi -d 10 -s 640x360
#   ./demo.sh --help              the demo's options
#
# Needs cmake (3.25 or later) and a C++20 compiler: on Debian or Ubuntu,
# sudo apt-get install cmake g++
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

for tool in cmake c++; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "demo.sh: '$tool' is not installed; on Debian or Ubuntu: sudo apt-get install cmake g++" >&2
    exit 1
  fi
done

(
  cd "$root"
  # The dev preset also configures the tests, which need GoogleTest; on a
  # machine without it the demo is built with the tests switched off.
  if ! cmake --preset dev >/dev/null 2>"$root/build-demo-configure.log"; then
    cmake --preset dev -DSANDREL_BUILD_TESTS=OFF >/dev/null 2>>"$root/build-demo-configure.log" || {
      cat "$root/build-demo-configure.log" >&2
      exit 1
    }
  fi
  rm -f "$root/build-demo-configure.log"
  cmake --build --preset dev --target sandrel_demo >/dev/null
) || { echo "demo.sh: building the demo failed" >&2; exit 1; }

exec "$root/build/dev/examples/demo/sandrel_demo" "$@"
