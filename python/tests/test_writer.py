"""The Writer over the C interface: what it writes, how it closes, and how
failures come back."""
import array
import errno
import shutil
import subprocess
import sys

import pytest

import sandrel

RATE = (25, 1)
FRAME = bytes(range(24))  # 4x2 pixels, 24 bits, rows of 12 bytes


def small_writer(path, **kwargs):
    avi = sandrel.Writer(path, RATE, expected_frames=10, **kwargs)
    return avi, avi.add_video(4, 2), avi.add_audio(8000, channels=1, bits=16)


def test_a_recording_closes_with_the_lengths_it_wrote(tmp_path, read_avi):
    path = tmp_path / "a.avi"
    avi, video, audio = small_writer(path)
    with avi:
        avi.add_marker(40, "Start", comment="first", duration=80)
        for n in range(3):
            avi.write(video, FRAME, key=n == 0)
            avi.write(audio, bytes(2 * 320))  # 320 blocks of one sample
        avi.write(video, b"", key=False)  # a dropped frame: an empty chunk
        status = avi.status()
        assert status.state == "open"
        assert status.chunks == (4, 3) and status.lengths == (4, 960)
        assert status.bytes_written > 3 * (24 + 640)
    avi_file = read_avi(path)
    assert avi_file.form == b"AVI "
    assert (avi_file.length(0), avi_file.length(1)) == (4, 960)
    assert [c for c, _ in avi_file.chunks] == [b"00db", b"01wb"] * 3 + [b"00db"]
    assert avi_file.chunks[-1][1] == b""
    key_flags = [flags & 0x10 for ident, flags, _, _ in avi_file.index]
    assert key_flags == [0x10, 0x10, 0, 0x10, 0, 0x10, 0]
    assert avi_file.markers == [{"strm": bytes(4),
                                 "time": (40).to_bytes(8, "little"),
                                 "dura": (80).to_bytes(8, "little"),
                                 "cmnt": b"first\0", "chap": b"Start\0"}]


def test_audio_first_closes_with_the_audio_length(tmp_path, read_avi):
    # A marker text beyond ASCII reaches the file as UTF-8 in any locale, a
    # path in a UTF-8 one.
    utf8 = sys.getfilesystemencoding() == "utf-8"
    path = tmp_path / ("Klänge.avi" if utf8 else "sound.avi")
    with sandrel.Writer(path, RATE, expected_frames=10) as avi:
        audio = avi.add_audio(48000, channels=2, format="float")
        avi.add_marker(0, "Übergang")
        avi.write(audio, array.array("f", [0.5, -0.5] * 480))
    avi_file = read_avi(path)
    assert avi_file.length(0) == 480
    assert avi_file.markers[0]["chap"] == "Übergang\0".encode("utf-8")


def test_buffers_are_written_as_their_bytes(tmp_path, read_avi):
    frames = [FRAME, bytearray(FRAME), memoryview(FRAME),
              array.array("B", FRAME), memoryview(bytearray(FRAME * 2))[::2]]
    path = tmp_path / "buffers.avi"
    with sandrel.Writer(path, RATE, expected_frames=10) as avi:
        video = avi.add_video(4, 2)
        for frame in frames:
            avi.write(video, frame)
    assert [data for _, data in read_avi(path).chunks] == [
        bytes(memoryview(f)) for f in frames]


def test_numpy_arrays_when_numpy_is_there(tmp_path, read_avi):
    numpy = pytest.importorskip("numpy")
    picture = numpy.arange(2 * 4 * 3, dtype=numpy.uint8).reshape(2, 4, 3)
    sound = numpy.array([[1, -1], [2, -2]], dtype=numpy.int16)
    path = tmp_path / "numpy.avi"
    with sandrel.Writer(path, RATE, expected_frames=10) as avi:
        video, audio = avi.add_video(4, 2), avi.add_audio(8000, 2, 16)
        avi.write(video, picture)
        avi.write(video, picture[::-1])  # bottom-up rows: a strided view
        avi.write(audio, sound)
    chunks = [data for _, data in read_avi(path).chunks]
    assert chunks == [picture.tobytes(), picture[::-1].tobytes(),
                      sound.tobytes()]


def test_compressed_streams_carry_their_codec_data(tmp_path, read_avi):
    path = tmp_path / "codec.avi"
    with sandrel.Writer(path, RATE, expected_frames=10) as avi:
        video = avi.add_video(64, 48, codec="H264", extra=b"\0\0\1\x67")
        audio = avi.add_audio(44100, 2, format="mp3", block_align=1,
                              bytes_per_second=16000)
        avi.write(video, b"\0\0\1\x65", key=True)
        avi.write(video, b"\0\0\1\x41", key=False)
        avi.write(audio, bytes(417))
    avi_file = read_avi(path)
    assert [h[1] for h in avi_file.stream_headers] == [b"H264", bytes(4)]
    assert [c for c, _ in avi_file.chunks] == [b"00dc", b"00dc", b"01wb"]
    assert (avi_file.length(0), avi_file.length(1)) == (2, 417)
    assert b"\0\0\1\x67" in avi_file.data[:4096]


