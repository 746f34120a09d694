#!/usr/bin/env bash
# Peak memory of `sandrel check` (and of inspect and markers) on files of
# 10^6 and 10^7 chunks of 4 bytes (one RIFF segment) and on one of 1.2 *
# 10^6 chunks of 2000 bytes (2.4 GB, two OpenDML segments), measured with
# /usr/bin/time -v. Run by hand on the
# bench build (cmake --preset bench && cmake --build --preset bench):
#
#   bash bench/check_memory.sh [BUILD_DIR] [WORK_DIR]
#
# The files (28 MB, 280 MB, 2.4 GB) are written to WORK_DIR (default: a temporary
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
peak() { # command...: prints the peak resident set in MB
  /usr/bin/time -v "$@" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }'
}
printf '%-10s %-10s %-24s %s\n' chunks "file MB" command "peak MB"
for run in 1000000:4 10000000:4 1200000:2000; do
  chunks=${run%:*}
  file="$work/chunks-$chunks.avi"
  "$generator" "$file" "$chunks" "${run#*:}"
  size=$(($(stat -c %s "$file") / 1000000))
  for command in "check" "check --json" "inspect" "inspect --json" \
    "inspect --json --chunks" "markers"; do
    # shellcheck disable=SC2086
    printf '%-10s %-10s %-24s %s\n' "$chunks" "$size" "$command" \
      "$(peak "$sandrel" $command "$file")"
  done
  rm -f "$file"
done
