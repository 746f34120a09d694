#!/usr/bin/env bash
# Peak memory and time of `sandrel repair` on unfinished recordings of 10^6
# and 10^7 chunks of 4 bytes (one RIFF segment), measured with
# /usr/bin/time -v. Each recording is written whole by the many-chunks
# generator and then made what a killed writer leaves: its 'idx1' cut off,
# its first RIFF's form "JUNQ" and AVIF_HASINDEX taken out of 'avih' again.
# Run by hand on the bench build
# (cmake --preset bench && cmake --build --preset bench):
#
#   bash bench/repair_memory.sh [BUILD_DIR] [WORK_DIR]
#
# The files (28 MB, 280 MB) are written to WORK_DIR (default: a temporary
# directory) and removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
work=${2:-$(mktemp -d)}
sandrel="$build/tools/sandrel/sandrel"
generator="$build/bench/sandrel_many_chunks"
for program in "$sandrel" "$generator" /usr/bin/time; do
  if [[ ! -x $program ]]; then
    echo "missing $program (cmake --preset bench && cmake --build --preset bench;" \
      "/usr/bin/time is Debian's package 'time')" >&2
    exit 2
  fi
done
# The byte at offset in file, and writing one there.
byte_at() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
put_byte() { printf "\\x$(printf %02x "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
printf '%-10s %-10s %-10s %s\n' chunks "file MB" "peak MB" "seconds"
for chunks in 1000000 10000000; do
  file="$work/unfinished-$chunks.avi"
  "$generator" "$file" "$chunks" 4
  size=$(stat -c %s "$file")
  # One segment: 'idx1' (an entry of 16 bytes a chunk) ends the file.
  truncate -s $((size - 8 - 16 * chunks)) "$file"
  printf 'JUNQ' | dd of="$file" bs=1 seek=8 conv=notrunc status=none
  # avih's dwFlags: RIFF header 12, LIST 'hdrl' 12, 'avih' header 8, then
  # dwMicroSecPerFrame, dwMaxBytesPerSec, dwPaddingGranularity.
  flags=$((12 + 12 + 8 + 12))
  put_byte "$file" "$flags" $(($(byte_at "$file" "$flags") & ~0x10))
  result=$(/usr/bin/time -v "$sandrel" repair "$file" 2>&1 >/dev/null)
  peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' <<<"$result")
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
    for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s }' <<<"$result")
  "$sandrel" check "$file" >/dev/null || {
    echo "the repaired file of $chunks chunks is not valid" >&2
    exit 1
  }
  printf '%-10s %-10s %-10s %s\n' "$chunks" $((size / 1000000)) "$peak" "$seconds"
  rm -f "$file"
done
