#!/usr/bin/env bash
# Installs the library from a build tree into a temporary prefix, then
# builds a program against it twice (CMake package, pkg-config) and runs
# both; each must write a file that starts as an AVI file.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
test -L "$work/prefix/lib/libsandrel.so" || { echo "no libsandrel.so link"; exit 1; }
ls "$work/prefix/lib/" | grep -q '^libsandrel\.so\.1$' || { echo "no versioned SONAME file"; exit 1; }

cmake -S "$source_dir/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib" "$work/consumer/consumer" "$work/cmake.avi"

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
${CXX:-c++} -std=c++20 "$source_dir/consumer/main.cpp" -o "$work/pkgconfig-consumer" \
  $(pkg-config --cflags --libs sandrel)
LD_LIBRARY_PATH="$work/prefix/lib" "$work/pkgconfig-consumer" "$work/pkgconfig.avi"

for file in cmake.avi pkgconfig.avi; do
  head -c 12 "$work/$file" | grep -q 'AVI ' || { echo "$file is not an AVI file"; exit 1; }
done
echo "installed library found and linked through CMake and pkg-config"
