#!/usr/bin/env bash
# gst-inspect-1.0 lists the element with its pads, properties, the marker
# signal and the crash-safety note of its long description.
source "$(dirname "$0")/common.sh"
need_programs gst-inspect-1.0
need_elements sandrelsink

gst-inspect-1.0 sandrelsink >inspect.txt || fail "gst-inspect-1.0 sandrelsink failed"
for expected in "SINK template: 'video_%u'" "SINK template: 'audio_%u'" \
  'video/x-h264' 'video/x-h265' 'image/jpeg' 'video/x-raw' 'audio/x-raw' \
  'audio/x-ac3' 'location ' 'write-behind ' 'sync-interval ' \
  'expected-duration ' 'bytes-left ' 'queue-level ' 'markers-kept ' \
  '"marker" :  gboolean user_function' 'sandrel repair' 'last second'; do
  grep -qF -- "$expected" inspect.txt || fail "gst-inspect-1.0 does not show: $expected"
done
# The read-only properties are read-only; the settings are not.
for property in bytes-left queue-level markers-kept; do
  grep -A1 "^  $property " inspect.txt >property.txt || true
  grep -q 'flags: readable$' property.txt || fail "$property is not read-only"
done
grep -A1 '^  write-behind ' inspect.txt >property.txt || true
grep -q 'readable, writable' property.txt || fail "write-behind is not writable"
gst-inspect-1.0 sandrel >plugin.txt || fail "gst-inspect-1.0 sandrel failed"
grep -q 'sandrelsink' plugin.txt || fail "the plugin does not list sandrelsink"
echo "sandrelsink inspected"
