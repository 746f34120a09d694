"""Writer: one AVI file written through the library's C interface."""
import ctypes
import locale
import os
import sys
from typing import NamedTuple, Tuple

from . import _records as records
from ._errors import SandrelError
from ._library import call, library

_STATES = ("not open", "open", "finished")
_VIDEO, _AUDIO = records.fourcc("vids"), records.fourcc("auds")
_CHUNK_COMPRESSED, _CHUNK_UNCOMPRESSED, _CHUNK_AUDIO = 0x6364, 0x6264, 0x6277
_AUDIO_FORMATS = {"pcm": records.WAVE_FORMAT_PCM,
                  "float": records.WAVE_FORMAT_IEEE_FLOAT,
                  "mp3": 0x0055, "ac3": 0x2000}


_LIMITS = {0: "none", 1: "segments", 2: "file size", 3: "volume room"}


class Status(NamedTuple):
    """What the writer has done so far (SandrelStatus.h says more)."""
    state: str                # "not open", "open" or "finished"
    streams: int              # streams declared
    bytes_written: int        # the file's length so far
    segment: int              # RIFF segment being written, 0 for the first
    segments_allowed: int     # segments the file may have
    segment_limit: int        # bytes a segment may take
    segment_bytes_left: int   # bytes the current segment can still take
    chunks: Tuple[int, ...]   # data chunks written, per stream
    lengths: Tuple[int, ...]  # stream lengths: frames, or audio blocks
    bytes_left: int           # bytes the file can take before `limit`
    bytes_submitted: int      # of bytes_written, those handed to the system
    limit: str                # "segments", "file size" or "volume room"
    markers_kept: int         # markers held for the file
    markers_refused: int      # markers refused: the room for them was used up
    marker_room_left: int     # bytes left for markers still to come


def _marker_text(text):
    """A marker text in the bytes the library reads: the calling thread's
    code set, where the plain "C" locale is read as UTF-8."""
    if text is None or isinstance(text, bytes):
        return text
    if sys.platform == "win32":
        return text.encode("mbcs")
    codeset = locale.nl_langinfo(locale.CODESET)
    if codeset.upper() in ("ANSI_X3.4-1968", "ASCII", "US-ASCII", ""):
        codeset = "utf-8"
    return text.encode(codeset)


def _path(path):
    """A path in the UTF-8 the C interface takes (bytes are passed as they
    are). In a locale whose code set is not UTF-8, Python's own names of
    files beyond ASCII are not the library's."""
    path = os.fspath(path)
    return path if isinstance(path, bytes) else path.encode(
        "utf-8", "surrogateescape")


def _buffer(data):
    """A pointer to data's bytes and their count, without a copy where the
    object lets it (bytes, bytearray, memoryview, array, NumPy arrays)."""
    if isinstance(data, bytes):
        return data, len(data)
    view = memoryview(data)
    if not view.c_contiguous:
        data = view.tobytes()  # a strided array view: copied in row order
        return data, len(data)
    view = view.cast("B")
    if view.readonly:
        data = view.tobytes()
        return data, len(data)
    return (ctypes.c_char * len(view)).from_buffer(view), len(view)


