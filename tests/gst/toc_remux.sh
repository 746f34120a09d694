#!/usr/bin/env bash
# Remuxing a Matroska file with chapters: matroskademux sends its TOC on
# every pad, and each chapter becomes one marker of the file, with its
# start, its length and its title (UTF-8 kept).
source "$(dirname "$0")/common.sh"
need_programs gst-launch-1.0 gst-inspect-1.0 ffmpeg
need_elements sandrelsink matroskademux jpegparse mpegaudioparse

cat >chapters.txt <<'CHAPTERS'
;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=800
title=Opening
[CHAPTER]
TIMEBASE=1/1000
START=800
END=2000
title=Zweite Szene ü
CHAPTERS
ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=2 \
  -f lavfi -i sine=duration=2:sample_rate=48000 -i chapters.txt \
  -map 0 -map 1 -map_chapters 2 -c:v mjpeg -c:a mp3 source.mkv ||
  fail "ffmpeg could not write the Matroska file"
gst-launch-1.0 -q filesrc location=source.mkv ! matroskademux name=d \
  d.video_0 ! queue ! jpegparse ! sink.video_0 \
  d.audio_0 ! queue ! mpegaudioparse ! sink.audio_0 \
  sandrelsink name=sink location=remux.avi >launch.txt 2>&1 ||
  fail "gst-launch-1.0 failed: $(cat launch.txt)"
grep -q CRITICAL launch.txt && fail "GStreamer complained: $(cat launch.txt)"
valid remux.avi
"$SANDREL" markers remux.avi --format ffmetadata >markers.txt
expected=$'[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=800\ntitle=Opening\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=800\nEND=2000\ntitle=Zweite Szene ü'
[[ $(grep -v '^;' markers.txt | sed '/^$/d') == "$expected" ]] ||
  fail "the markers are not the chapters: $(cat markers.txt)"
echo "two chapters remuxed as markers"
