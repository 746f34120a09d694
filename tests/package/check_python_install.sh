#!/usr/bin/env bash
# Installs the Python package as the README says, offline: pip into a new
# virtual environment that sees the system's packages (Debian's setuptools
# and wheel build it), from a copy of python/ (pip builds in the directory
# it is given). Then the installed package, finding the library through
# SANDREL_LIBRARY, writes a file that starts as an AVI file.
#
#   check_python_install.sh PYTHON SOURCE_DIR LIBRARY
set -euo pipefail
python=$1
source_dir=$2
library=$3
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
