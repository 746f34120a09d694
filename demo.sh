#!/usr/bin/env bash
# Builds the Sandrel demo and writes a playable AVI file with it.
#
#   ./demo.sh [demo options]      e.g. ./demo.sh -o demo.avi -d 10 -s 640x360
#   ./demo.sh --help              the demo's options
#
# Needs cmake (3.25 or later) and a C++20 compiler: on Debian or Ubuntu,
# sudo apt-get install cmake g++
#
# It builds through the "user" preset (build/user): a Release build in which
# compiler warnings stay warnings, and whose tests are configured only where
# GoogleTest is installed; only the library and the demo are compiled, on
# every core (CMAKE_BUILD_PARALLEL_LEVEL=N: on N).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

for tool in cmake c++; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "demo.sh: '$tool' is not installed; on Debian or Ubuntu: sudo apt-get install cmake g++" >&2
    exit 1
  fi
done

jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)}"
log="$root/build/demo-build.log"
mkdir -p "$root/build"
if [[ ! -x "$root/build/user/examples/demo/sandrel_demo" ]]; then
  echo "demo.sh: building the library and the demo in build/user ($jobs jobs; the first time takes a while)..." >&2
else
  echo "demo.sh: bringing the demo in build/user up to date..." >&2
fi
(
  cd "$root"
  cmake --preset user >"$log" 2>&1 &&
    cmake --build --preset user --target sandrel_demo -j "$jobs" >>"$log" 2>&1
) || {
  cat "$log" >&2
  echo "demo.sh: building the demo failed (the output above is in $log)" >&2
  exit 1
}

exec "$root/build/user/examples/demo/sandrel_demo" "$@"
