#!/usr/bin/env bash
# What `sandrel record` costs per hour of 1080p H.264: CPU time and peak
# memory, measured with /usr/bin/time -v on a shorter recording and
# extrapolated. Run by hand on a Release build (cmake --preset release &&
# cmake --build --preset release, or the bench build):
#
#   bash bench/record_cost.sh [BUILD_DIR] [WORK_DIR] [MINUTES] [LIVE_SECONDS]
#
# It encodes a 20-second clip once (1920x1080, 30 fps, H.264 at about
# 8 Mbit/s with two B-frames, 48 kHz stereo PCM), then records it looped
# to MINUTES minutes (default 10) of content, fed as fast as ffmpeg
# remuxes it, and LIVE_SECONDS (default 60) of it at its own pace (-re),
# as from a camera; each with the default options and with
# --write-behind 0. LIVE_SECONDS 0 leaves the live runs out; CONTAINER=
# matroska in the environment feeds Matroska instead of NUT. The recordings are written to WORK_DIR (default: a
# temporary directory) and removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
work=${2:-$(mktemp -d)}
minutes=${3:-10}
live=${4:-60}
container=${CONTAINER:-nut}
sandrel="$build/tools/sandrel/sandrel"
for program in "$sandrel" /usr/bin/time ffmpeg; do
  if ! command -v "$program" >/dev/null; then
    echo "missing $program (a build with libavformat-dev; Debian's packages" \
      "'time' and 'ffmpeg')" >&2
    exit 2
  fi
done
clip="$work/clip.nut"
ffmpeg -v error -y -nostdin -f lavfi -i testsrc2=size=1920x1080:rate=30 \
  -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 20 \
  -c:v libx264 -preset veryfast -b:v 8M -maxrate 8M -bufsize 16M -g 60 -bf 2 \
  -c:a pcm_s16le "$clip"
loops=$((minutes * 3 - 1))

# measure NAME SECONDS COMMAND: sandrel's CPU and peak memory for SECONDS
# of content recorded by COMMAND (a pipeline whose last program is sandrel
# under /usr/bin/time -v, writing its report to $work/time.txt).
measure() {
  local name=$1 seconds=$2
  shift 2
  bash -c "$*"
  local user sys peak
  user=$(awk -F': ' '/User time/ { print $2 }' "$work/time.txt")
  sys=$(awk -F': ' '/System time/ { print $2 }' "$work/time.txt")
  peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  awk -v n="$name" -v s="$seconds" -v u="$user" -v y="$sys" -v p="$peak" \
    -v b="$(stat -c %s "$work/out.avi")" 'BEGIN {
      printf "%-6s %6d s of content, %7.0f MB: user %6.2f s, system %6.2f s," \
        " CPU %5.1f s per hour of content (%.2f%% of a core), peak %5.1f MB\n",
        n, s, b / 1e6, u, y, (u + y) * 3600 / s, (u + y) * 100 / s, p / 1024 }'
  "$sandrel" check "$work/out.avi" >/dev/null
  rm -f "$work/out.avi"
}

measure fed $((minutes * 60)) \
  "ffmpeg -v error -nostdin -stream_loop $loops -i '$clip' -c copy -f $container - |" \
  "/usr/bin/time -v -o '$work/time.txt' '$sandrel' record -q '$work/out.avi'"
measure fed0 $((minutes * 60)) \
  "ffmpeg -v error -nostdin -stream_loop $loops -i '$clip' -c copy -f $container - |" \
  "/usr/bin/time -v -o '$work/time.txt' '$sandrel' record -q --write-behind 0 '$work/out.avi'"
if ((live == 0)); then
  rm -f "$clip" "$work/time.txt"
  exit 0
fi
measure live "$live" \
  "ffmpeg -v error -nostdin -re -stream_loop $loops -i '$clip' -t $live -c copy -f $container - |" \
  "/usr/bin/time -v -o '$work/time.txt' '$sandrel' record -q '$work/out.avi'"
measure live0 "$live" \
  "ffmpeg -v error -nostdin -re -stream_loop $loops -i '$clip' -t $live -c copy -f $container - |" \
  "/usr/bin/time -v -o '$work/time.txt' '$sandrel' record -q --write-behind 0 '$work/out.avi'"
rm -f "$clip" "$work/time.txt"
