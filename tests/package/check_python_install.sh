#!/usr/bin/env bash
# Installs the Python package as the README says, offline: pip into a new
# virtual environment that sees the system's packages (Debian's setuptools
# and wheel build it), from a copy of python/ (pip builds in the directory
# it is given). Then the installed package, finding the library through
# SANDREL_LIBRARY, writes a file that starts as an AVI file. Last, the
# library and the package installed into one prefix (cmake --install
# --prefix P, pip install --prefix P): the package finds P's library with
# nothing set.
#
#   check_python_install.sh PYTHON SOURCE_DIR LIBRARY BUILD_DIR
set -euo pipefail
python=$1
source_dir=$2
library=$3
build_dir=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! "$python" -c "import venv, ensurepip" 2>/dev/null; then
  echo "no venv or ensurepip for $python (Debian: python3-venv)"
  exit 77
fi
cp -r "$source_dir/python" "$work/source"
rm -rf "$work/source/build" "$work/source"/*.egg-info
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --no-cache-dir -q "$work/source"

cd "$work"
SANDREL_LIBRARY="$library" "$work/venv/bin/python" - <<'PY'
import sandrel
assert "/venv/" in sandrel.__file__, sandrel.__file__
with sandrel.Writer("installed.avi", (25, 1), expected_frames=1) as avi:
    avi.write(avi.add_video(4, 2), bytes(24))
PY
head -c 12 "$work/installed.avi" | grep -q 'AVI ' || { echo "the installed package wrote no AVI file"; exit 1; }
echo "pip installed the package offline; it wrote an AVI file"

prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
"$work/venv/bin/python" -m pip install --no-index --no-cache-dir \
  --no-build-isolation -q --prefix "$prefix" "$work/source"
package=$(find "$prefix" -name __init__.py -path '*/sandrel/__init__.py' | head -1)
[ -n "$package" ] || { echo "pip installed no package into $prefix"; exit 1; }
cd "$work"
env -u SANDREL_LIBRARY LD_LIBRARY_PATH= PYTHONPATH="$(dirname "$(dirname "$package")")" \
  "$python" - "$prefix" <<'PY'
import sys
import sandrel
prefix = sys.argv[1]
assert sandrel.__file__.startswith(prefix), sandrel.__file__
assert sandrel.library_path().startswith(prefix), sandrel.library_path()
with sandrel.Writer("prefix.avi", (25, 1), expected_frames=1) as avi:
    avi.write(avi.add_video(4, 2), bytes(24))
PY
head -c 12 "$work/prefix.avi" | grep -q 'AVI ' || { echo "the package of the prefix wrote no AVI file"; exit 1; }
echo "the package installed into a prefix found the library installed there"
