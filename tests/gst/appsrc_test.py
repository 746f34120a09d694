#!/usr/bin/env python3
"""sandrelsink fed from appsrc with time stamps and flags the test chooses:
the order of the chunks across pads, dropped frames for a gap, key flags,
markers from the "marker" signal, the read-only properties, a pad
requested while the file is written (a late stream), a marker kept
through a SIGKILL and the repair,
and failures (a file that cannot be created, a full disk) posted with the
library's details.

Usage: appsrc_test.py SANDREL_PROGRAM WORK_DIR (GST_PLUGIN_PATH set)."""
import json
import os
import signal
import subprocess
import sys
import time

try:
    import gi

    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
except (ImportError, ValueError) as error:
    print(f"SKIP: GStreamer's Python bindings are missing ({error})")
    sys.exit(77)

SECOND = Gst.SECOND
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}")


def make_pipeline(location):
    pipeline = Gst.parse_launch(
        "appsrc name=v format=time caps=image/jpeg,width=16,height=16,"
        "framerate=10/1 ! sink.video_0 "
        "appsrc name=a format=time caps=audio/x-raw,format=S16LE,"
        "layout=interleaved,rate=8000,channels=1 ! sink.audio_0 "
        f"sandrelsink name=sink location={location}")
    return pipeline, pipeline.get_by_name("v"), pipeline.get_by_name("a"), \
        pipeline.get_by_name("sink")


def buffer(size, pts, duration, delta=False, fill=0):
    buf = Gst.Buffer.new_wrapped(bytes([fill % 256]) * size)
    buf.pts = pts
    buf.dts = pts
    buf.duration = duration
    if delta:
        buf.set_flags(Gst.BufferFlags.DELTA_UNIT)
    return buf


