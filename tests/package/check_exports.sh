#!/usr/bin/env bash
# The shared library exports exactly the names of the checked-in list
# (exports.txt: the public interface), demangled and sorted; a name missing
# or one too many fails and shows the difference.
#
#   check_exports.sh <libsandrel.so> <exports.txt>
set -euo pipefail
library=$1
list=$2
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | c++filt | LC_ALL=C sort -u)
expected=$(grep -v -E '^(#|$|windows: )' "$list" | sed 's/^posix: //' | LC_ALL=C sort -u)
if ! difference=$(diff <(echo "$expected") <(echo "$actual")); then
  echo "the exports differ from $list (< listed only, > exported only):"
  echo "$difference"
  exit 1
fi
echo "exports: $(wc -l <<<"$actual") names, exactly those of the list"
