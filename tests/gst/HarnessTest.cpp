// gst-check tests of sandrelsink through GstHarness, for what a pipeline
// cannot easily send: an application's own TOC, caps the element must
// refuse, and a caps change the file cannot follow.
// Usage: sandrel_gst_harness_tests SANDREL_PROGRAM WORK_DIR (with
// GST_PLUGIN_PATH set to the build tree's plugin).
#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// main fills both strings before it runs the suite, because the test functions take no parameters
// that could carry them.
std::string sandrel_program;
std::string work_dir;

// Runs command through the shell and returns what it printed to standard output. The exit status
// from pclose is dropped, so a caller that needs it appends "&& echo ok" and looks for that text.
// If popen fails the result is empty, which fails the callers' comparisons.
std::string Output(const std::string &command) {
  std::string text;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    std::array<char, 512> chunk{};
    // fread returns 0 at the end of the output, which ends the loop. The text is appended by
    // length because the chunk has no terminating zero.
    while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) {
      text.append(chunk.data(), n);
    }
    pclose(pipe);
  }
  return text;
}

// The new element's reference stays with the test. A harness takes a reference of its own, so the
// sink outlives gst_harness_teardown and each test ends with gst_object_unref.
GstElement *NewSink(const std::string &name) {
  GstElement *sink = gst_element_factory_make("sandrelsink", nullptr);
  fail_unless(sink != nullptr, "sandrelsink is not on GST_PLUGIN_PATH");
  const std::string location = work_dir + "/" + name;
  g_object_set(sink, "location", location.c_str(), nullptr);
  return sink;
}

// Size, content and time all follow from index: frame 3 is 103 bytes of value 3 at 300 ms, lasting
// 100 ms. No two frames of a test have the same length.
GstBuffer *Frame(guint64 index, bool key) {
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, 100 + index, nullptr);
  gst_buffer_memset(buffer, 0, static_cast<guint8>(index), 100 + index);
  GST_BUFFER_PTS(buffer) = index * GST_SECOND / 10;
  GST_BUFFER_DURATION(buffer) = GST_SECOND / 10;
  // GStreamer takes a buffer without this flag for a key frame, so only the other frames are
  // marked.
  if (!key) {
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  }
  return buffer;
}

// The rate of 10/1 matches the 100 ms that Frame gives each buffer. The frames sent under these
// caps are filler bytes, not JPEG images.
constexpr const char *kJpegCaps =
    "image/jpeg,width=64,height=48,framerate=10/1";

// Builds an edition holding two adjoining chapters, 0 to 200 ms and 200 to 500 ms. Each append
// hands the entry to its parent, and each entry takes over its tag list, so the caller releases
// the returned TOC and nothing else.
GstToc *TwoChapters() {
  GstToc *toc = gst_toc_new(GST_TOC_SCOPE_GLOBAL);
  GstTocEntry *edition = gst_toc_entry_new(GST_TOC_ENTRY_TYPE_EDITION, "ed");
  const struct {
    const char *uid, *title;
    gint64 start, stop;
  } chapters[] = {{"c1", "Intro", 0, 200 * GST_MSECOND},
                  {"c2", "Main part", 200 * GST_MSECOND, 500 * GST_MSECOND}};
  for (const auto &c : chapters) {
    GstTocEntry *entry = gst_toc_entry_new(GST_TOC_ENTRY_TYPE_CHAPTER, c.uid);
    gst_toc_entry_set_start_stop_times(entry, c.start, c.stop);
    gst_toc_entry_set_tags(entry, gst_tag_list_new(GST_TAG_TITLE, c.title,
                                                   nullptr));
    gst_toc_entry_append_sub_entry(edition, entry);
  }
  gst_toc_append_entry(toc, edition);
  return toc;
}

} // namespace

GST_START_TEST(application_toc_becomes_markers) {
  GstElement *sink = NewSink("toc.avi");
  GstHarness *h = gst_harness_new_with_element(sink, "video_%u", nullptr);
  gst_harness_set_src_caps_str(h, kJpegCaps);
  GstToc *toc = TwoChapters();
  // The TOC goes in before the first frame. The event stores its own form of it, so the test still
  // has to drop its reference afterwards.
  fail_unless(gst_harness_push_event(h, gst_event_new_toc(toc, FALSE)));
  gst_toc_unref(toc);
  // Six frames of 100 ms reach 600 ms, past the end of the second chapter at 500 ms.
  for (guint64 i = 0; i < 6; ++i) {
    fail_unless_equals_int(gst_harness_push(h, Frame(i, true)), GST_FLOW_OK);
  }
  fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
  // Stopping the element finishes the file, at EOS or before it.
  gst_harness_teardown(h);
  // The property is read after the teardown, which works because the test still holds its
  // reference to the sink.
  guint kept = 0;
  g_object_get(sink, "markers-kept", &kept, nullptr);
  fail_unless_equals_int(kept, 2);
  gst_object_unref(sink);

  const std::string file = work_dir + "/toc.avi";
  // The shell prints "ok" only when the check exits with 0; the program's own output is discarded
  // so that it cannot disturb the comparison.
  const std::string checked =
      Output(sandrel_program + " check " + file + " >/dev/null && echo ok");
  fail_unless_equals_string(checked.c_str(), "ok\n");
  const std::string markers =
      Output(sandrel_program + " markers --format ffmetadata " + file);
  // Times are in milliseconds here, so the 200 * GST_MSECOND of the first chapter appears as
  // END=200.
  fail_unless(markers.find("START=0\nEND=200\ntitle=Intro") !=
                  std::string::npos,
              "%s", markers.c_str());
  fail_unless(markers.find("START=200\nEND=500\ntitle=Main part") !=
                  std::string::npos,
              "%s", markers.c_str());
}
GST_END_TEST;