def run_to_end(pipeline):
    bus = pipeline.get_bus()
    message = bus.timed_pop_filtered(
        20 * SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    return message


def demuxed(location, pad):
    """(size, key) of every buffer GStreamer's avidemux reads from pad."""
    pipeline = Gst.parse_launch(
        f"filesrc location={location} ! avidemux name=d d.{pad} ! "
        "appsink name=out sync=false")
    out = pipeline.get_by_name("out")
    pipeline.set_state(Gst.State.PLAYING)
    found = []
    while True:
        sample = out.emit("try-pull-sample", 10 * SECOND)
        if sample is None:
            break
        buf = sample.get_buffer()
        found.append((buf.get_size(),
                      not buf.has_flags(Gst.BufferFlags.DELTA_UNIT)))
    pipeline.set_state(Gst.State.NULL)
    return found


def ordered_streams_and_gap(sandrel, work):
    """Video at 0, .1, .2, .5, .6 s (a gap of two frames), audio at .05 s
    and every .1 s after; markers by signal (one before the file opens)
    (the markers of a TOC are tested with a demuxer's)."""
    location = f"{work}/appsrc.avi"
    pipeline, video, audio, sink = make_pipeline(location)
    check(sink.emit("marker", Gst.CLOCK_TIME_NONE, "start"),
          "a marker before the first buffer is taken")
    pipeline.set_state(Gst.State.PLAYING)
    frames = [(0, 1000, False), (1, 300, True), (2, 310, True),
              (5, 900, False), (6, 320, True)]
    for slot, size, delta in frames:
        video.emit("push-buffer", buffer(size, slot * SECOND // 10,
                                         SECOND // 10, delta, slot))
    for n in range(7):
        audio.emit("push-buffer", buffer(1600, (n * 100 + 50) * Gst.MSECOND,
                                         SECOND // 10, fill=n))
    check(sink.emit("marker", 300 * Gst.MSECOND, "middle"),
          "a marker at 0.3 s is taken")
    # While the file is open the writer reports the room left and the
    # write-behind queue (at most the queue's size).
    left = 0
    for _ in range(500):
        left = sink.get_property("bytes-left")
        if left > 0:
            break
        time.sleep(0.01)
    check(left > 0, "bytes-left is reported while the file is open")
    check(sink.get_property("queue-level") <=
          sink.get_property("write-behind"), "queue-level is within the queue")
    video.emit("end-of-stream")
    audio.emit("end-of-stream")
    message = run_to_end(pipeline)
    check(message is not None and message.type == Gst.MessageType.EOS,
          f"the pipeline ends with EOS, not {message and message.type}")
    check(sink.get_property("markers-kept") == 2,
          f"markers-kept is 2, not {sink.get_property('markers-kept')}")

    checked = subprocess.run([sandrel, "check", location],
                             capture_output=True, text=True)
    check(checked.returncode == 0, f"sandrel check: {checked.stdout}")
    tree = json.loads(subprocess.run(
        [sandrel, "inspect", "--json", "--chunks", location],
        capture_output=True, text=True, check=True).stdout)["tree"]
    chunks = [(node["id"], node["size"]) for node in tree
              if node["id"] in ("00dc", "01wb")]
    expected = [("00dc", 1000), ("01wb", 1600), ("00dc", 300), ("01wb", 1600),
                ("00dc", 310), ("01wb", 1600), ("01wb", 1600), ("01wb", 1600),
                ("00dc", 0), ("00dc", 0), ("00dc", 900), ("01wb", 1600),
                ("00dc", 320), ("01wb", 1600)]
    check(chunks == expected, f"chunks in running-time order with two "
          f"dropped frames: {chunks}")
    expected_keys = [(1000, True), (300, False), (310, False), (900, True),
                     (320, False)]
    keys = demuxed(location, "video_0")
    check([k for k in keys if k[0] != 0] == expected_keys,
          f"avidemux reads the frames with their key flags: {keys}")
    check(len(demuxed(location, "audio_0")) == 7, "avidemux reads 7 audio "
          "buffers")
    markers = json.loads(subprocess.run(
        [sandrel, "markers", location], capture_output=True, text=True,
        check=True).stdout)["markers"]
    found = sorted((m["time"], m.get("duration", 0), m.get("chapter"))
                   for m in markers)
    check(found == [(0, 0, "start"), (300, 0, "middle")], f"markers: {found}")


def late_pad(sandrel, work):
    """A pad requested while the file is being written becomes a late
    stream: its buffers reach the file behind its header."""
    location = f"{work}/late.avi"
    pipeline = Gst.parse_launch(
        "appsrc name=v format=time caps=image/jpeg,width=16,height=16,"
        f"framerate=10/1 ! sink.video_0 sandrelsink name=sink "
        f"location={location}")
    video, sink = pipeline.get_by_name("v"), pipeline.get_by_name("sink")
    pipeline.set_state(Gst.State.PLAYING)
    for n in range(5):
        video.emit("push-buffer", buffer(100, n * SECOND // 10, SECOND // 10))
    # Once the file has its first chunks, an audio source joins.
    for _ in range(500):
        if sink.get_property("bytes-left") > 0:
            break
        time.sleep(0.01)
    audio = Gst.ElementFactory.make("appsrc", "late")
    audio.set_property("format", Gst.Format.TIME)
    audio.set_property("caps", Gst.Caps.from_string(
        "audio/x-raw,format=S16LE,layout=interleaved,rate=8000,channels=1"))
    pipeline.add(audio)
    audio.get_static_pad("src").link(sink.request_pad_simple("audio_%u"))
    audio.sync_state_with_parent()
    for n in range(5, 10):
        audio.emit("push-buffer", buffer(1600, n * SECOND // 10, SECOND // 10))
        video.emit("push-buffer", buffer(100, n * SECOND // 10, SECOND // 10))
    video.emit("end-of-stream")
    audio.emit("end-of-stream")
    message = run_to_end(pipeline)
    check(message is not None and message.type == Gst.MessageType.EOS,
          "the pipeline with a late pad ends with EOS")
    checked = subprocess.run([sandrel, "check", location],
                             capture_output=True, text=True)
    check(checked.returncode == 0, f"sandrel check (late pad): "
          f"{checked.stdout}")
    streams = json.loads(subprocess.run(
        [sandrel, "inspect", "--json", location], capture_output=True,
        text=True, check=True).stdout)["streams"]
    found = [(stream["type"], stream["chunks"]) for stream in streams]
    check(found == [("vids", 10), ("auds", 5)], f"a late audio stream: {found}")
    check(demuxed(location, "audio_0") == [(1600, True)] * 5,
          "avidemux reads the late stream's buffers")


def crash_child(location):
    """Run in a child process: records, adds a marker, goes on for longer
    than the sync interval, then dies by SIGKILL."""
    pipeline = Gst.parse_launch(
        "appsrc name=v format=time caps=image/jpeg,width=16,height=16,"
        f"framerate=10/1 ! sandrelsink name=sink location={location}")
    video, sink = pipeline.get_by_name("v"), pipeline.get_by_name("sink")
    pipeline.set_state(Gst.State.PLAYING)
    for n in range(30):
        video.emit("push-buffer", buffer(100, n * SECOND // 10, SECOND // 10))
        if n == 5:
            sink.emit("marker", 500 * Gst.MSECOND, "before the crash")
        time.sleep(0.05)
    os.kill(os.getpid(), signal.SIGKILL)


def marker_survives_a_crash(sandrel, work):
    """A marker is as crash-safe as the chunks: a recording killed after it
    keeps it once repaired."""
    location = f"{work}/crash.avi"
    child = subprocess.run([sys.executable, __file__, "--crash-child",
                            location], capture_output=True, text=True)
    check(child.returncode == -signal.SIGKILL,
          f"the child died by SIGKILL: {child.returncode} {child.stderr}")
    repaired = subprocess.run([sandrel, "repair", location],
                              capture_output=True, text=True)
    check(repaired.returncode == 0, f"sandrel repair: {repaired.stderr}")
    markers = json.loads(subprocess.run(
        [sandrel, "markers", location], capture_output=True, text=True,
        check=True).stdout)["markers"]
    found = [(m["time"], m.get("chapter")) for m in markers]
    check(found == [(500, "before the crash")],
          f"the marker after the crash: {found}")


def failure_details(work):
    """A file that cannot be created, a disk that is full (/dev/full): an
    error message with the library's details."""
    cases = [(f"{work}/missing/x.avi", Gst.ResourceError.OPEN_WRITE,
              "CREATE", 2, "No such file or directory"),
             ("/dev/full", Gst.ResourceError.NO_SPACE_LEFT, "WRITE", 28,
              "No space left on device")]
    for location, code, operation, errno, reason in cases:
        if location == "/dev/full" and not os.path.exists(location):
            print("skipped: the system has no /dev/full")
            continue
        pipeline, video, audio, sink = make_pipeline(location)
        pipeline.set_state(Gst.State.PLAYING)
        video.emit("push-buffer", buffer(100, 0, SECOND // 10))
        audio.emit("push-buffer", buffer(1600, 0, SECOND // 10))
        video.emit("end-of-stream")
        audio.emit("end-of-stream")
        message = run_to_end(pipeline)
        check(message is not None and message.type == Gst.MessageType.ERROR,
              f"{location}: an error")
        if message is None or message.type != Gst.MessageType.ERROR:
            continue
        error, _ = message.parse_error()
        check(error.matches(Gst.ResourceError.quark(), code),
              f"{location}: the error is {code}: {error.message}")
        check(reason in error.message,
              f"{location}: the text carries the system's reason: "
              f"{error.message}")
        details = message.parse_error_details()
        check(details is not None and details.get_name() == "sandrel-error",
              f"{location}: the error carries the sandrel-error details")
        if details is not None:
            check(details.get_value("operation") == operation,
                  f"{location}: operation {details.get_value('operation')}")
            check(details.get_value("system-error") == errno,
                  f"{location}: system error "
                  f"{details.get_value('system-error')}")
            check(details.get_value("code-text").startswith("AVIERR_"),
                  f"{location}: the result code "
                  f"{details.get_value('code-text')}")


def main():
    Gst.init(None)
    if sys.argv[1] == "--crash-child":
        crash_child(sys.argv[2])
        return 1
    sandrel, work = sys.argv[1], sys.argv[2]
    if Gst.ElementFactory.find("sandrelsink") is None:
        print("FAIL: sandrelsink is not found on GST_PLUGIN_PATH")
        return 1
    ordered_streams_and_gap(sandrel, work)
    late_pad(sandrel, work)
    marker_survives_a_crash(sandrel, work)
    failure_details(work)
    print("FAILED" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
