#!/usr/bin/env bash
# A live pipeline whose audio source delivers nothing (a valve drops its
# buffers): as an aggregator does, the element writes the video once the
# clock passes its time and the latency, instead of waiting for audio that
# never comes. Ctrl-C (-e: EOS) finishes the file.
source "$(dirname "$0")/common.sh"
need_programs gst-launch-1.0 gst-inspect-1.0 timeout
need_elements sandrelsink videotestsrc audiotestsrc jpegenc valve

seconds=2
timeout -s INT "$seconds" gst-launch-1.0 -q -e \
  videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=25/1 ! \
  jpegenc ! sink.video_0 \
  audiotestsrc is-live=true ! valve drop=true drop-mode=forward-sticky-events ! \
  sink.audio_0 sandrelsink name=sink location=stall.avi >launch.txt 2>&1 || true
valid stall.avi
"$SANDREL" inspect --json stall.avi >inspect.txt
frames=$(python3 -c 'import json, sys
streams = json.load(open(sys.argv[1]))["streams"]
print(sum(s["chunks"] for s in streams if s["type"] == "vids"))' inspect.txt)
# All but the last second at least, however busy the machine.
((frames >= (seconds - 1) * 25)) || fail "$frames video frames in $seconds s"
echo "$frames video frames written while the audio stalled"
