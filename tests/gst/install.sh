#!/usr/bin/env bash
# The installed plugin: `cmake --install` puts it into GStreamer's plugin
# folder under the prefix, where it loads (finding the installed library
# through its run path) and writes a file. $1: the build tree.
source "$(dirname "$0")/common.sh"
need_programs gst-launch-1.0 gst-inspect-1.0 pkg-config
build_dir=$1

cmake --install "$build_dir" --prefix "$work/prefix" >install.txt ||
  fail "cmake --install failed: $(cat install.txt)"
plugins=$(pkg-config --variable=pluginsdir gstreamer-1.0)
folder=$work/prefix/${plugins#"$(pkg-config --variable=prefix gstreamer-1.0)"/}
[[ -f $folder/libgstsandrel.so ]] || fail "no plugin in $folder"
export GST_PLUGIN_PATH=$folder GST_REGISTRY=$work/registry.bin
# The build tree's library must not be the one found.
env -u LD_LIBRARY_PATH gst-inspect-1.0 sandrelsink >inspect.txt 2>&1 ||
  fail "the installed plugin does not load: $(cat inspect.txt)"
grep -qF "$folder/libgstsandrel.so" inspect.txt || fail "another plugin was loaded"
env -u LD_LIBRARY_PATH gst-launch-1.0 -q videotestsrc num-buffers=10 ! jpegenc ! \
  sandrelsink location=installed.avi || fail "the installed plugin wrote nothing"
valid installed.avi
echo "installed into $folder"
