#!/usr/bin/env bash
# Installs the library from a build tree into a temporary prefix, then
# builds a program against it (CMake package, shared and static; pkg-config,
# shared and static) and runs each; each must write a file that starts as
# an AVI file. The pkg-config build of the shared library finds it at run
# time through the run path it was linked with, as the README shows.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
test -L "$work/prefix/lib/libsandrel.so" || { echo "no libsandrel.so link"; exit 1; }
ls "$work/prefix/lib/" | grep -q '^libsandrel\.so\.1$' || { echo "no versioned SONAME file"; exit 1; }
test -f "$work/prefix/lib/libsandrel_static.a" || { echo "no static library"; exit 1; }

cmake -S "$source_dir/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib" "$work/consumer/consumer" "$work/cmake.avi"
"$work/consumer/consumer_static" "$work/cmake-static.avi"
if ldd "$work/consumer/consumer_static" | grep -q libsandrel; then
  echo "the static consumer loads the shared library"; exit 1
fi

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
${CXX:-c++} -std=c++17 "$source_dir/consumer/main.cpp" -o "$work/pkgconfig-consumer" \
  $(pkg-config --cflags --libs sandrel) -Wl,-rpath,"$(pkg-config --variable=libdir sandrel)"
env -u LD_LIBRARY_PATH "$work/pkgconfig-consumer" "$work/pkgconfig.avi"
# shellcheck disable=SC2046
${CXX:-c++} -std=c++17 "$source_dir/consumer/main.cpp" -o "$work/pkgconfig-static-consumer" \
  $(pkg-config --cflags --libs sandrel-static)
"$work/pkgconfig-static-consumer" "$work/pkgconfig-static.avi"

for file in cmake.avi cmake-static.avi pkgconfig.avi pkgconfig-static.avi; do
  head -c 12 "$work/$file" | grep -q 'AVI ' || { echo "$file is not an AVI file"; exit 1; }
done
echo "installed libraries found and linked through CMake and pkg-config"
