#!/usr/bin/env bash
# A recording that meets a limit of the file (here the process's file size
# limit, ulimit -f): the pipeline stops with the library's error message,
# and the file is finished with every chunk it holds.
source "$(dirname "$0")/common.sh"
need_programs gst-launch-1.0 gst-inspect-1.0
need_elements sandrelsink videotestsrc jpegenc

limit_kib=2048
status=0
(
  ulimit -f "$limit_kib"
  gst-launch-1.0 -q videotestsrc num-buffers=300 ! \
    video/x-raw,width=320,height=240 ! jpegenc ! sandrelsink location=limit.avi
) >launch.txt 2>&1 || status=$?
((status != 0)) || fail "the pipeline ended well past the limit"
grep -q "ERROR: from element .*sandrelsink.*file size limit" launch.txt ||
  fail "no error names the limit: $(cat launch.txt)"
grep -q 'operation SEGMENT_LIMIT' launch.txt ||
  fail "the error's details lack the library's operation: $(cat launch.txt)"
valid limit.avi
size=$(stat -c %s limit.avi)
((size <= limit_kib * 1024 && size > limit_kib * 1024 / 2)) ||
  fail "the finished file has $size bytes"
echo "stopped at the limit with a finished file of $size bytes"
