"""What a Python host gets wrong is refused with SandrelError, before the
library sees it or by the library; camera-order frames go in as they are;
the package is typed and versioned."""
import gc
import os
import shutil
import subprocess
import warnings
from fractions import Fraction

import pytest

import sandrel

try:
    import numpy
except ImportError:  # NumPy is optional
    numpy = None

needs_numpy = pytest.mark.skipif(numpy is None, reason="no NumPy")


def _open(tmp_path, **kwargs):
    avi = sandrel.Writer(tmp_path / "m.avi", (25, 1), expected_frames=10,
                         **kwargs)
    return avi, avi.add_video(4, 2), avi.add_audio(8000, channels=2, bits=16)


MISUSES = [
    ("rate (0, 1)", lambda p: sandrel.Writer(p, (0, 1)), "the rate"),
    ("rate a string", lambda p: sandrel.Writer(p, "fast"), "the rate"),
    ("path None", lambda p: sandrel.Writer(None), "the path"),
    ("bits 13", lambda p: sandrel.Writer(p).add_audio(48000, 2, bits=13),
     "13"),
    ("uncompressed bits 13", lambda p: sandrel.Writer(p).add_video(
        4, 2, bits=13), "13"),
    ("a 0x0 frame", lambda p: sandrel.Writer(p).add_video(0, 0), "width"),
    ("no channels", lambda p: sandrel.Writer(p).add_audio(48000, 0),
     "channels"),
    ("a marker at -5", lambda p: sandrel.Writer(p).add_marker(-5, "x"),
     "time"),
    ("a marker at 1.5", lambda p: sandrel.Writer(p).add_marker(1.5, "x"),
     "time"),
    ("a marker text of 7", lambda p: sandrel.Writer(p).add_marker(0, 7),
     "chapter"),
    ("a stream named by text", lambda p: _open(p.parent)[0].write("0", b""),
     "stream"),
    ("data that is no buffer", lambda p: _open(p.parent)[0].write(0, "abc"),
     "buffer"),
    ("7 bytes of a 4x2 frame", lambda p: _open(p.parent)[0].write(0, b"1234567"),
     "24 bytes a frame"),
    ("3 bytes of 16-bit stereo", lambda p: _open(p.parent)[0].write(1, b"123"),
     "whole blocks of 4 bytes"),
    ("negative counts", lambda p: _open(p.parent)[0].close(-1, 0), "frames"),
]


@pytest.mark.parametrize("name, misuse, named", MISUSES,
                         ids=[m[0] for m in MISUSES])
def test_every_misuse_raises_sandrel_error(tmp_path, name, misuse, named):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ResourceWarning)
        with pytest.raises(sandrel.SandrelError) as raised:
            misuse(tmp_path / "x.avi")
        gc.collect()
    assert raised.value.code_name == "AVIERR_BADPARAM", name
    assert raised.value.operation == "BAD_ARGUMENT", name
    assert named in raised.value.message, raised.value.message


@pytest.mark.parametrize("rate, fraction", [
    (30, (30, 1)), (29.97, (2997, 100)), (Fraction(30000, 1001), (30000, 1001)),
    ((30000, 1001), (30000, 1001)), (25.0, (25, 1))])
def test_rate_takes_a_number_a_fraction_or_a_pair(tmp_path, read_avi, rate,
                                                  fraction):
    path = tmp_path / "r.avi"
    with sandrel.Writer(path, rate, expected_frames=1) as avi:
        avi.write(avi.add_video(4, 2), bytes(24))
    scale, number = read_avi(path).stream_headers[0][6:8]
    assert (number, scale) == fraction


@needs_numpy
def test_arrays_are_checked_against_the_stream(tmp_path):
    avi, video, audio = _open(tmp_path)
    refused = [
        (video, numpy.zeros((1, 4, 3), numpy.uint8)),    # half the rows
        (video, numpy.zeros((2, 4, 3), numpy.float64)),  # not bytes
        (video, numpy.zeros((2, 4, 4), numpy.uint8)),    # four bytes a pixel
        (audio, numpy.zeros((10, 2), numpy.float32)),    # not int16
        (audio, numpy.zeros((10, 3), numpy.int16)),      # three channels
    ]
    for stream, array in refused:
        with pytest.raises(sandrel.SandrelError) as raised:
            avi.write(stream, array)
        assert raised.value.code_name == "AVIERR_BADPARAM"
    avi.write(video, numpy.zeros((2, 4, 3), numpy.uint8))
    avi.write(audio, numpy.zeros((10, 2), numpy.int16))
    avi.close()


@needs_numpy
@pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="no ffmpeg")
def test_a_camera_order_frame_decodes_with_its_top_row_on_top(tmp_path):
    # Row 0 white, the rest black; 5 pixels a row, so rows are padded.
    frame = numpy.zeros((3, 5, 3), numpy.uint8)
    frame[0] = 255
    path = tmp_path / "camera.avi"
    with sandrel.Writer(path, 25, expected_frames=1) as avi:
        avi.write(avi.add_video(5, 3), frame)
    decoded = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo",
         "-pix_fmt", "bgr24", "-"], check=True, capture_output=True).stdout
    assert decoded == frame.tobytes()


def test_empty_recording_is_a_file_without_frames(tmp_path, read_avi):
    path = tmp_path / "empty.avi"
    with sandrel.Writer(path, 25) as avi:
        avi.add_video(4, 2)
    avi_file = read_avi(path)
    assert avi_file.form == b"AVI "
    assert avi_file.chunks == [] and avi_file.length(0) == 0


def test_a_writer_left_open_warns(tmp_path):
    avi = sandrel.Writer(tmp_path / "left.avi", 25)
    with pytest.warns(ResourceWarning, match="left.avi"):
        del avi
        gc.collect()


def test_the_package_is_typed_and_versioned():
    assert sandrel.__version__.count(".") == 2
    assert os.path.isfile(os.path.join(os.path.dirname(sandrel.__file__),
                                       "py.typed"))
