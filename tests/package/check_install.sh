#!/usr/bin/env bash
# Installs the library from a build tree into a temporary prefix, then
# builds a program against it (CMake package, shared and static; pkg-config,
# shared and static; a C program of the C interface, shared and static) and
# runs each; each must write a file that starts as
# an AVI file. The builds of the shared library find it at run time without
# LD_LIBRARY_PATH: the CMake build through the run path CMake gives it, the
# pkg-config build through the one it was linked with, as the README shows.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
test -L "$work/prefix/lib/libsandrel.so" || { echo "no libsandrel.so link"; exit 1; }
ls "$work/prefix/lib/" | grep -q '^libsandrel\.so\.1$' || { echo "no versioned SONAME file"; exit 1; }
test -f "$work/prefix/lib/libsandrel_static.a" || { echo "no static library"; exit 1; }
grep -q '^MIT License' "$work/prefix/share/doc/Sandrel/LICENSE" || { echo "no licence installed"; exit 1; }
for metadata in lib/pkgconfig/sandrel.pc lib/pkgconfig/sandrel-static.pc; do
  grep -qx 'License: MIT' "$work/prefix/$metadata" || { echo "$metadata names no licence"; exit 1; }
done
grep -q 'set(Sandrel_LICENSE "MIT")' "$work/prefix/lib/cmake/Sandrel/SandrelConfig.cmake" ||
  { echo "the CMake package names no licence"; exit 1; }

cmake -S "$source_dir/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
env -u LD_LIBRARY_PATH "$work/consumer/consumer" "$work/cmake.avi"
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

# A C program with the installed C interface.
if command -v "${CC:-cc}" >/dev/null; then
  # shellcheck disable=SC2046
  ${CC:-cc} -std=c11 -Wall -Wextra -Wpedantic -Werror \
    "$source_dir/../host/c/CInterfaceTest.c" -o "$work/c-consumer" \
    $(pkg-config --cflags --libs sandrel) -Wl,-rpath,"$(pkg-config --variable=libdir sandrel)"
  mkdir -p "$work/c"
  "$work/c-consumer" "$work/c" >/dev/null
  # The static library linked by the C compiler: the C++ runtime comes from
  # the Libs.private of sandrel-static.pc.
  # shellcheck disable=SC2046
  ${CC:-cc} -std=c11 -Wall -Wextra -Wpedantic -Werror \
    "$source_dir/../host/c/CInterfaceTest.c" -o "$work/c-static-consumer" \
    $(pkg-config --static --cflags --libs sandrel-static)
  if ldd "$work/c-static-consumer" | grep -q libsandrel; then
    echo "the static C consumer loads the shared library"; exit 1
  fi
  mkdir -p "$work/c-static"
  "$work/c-static-consumer" "$work/c-static" >/dev/null
  cmp "$work/c/c.avi" "$work/c-static/c.avi" ||
    { echo "the static C consumer wrote another file"; exit 1; }
fi

for file in cmake.avi cmake-static.avi pkgconfig.avi pkgconfig-static.avi; do
  head -c 12 "$work/$file" | grep -q 'AVI ' || { echo "$file is not an AVI file"; exit 1; }
done
echo "installed libraries found and linked through CMake and pkg-config"
