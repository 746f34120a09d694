# Shared by the sandrelsink tests: a work directory, the skips for missing
# programs and elements, and the lists of buffers that are compared.
# The environment gives GST_PLUGIN_PATH (the build tree's plugin),
# GST_REGISTRY (a registry file in the build tree) and SANDREL (the
# sandrel program).
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Skips the test (exit code 77) when a program is missing.
need_programs() {
  for program; do
    command -v "$program" >/dev/null || { echo "SKIP: $program is not installed"; exit 77; }
  done
}

# Skips the test when an element is missing; fails when it is ours.
need_elements() {
  for element; do
    if ! gst-inspect-1.0 "$element" >/dev/null 2>&1; then
      [[ $element == sandrelsink ]] && fail "sandrelsink is not found on GST_PLUGIN_PATH"
      echo "SKIP: the GStreamer element $element is not installed"
      exit 77
    fi
  done
}

# "SIZE key|delta" for every buffer that reaches a fakesink -v through the
# pipeline "$@" (which ends with the element before the sink).
buffers() {
  gst-launch-1.0 -v "$@" ! fakesink silent=false 2>&1 | grep 'chain ' |
    sed -E 's/.*\(([0-9]+) bytes,.*flags: [0-9a-f]+([^,]*),.*/\1 \2/' |
    awk '{ print $1, (/delta-unit/ ? "delta" : "key") }'
}

# The buffers GStreamer's avidemux reads from pad $2 (video_0, audio_0) of
# file $1, as buffers prints them.
demuxed() {
  buffers filesrc location="$1" ! avidemux name=d "d.$2"
}

# "SIZE key|delta" for every packet ffprobe reads from stream $1 (v:0,
# a:0) of file $2; empty packets (dropped frames) are left out.
packets() {
  ffprobe -v error -select_streams "$1" -show_entries packet=size,flags \
    -of csv=p=0 "$2" | awk -F, '$1 > 0 { print $1, ($2 ~ /K/ ? "key" : "delta") }'
}

# Fails unless `sandrel check` calls file $1 valid.
valid() {
  "$SANDREL" check "$1" >check.txt || fail "sandrel check $1: $(cat check.txt)"
}
