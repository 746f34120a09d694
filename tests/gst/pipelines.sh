#!/usr/bin/env bash
# gst-launch-1.0 pipelines into sandrelsink: H.264 with raw audio, JPEG
# with MP3. Every buffer sent reaches the file with its size and key flag
# (as ffprobe reads them), `sandrel check` calls the file valid, and
# GStreamer's avidemux plays back as many buffers as were sent.
source "$(dirname "$0")/common.sh"
need_programs gst-launch-1.0 gst-inspect-1.0 ffprobe
need_elements sandrelsink videotestsrc audiotestsrc x264enc h264parse jpegenc \
  lamemp3enc avidemux

# name | video branch | audio branch (each as gst-launch-1.0 words)
cases=(
  "h264-pcm|videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1 ! x264enc threads=1 key-int-max=25 ! h264parse|audiotestsrc num-buffers=50 samplesperbuffer=960 ! audio/x-raw,format=S16LE,rate=48000,channels=2"
  "jpeg-mp3|videotestsrc num-buffers=40 ! video/x-raw,width=320,height=240,framerate=25/1 ! jpegenc|audiotestsrc num-buffers=40 ! audio/x-raw,rate=44100,channels=2 ! lamemp3enc"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name video audio <<<"$entry"
  # shellcheck disable=SC2086 # the branches are lists of words
  gst-launch-1.0 -q $video ! sink.video_0 $audio ! sink.audio_0 \
    sandrelsink name=sink location="$name.avi" >launch.txt 2>&1 ||
    fail "$name: gst-launch-1.0 failed: $(cat launch.txt)"
  valid "$name.avi"
  # shellcheck disable=SC2086
  sent $video >"$name.video.sent"
  # shellcheck disable=SC2086
  sent $audio >"$name.audio.sent"
  packets v:0 "$name.avi" >"$name.video.read"
  packets a:0 "$name.avi" >"$name.audio.read"
  for kind in video audio; do
    [[ -s $name.$kind.sent ]] || fail "$name: no $kind buffers were counted"
    diff "$name.$kind.sent" "$name.$kind.read" >/dev/null ||
      fail "$name: the $kind packets differ from the buffers sent: $(diff "$name.$kind.sent" "$name.$kind.read" | head -5)"
  done
  grep -q delta "$name.video.sent" || [[ $name != h264-pcm ]] ||
    fail "$name: the H.264 stream has no delta frames to tell apart"
  [[ $(demuxed "$name.avi" video_0) == $(wc -l <"$name.video.sent") ]] ||
    fail "$name: avidemux reads $(demuxed "$name.avi" video_0) video buffers"
  [[ $(demuxed "$name.avi" audio_0) == $(wc -l <"$name.audio.sent") ]] ||
    fail "$name: avidemux reads $(demuxed "$name.avi" audio_0) audio buffers"
  echo "$name: $(wc -l <"$name.video.sent") video and $(wc -l <"$name.audio.sent") audio buffers written and read back"
done