class Writer:
    """Writes one AVI file.

    Writer(path, rate=(25, 1), expected_frames=None, interleaved=False,
           write_behind_bytes=0, sync_ms=0, refuse_when_queue_full=False,
           marker_room_bytes=0)
    creates (or truncates) the file. rate is the video frame rate as the
    fraction (rate, scale): (25, 1), (30000, 1001) for 29.97.
    expected_frames (the frames the recording may reach) decides how many
    OpenDML segments of up to 2 GB the file may have; None asks for 24
    hours at the rate. interleaved groups each segment's chunks in a 'rec '
    list. The last three are the writer's options (SandrelOptions.h): the
    most memory a write-behind queue may hold (0: synchronous writes), how
    soon written data is synced (milliseconds, 0: never), and whether a full
    queue refuses a chunk instead of waiting. marker_room_bytes is the
    room kept for markers added after the first write (0: the library's
    default, one marker a second over expected_frames, at most 4 MiB).

    Used as a context manager, leaving the block closes the file (also on
    an exception, keeping every chunk written), with the lengths the writer
    counted. Every failure raises SandrelError."""

    def __init__(self, path, rate=(25, 1), expected_frames=None,
                 interleaved=False, write_behind_bytes=0, sync_ms=0,
                 refuse_when_queue_full=False, marker_room_bytes=0):
        self._rate = (int(rate[0]), int(rate[1]))
        if expected_frames is None:
            expected_frames = min(0xFFFFFFFF, 86400 * self._rate[0] //
                                  max(1, self._rate[1]))
        self._lib = library()
        self._writer = self._lib.SandrelWriterCreate()
        if not self._writer:
            raise MemoryError("cannot make a writer")
        self._kinds = []  # per stream: its chunk code
        header = records.main_header(
            expected_frames, self._rate,
            records.AVIF_ISINTERLEAVED if interleaved else 0)
        options = records.SandrelOptions(
            ctypes.sizeof(records.SandrelOptions),
            records.SANDREL_OPTION_REFUSE_WHEN_QUEUE_FULL
            if refuse_when_queue_full else 0, write_behind_bytes, sync_ms, 0,
            marker_room_bytes)
        try:
            if (options.flags or write_behind_bytes or sync_ms or
                    marker_room_bytes):
                call("set_options", "SandrelWriterSetOptions", self._writer,
                     ctypes.byref(options))
            call("open", "SandrelWriterOpen", self._writer, _path(path),
                 ctypes.byref(header))
        except BaseException:
            self._destroy()
            raise

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if self._writer is None:
            return False
        if kind is None:
            self.close()
        else:
            try:
                self.close()
            except Exception:
                pass  # the exception that left the block is the one to see
        return False

    def __del__(self):
        self._destroy()

    def _destroy(self):
        writer, self._writer = getattr(self, "_writer", None), None
        if writer:
            self._lib.SandrelWriterDestroy(writer)

    def _handle(self):
        if self._writer is None:
            # The library says the same of a closed writer; this one has
            # released it.
            raise SandrelError("writer", -2147205014, 11, 0,
                               "the writer is closed",
                               "cannot use the writer: the writer is closed")
        return self._writer

    def _add_stream(self, header, format_block, code):
        number = ctypes.c_int32(-1)
        block = bytes(format_block)
        call("add_stream", "SandrelWriterAddStream", self._handle(),
             ctypes.byref(number), ctypes.byref(header), block, len(block))
        self._kinds.append(code)
        return number.value

    def add_video(self, width, height, codec=None, bits=24, rate=None,
                  extra=b""):
        """Declares a video stream; returns its number.

        codec None: uncompressed rows of bits bits a pixel (24: blue, green,
        red), bottom-up for a positive height, each padded to four bytes.
        Otherwise the codec's FOURCC ("MJPG", "H264"); extra is the codec's
        setup data behind the BITMAPINFOHEADER (H.264: its SPS and PPS).
        rate defaults to the writer's."""
        header, bitmap = records.video_stream(
            records.BI_RGB if codec is None else records.fourcc(codec),
            width, height, bits, rate or self._rate)
        if extra:
            bitmap.biSize += len(extra)
        return self._add_stream(header, bytes(bitmap) + bytes(extra),
                                _CHUNK_UNCOMPRESSED if codec is None
                                else _CHUNK_COMPRESSED)

    def add_audio(self, sample_rate=48000, channels=2, bits=None,
                  format="pcm", block_align=None, bytes_per_second=None,
                  extra=b""):
        """Declares an audio stream; returns its number.

        format "pcm" (integer samples of bits bits, 16 unless given; 8-bit
        samples are unsigned), "float" (32-bit floats), or a compressed
        format: "mp3", "ac3" or a wFormatTag number, with block_align and
        bytes_per_second as the codec defines them (MP3: 1 and the bit rate
        / 8). Samples of all channels are interleaved; one block is one
        sample of each."""
        tag = _AUDIO_FORMATS.get(format, format)
        if not isinstance(tag, int):
            raise ValueError(f"unknown audio format {format!r}")
        if bits is None:
            bits = {records.WAVE_FORMAT_PCM: 16,
                    records.WAVE_FORMAT_IEEE_FLOAT: 32}.get(tag, 0)
        if block_align is None:
            block_align = channels * ((bits + 7) // 8)
        if bytes_per_second is None:
            bytes_per_second = sample_rate * block_align
        header, wave = records.audio_stream(tag, sample_rate, channels,
                                            block_align, bytes_per_second,
                                            bits)
        wave.cbSize = len(extra)
        return self._add_stream(header, bytes(wave) + bytes(extra),
                                _CHUNK_AUDIO)

    def write(self, stream, data, key=True):
        """Writes one chunk of a stream: a frame or a block of sound, as
        bytes or anything with the buffer protocol (NumPy arrays, which are
        not copied when contiguous). key: the chunk decodes on its own (every
        uncompressed frame and all PCM do; for compressed video, the
        encoder's key frames). An empty video chunk records a dropped frame:
        readers show the previous one again."""
        if not 0 <= stream < len(self._kinds):
            code = _CHUNK_COMPRESSED
        else:
            code = self._kinds[stream]
        pointer, size = _buffer(data)
        call("write", "SandrelWriterWrite", self._handle(), stream,
             pointer if size else None, size, code,
             records.AVIIF_KEYFRAME if key else 0)

    def add_marker(self, time, chapter=None, comment=None, href=None,
                   target=None, duration=0):
        """Adds a timed text marker; time and duration are in the host's
        own unit (milliseconds, say) and stored as they are."""
        call("add_marker", "SandrelWriterAddMarker", self._handle(), time,
             duration, _marker_text(chapter), _marker_text(comment),
             _marker_text(href), _marker_text(target))

    def status(self):
        """What the writer has done so far."""
        raw = records.SandrelStatus()
        raw.structSize = ctypes.sizeof(raw)
        call("status", "SandrelWriterStatus", self._handle(),
             ctypes.byref(raw))
        return Status(_STATES[raw.state] if raw.state < 3 else str(raw.state),
                      raw.streams, raw.bytesWritten, raw.segment,
                      raw.segmentsAllowed, raw.segmentLimit,
                      raw.segmentBytesLeft, tuple(raw.chunks[:raw.streams]),
                      tuple(raw.lengths[:raw.streams]), raw.bytesLeft,
                      raw.bytesSubmitted, _LIMITS.get(raw.limit, str(raw.limit)),
                      raw.markersKept, raw.markersRefused, raw.markerRoomLeft)

    def close(self, frames=None, samples=None):
        """Finishes the file and releases the writer. The counts default to
        the lengths the writer counted: the frames of stream 0 and the
        length of stream 1 (of stream 0 when it is audio)."""
        handle = self._handle()
        if frames is None or samples is None:
            lengths = self.status().lengths
            audio_first = bool(self._kinds) and self._kinds[0] == _CHUNK_AUDIO
            counted = ((0, lengths[0]) if audio_first else
                       (lengths[0] if lengths else 0,
                        lengths[1] if len(lengths) > 1 else 0))
            frames = counted[0] if frames is None else frames
            samples = counted[1] if samples is None else samples
        try:
            call("close", "SandrelWriterClose", handle, frames, samples)
        finally:
            self._destroy()