@pytest.mark.parametrize("call, operation, message", [
    (lambda avi, v: avi.write(7, FRAME), "BAD_ARGUMENT",
     "cannot write the chunk: no stream has the number 7: AddStream declares "
     "each stream, numbered from 0, before its first Write (1 declared)"),
    (lambda avi, v: [avi.add_video(4, 2) for _ in range(16)], "BAD_ARGUMENT",
     "cannot add the stream: 16 streams are declared"),
    (lambda avi, v: avi.add_audio(0, 0, 16), "BAD_ARGUMENT", None),
])
def test_refused_calls_raise_with_the_record(tmp_path, call, operation,
                                             message):
    avi = sandrel.Writer(tmp_path / "r.avi", RATE, expected_frames=10)
    video = avi.add_video(4, 2)
    with pytest.raises(sandrel.SandrelError) as raised:
        call(avi, video)
    error = raised.value
    assert error.code_name == "AVIERR_BADPARAM" and error.code == -2147205014
    assert error.operation == operation and error.system_error == 0
    if message:
        assert error.message == message
        assert str(error).endswith(f"{message} (AVIERR_BADPARAM)")


def test_a_file_that_cannot_be_created_says_why(tmp_path):
    path = tmp_path / "missing" / "x.avi"
    with pytest.raises(sandrel.SandrelError) as raised:
        sandrel.Writer(path)
    error = raised.value
    assert (error.call, error.code_name, error.operation) == (
        "open", "AVIERR_FILEOPEN", "CREATE")
    assert error.system_error == errno.ENOENT
    assert error.message == f"cannot create {path}: {error.reason}"


def test_a_closed_writer_refuses_every_call(tmp_path):
    avi, video, _ = small_writer(tmp_path / "c.avi")
    avi.write(video, FRAME)
    avi.close()
    for call in (lambda: avi.write(video, FRAME), lambda: avi.close(),
                 lambda: avi.add_marker(0, "late"), lambda: avi.status()):
        with pytest.raises(sandrel.SandrelError) as raised:
            call()
        assert raised.value.code_name == "AVIERR_BADPARAM"
        assert raised.value.operation == "BAD_CALL"


def test_an_exception_in_the_block_still_finishes_the_file(tmp_path,
                                                           read_avi):
    path = tmp_path / "e.avi"
    with pytest.raises(KeyError):
        with small_writer(path)[0] as avi:
            avi.write(0, FRAME)
            raise KeyError("the host's own failure")
    assert read_avi(path).form == b"AVI "
    assert read_avi(path).length(0) == 1


def test_a_writer_dropped_unclosed_is_repaired(tmp_path, read_avi):
    path = tmp_path / "killed.avi"
    avi, video, audio = small_writer(path)
    for _ in range(5):
        avi.write(video, FRAME)
        avi.write(audio, bytes(640))
    del avi  # released without Close: the file stays unfinished
    assert read_avi(path).form == b"JUNQ"
    report = sandrel.repair(path)
    assert report.status == "repaired" and report.chunks_kept == (5, 5)
    avi_file = read_avi(path)
    assert avi_file.form == b"AVI " and avi_file.length(0) == 5
    assert sandrel.repair(path).status == "already finished"
    other = tmp_path / "other.bin"
    other.write_bytes(b"not an AVI file at all")
    assert sandrel.repair(other).status == "not ours"


def test_the_writer_options_are_taken_before_open(tmp_path, read_avi):
    # A record the library did not take would raise at construction.
    path = tmp_path / "options.avi"
    with sandrel.Writer(path, RATE, expected_frames=10,
                        write_behind_bytes=1 << 20, sync_ms=100,
                        refuse_when_queue_full=True) as avi:
        avi.write(avi.add_video(4, 2), FRAME)
    assert read_avi(path).form == b"AVI " and read_avi(path).length(0) == 1


def test_a_dropped_frame_keeps_the_times_of_the_frames_after_it(tmp_path):
    ffprobe = shutil.which("ffprobe")
    if ffprobe is None:
        pytest.skip("ffprobe is not installed")
    path = tmp_path / "dropped.avi"
    with sandrel.Writer(path, RATE, expected_frames=10) as avi:
        video = avi.add_video(4, 2)
        for n in range(5):
            avi.write(video, b"" if n == 2 else bytes([n]) * 24, key=n != 2)
        assert avi.status().lengths == (5,)
    read = subprocess.run(
        [ffprobe, "-v", "error", "-show_entries", "packet=pts", "-of",
         "csv=p=0", str(path)], capture_output=True, text=True, check=True)
    assert read.stdout.split() == ["0", "1", "3", "4"]