// Asks each pad with an accept-caps query only: no caps event or buffer is sent, so no harness is
// needed.
GST_START_TEST(pads_refuse_caps_avi_cannot_carry) {
  GstElement *sink = NewSink("refused.avi");
  // The refused rows stay close to something usual: another pixel format, another H.264 stream
  // format or alignment, big-endian samples. The last row offers an audio pad the caps that a
  // video pad takes in the first.
  const struct {
    const char *pad, *caps;
    gboolean accepted;
  } cases[] = {
      {"video_%u", kJpegCaps, TRUE},
      {"video_%u", "video/x-raw,format=BGR,width=64,height=48,framerate=10/1",
       TRUE},
      {"video_%u", "video/x-raw,format=RGBA,width=64,height=48,framerate=10/1",
       FALSE},
      {"video_%u", "video/x-h264,stream-format=avc,alignment=au,width=64,"
                   "height=48,framerate=10/1",
       FALSE},
      {"video_%u", "video/x-h264,stream-format=byte-stream,alignment=nal,"
                   "width=64,height=48,framerate=10/1",
       FALSE},
      {"audio_%u", "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,"
                   "channels=2",
       TRUE},
      {"audio_%u", "audio/x-raw,format=S16BE,layout=interleaved,rate=48000,"
                   "channels=2",
       FALSE},
      {"audio_%u", "audio/mpeg,mpegversion=4,stream-format=adts,rate=48000,"
                   "channels=2",
       FALSE},
      {"audio_%u", kJpegCaps, FALSE},
  };
  for (const auto &c : cases) {
    // A new pad is requested for each row and released after it, so no row meets a pad that an
    // earlier one used. Releasing the pad does not drop the reference that the request returned,
    // hence the unref as well.
    GstPad *pad = gst_element_request_pad_simple(sink, c.pad);
    fail_unless(pad != nullptr);
    GstCaps *caps = gst_caps_from_string(c.caps);
    fail_unless_equals_int(gst_pad_query_accept_caps(pad, caps), c.accepted);
    gst_caps_unref(caps);
    gst_element_release_request_pad(sink, pad);
    gst_object_unref(pad);
  }
  gst_object_unref(sink);
}
GST_END_TEST;

GST_START_TEST(caps_change_the_file_cannot_follow_is_an_error) {
  GstElement *sink = NewSink("changed.avi");
  // No pipeline surrounds the sink, so the test supplies the bus on which the error message
  // arrives.
  GstBus *bus = gst_bus_new();
  gst_element_set_bus(sink, bus);
  GstHarness *h = gst_harness_new_with_element(sink, "video_%u", nullptr);
  gst_harness_set_src_caps_str(h, kJpegCaps);
  fail_unless_equals_int(gst_harness_push(h, Frame(0, true)), GST_FLOW_OK);
  fail_unless_equals_int(gst_harness_push(h, Frame(1, true)), GST_FLOW_OK);
  // A new frame size: the stream's header cannot change.
  gst_harness_set_src_caps_str(h, "image/jpeg,width=128,height=96,"
                                  "framerate=10/1");
  // The flow result is left unchecked; the test looks for the failure on the bus.
  gst_harness_push(h, Frame(2, true));
  // The pop returns null after five seconds without an error, so a missing message fails the test
  // and does not hang it.
  GstMessage *error =
      gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GST_MESSAGE_ERROR);
  fail_unless(error != nullptr, "no error for a caps change");
  GError *gerror = nullptr;
  gst_message_parse_error(error, &gerror, nullptr);
  fail_unless(g_error_matches(gerror, GST_STREAM_ERROR,
                              GST_STREAM_ERROR_FORMAT));
  g_error_free(gerror);
  gst_message_unref(error);
  // No EOS is sent in this test: the teardown alone finishes the file, so it must come before the
  // file is read.
  gst_harness_teardown(h);
  gst_element_set_bus(sink, nullptr);
  gst_object_unref(bus);
  gst_object_unref(sink);
  // The file holds the frames before the change, finished.
  const std::string file = work_dir + "/changed.avi";
  const std::string checked =
      Output(sandrel_program + " check " + file + " >/dev/null && echo ok");
  fail_unless_equals_string(checked.c_str(), "ok\n");
  const std::string inspected =
      Output(sandrel_program + " inspect --json " + file);
  // The comma belongs to the pattern: without it, a count such as 20 would match too.
  fail_unless(inspected.find("\"chunks\": 2,") != std::string::npos,
              "not the 2 frames before the change: %s", inspected.c_str());
}
GST_END_TEST;

// A test runs only if it is added here; defining it with GST_START_TEST is not enough.
static Suite *SandrelSinkSuite() {
  Suite *suite = suite_create("sandrelsink");
  TCase *tc = tcase_create("harness");
  suite_add_tcase(suite, tc);
  tcase_add_test(tc, application_toc_becomes_markers);
  tcase_add_test(tc, pads_refuse_caps_avi_cannot_carry);
  tcase_add_test(tc, caps_change_the_file_cannot_follow_is_an_error);
  return suite;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SANDREL_PROGRAM WORK_DIR\n", argv[0]);
    return 2;
  }
  sandrel_program = argv[1];
  work_dir = argv[2];
  // GStreamer gets no arguments, since both belong to the tests.
  gst_check_init(nullptr, nullptr);
  return gst_check_run_suite(SandrelSinkSuite(), "sandrelsink", __FILE__);
}
