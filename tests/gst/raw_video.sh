#!/usr/bin/env bash
# Raw video: the frames FFmpeg decodes from the file are the frames the
# pipeline sent, pixel for pixel. RGB goes bottom-up with rows padded to
# four bytes, as AVI lays it out (a width of 322 pads every BGR row); YUV
# goes top-down with its planes packed.
source "$(dirname "$0")/common.sh"
need_programs gst-launch-1.0 gst-inspect-1.0 ffmpeg python3
need_elements sandrelsink videotestsrc

width=322
height=240
# GStreamer format | FFmpeg pixel format | planes: width bytes x rows, each
# with GStreamer's default stride (rows rounded up to four bytes)
cases=(
  "BGR|bgr24|$((width * 3))x$height"
  "BGRx|bgr0|$((width * 4))x$height"
  "YUY2|yuyv422|$((width * 2))x$height"
  "I420|yuv420p|${width}x$height $((width / 2))x$((height / 2)) $((width / 2))x$((height / 2))"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r format pixels planes <<<"$entry"
  caps="video/x-raw,format=$format,width=$width,height=$height,framerate=10/1"
  source_pipeline="videotestsrc num-buffers=3 pattern=smpte ! $caps"
  # shellcheck disable=SC2086 # a list of words
  gst-launch-1.0 -q $source_pipeline ! sandrelsink location="$format.avi" ||
    fail "$format: gst-launch-1.0 failed"
  valid "$format.avi"
  # shellcheck disable=SC2086
  gst-launch-1.0 -q $source_pipeline ! filesink location="$format.sent" ||
    fail "$format: the frames sent could not be kept"
  ffmpeg -v error -i "$format.avi" -f rawvideo -pix_fmt "$pixels" "$format.decoded" ||
    fail "$format: ffmpeg cannot decode the file"
  # The frames sent, without GStreamer's row padding.
  python3 - "$format.sent" "$format.packed" $planes <<'PY'
import sys
sent, packed, planes = sys.argv[1], sys.argv[2], sys.argv[3:]
data = open(sent, "rb").read()
layout = [tuple(int(n) for n in plane.split("x")) for plane in planes]
out, at = bytearray(), 0
while at < len(data):
    for used, rows in layout:
        stride = (used + 3) // 4 * 4
        for _ in range(rows):
            out += data[at:at + used]
            at += stride
open(packed, "wb").write(out)
PY
  cmp -s "$format.packed" "$format.decoded" ||
    fail "$format: the decoded frames differ from the frames sent ($(stat -c %s "$format.packed") and $(stat -c %s "$format.decoded") bytes)"
  echo "$format: 3 frames of ${width}x$height decoded as sent"
done
