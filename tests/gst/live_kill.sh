#!/usr/bin/env bash
# A live pipeline killed with SIGKILL: `sandrel repair` finishes the file,
# which then keeps all but (at most) the last second the pipeline ran, and
# is valid and readable.
source "$(dirname "$0")/common.sh"
need_programs gst-launch-1.0 gst-inspect-1.0 ffprobe
need_elements sandrelsink videotestsrc audiotestsrc x264enc h264parse

run_seconds=3
rate=25
gst-launch-1.0 -q videotestsrc is-live=true ! \
  video/x-raw,width=320,height=240,framerate=$rate/1 ! \
  x264enc tune=zerolatency threads=1 ! h264parse ! sink.video_0 \
  audiotestsrc is-live=true samplesperbuffer=480 ! \
  audio/x-raw,format=S16LE,rate=48000,channels=2 ! sink.audio_0 \
  sandrelsink name=sink location=live.avi >launch.txt 2>&1 &
pid=$!
# The file has bytes once the first buffer is written: the run starts then.
for _ in $(seq 500); do
  [[ -s live.avi ]] && break
  sleep 0.01
done
[[ -s live.avi ]] || { kill -9 "$pid"; fail "nothing was written: $(cat launch.txt)"; }
start=$(date +%s%N)
sleep "$run_seconds"
kill -9 "$pid"
ran=$(($(date +%s%N) - start))
wait "$pid" 2>/dev/null || true

"$SANDREL" check live.avi >/dev/null && fail "the killed recording is called valid"
"$SANDREL" repair live.avi >repair.txt || fail "sandrel repair: $(cat repair.txt)"
valid live.avi
frames=$(ffprobe -v error -select_streams v:0 -count_packets \
  -show_entries stream=nb_read_packets -of csv=p=0 live.avi)
samples=$(ffprobe -v error -select_streams a:0 -count_packets \
  -show_entries stream=nb_read_packets -of csv=p=0 live.avi)
# Kept: frames / rate seconds of video, samples / 480 buffers of 10 ms.
kept_video=$((frames * 1000000000 / rate))
kept_audio=$((samples * 10000000))
for kept in "$kept_video" "$kept_audio"; do
  ((kept >= ran - 1000000000)) ||
    fail "ran $((ran / 1000000)) ms, kept $((kept / 1000000)) ms (video $frames frames, audio $samples buffers)"
done
echo "ran $((ran / 1000000)) ms; kept $((kept_video / 1000000)) ms of video, $((kept_audio / 1000000)) ms of audio"
