#!/usr/bin/env bash
# gst-launch-1.0 pipelines into sandrelsink: H.264 with raw audio, HEVC
# with AC-3, MPEG-4 part 2 with AAC, JPEG with MP3. `sandrel check` calls
# each file valid; GStreamer's avidemux plays back every buffer sent, with
# its size and key flag, and GStreamer decodes every video frame; ffprobe
# reads every buffer with its size and key flag too (its HEVC parser moves
# a byte between neighbouring access units: there the key flags and the
# sum of the sizes are compared).
source "$(dirname "$0")/common.sh"
need_programs gst-launch-1.0 gst-inspect-1.0 ffprobe
need_elements sandrelsink videotestsrc audiotestsrc x264enc h264parse jpegenc \
  lamemp3enc avidemux x265enc h265parse avenc_ac3 avenc_mpeg4 mpeg4videoparse \
  avenc_aac

# name | video branch | audio branch (each as gst-launch-1.0 words)
cases=(
  "h264-pcm|videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1 ! x264enc threads=1 key-int-max=25 ! h264parse|audiotestsrc num-buffers=50 samplesperbuffer=960 ! audio/x-raw,format=S16LE,rate=48000,channels=2"
  "hevc-ac3|videotestsrc num-buffers=30 ! video/x-raw,width=160,height=120,framerate=25/1 ! x265enc key-int-max=10 option-string=frame-threads=1:pools=none ! h265parse|audiotestsrc num-buffers=30 ! audio/x-raw,rate=48000,channels=2 ! avenc_ac3"
  "mpeg4-aac|videotestsrc num-buffers=30 ! video/x-raw,width=320,height=240,framerate=25/1 ! avenc_mpeg4 gop-size=10 ! mpeg4videoparse|audiotestsrc num-buffers=30 ! avenc_aac"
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
  buffers $video >"$name.video.sent"
  # shellcheck disable=SC2086
  buffers $audio >"$name.audio.sent"
  for kind in video audio; do
    stream=${kind:0:1}:0
    [[ -s $name.$kind.sent ]] || fail "$name: no $kind buffers were counted"
    demuxed "$name.avi" "${kind}_0" >"$name.$kind.demuxed"
    diff "$name.$kind.sent" "$name.$kind.demuxed" >/dev/null ||
      fail "$name: avidemux's $kind buffers differ from those sent: $(diff "$name.$kind.sent" "$name.$kind.demuxed" | head -5)"
    packets "$stream" "$name.avi" >"$name.$kind.read"
    if [[ $name == hevc-* && $kind == video ]]; then
      [[ $(cut -d' ' -f2 "$name.$kind.sent") == $(cut -d' ' -f2 "$name.$kind.read") ]] ||
        fail "$name: ffprobe's $kind key flags differ from those sent"
      [[ $(awk '{ n += $1 } END { print n }' "$name.$kind.sent") == $(awk '{ n += $1 } END { print n }' "$name.$kind.read") ]] ||
        fail "$name: ffprobe reads other $kind bytes than were sent"
    else
      diff "$name.$kind.sent" "$name.$kind.read" >/dev/null ||
        fail "$name: ffprobe's $kind packets differ from the buffers sent: $(diff "$name.$kind.sent" "$name.$kind.read" | head -5)"
    fi
  done
  # GStreamer decodes every frame (H.264 and HEVC through the parameter
  # sets behind the BITMAPINFOHEADER: no parser in between).
  decoded=$(buffers filesrc location="$name.avi" ! avidemux name=d d.video_0 ! \
    decodebin | wc -l)
  [[ $decoded == $(wc -l <"$name.video.sent") ]] ||
    fail "$name: GStreamer decodes $decoded video frames"
  grep -q delta "$name.video.sent" || [[ $name == jpeg-mp3 ]] ||
    fail "$name: the video has no delta frames to tell apart"
  echo "$name: $(wc -l <"$name.video.sent") video and $(wc -l <"$name.audio.sent") audio buffers written and read back"
done
