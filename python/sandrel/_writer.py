"""Writer: one AVI file written through the library's C interface."""
import ctypes
import locale
import math
import numbers
import os
import sys
import warnings
from fractions import Fraction
from typing import Any, NamedTuple, Optional, Tuple, Union

from . import _records as records
from ._errors import AVIERR_BADPARAM, AVIERR_MEMORY, OPERATIONS, SandrelError
from ._library import call, error, library

#: A frame rate: frames a second (25, 29.97), a Fraction, or (rate, scale).
Rate = Union[int, float, Fraction, Tuple[int, int]]
#: A file's path: str, bytes or os.PathLike.
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: A chunk's bytes: bytes or any object with the buffer protocol.
Buffer = Any
#: A FOURCC: four characters ("MJPG") or its number.
FourCC = Union[str, bytes, int]
#: A marker text: str (encoded in the locale's code set) or bytes.
Text = Union[str, bytes]

# The buffer formats of integer samples by their bits (8-bit PCM is
# unsigned, the others signed).
_INTEGER_TYPECODES = {8: "B", 16: "h", 24: "", 32: "il"}  # "l": Windows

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
    try:
        path = os.fspath(path)
    except TypeError:
        raise _refusal("open", "cannot create the file", "the path is a "
                       f"str, bytes or os.PathLike, not "
                       f"{type(path).__name__}") from None
    return path if isinstance(path, bytes) else path.encode(
        "utf-8", "surrogateescape")


def _refusal(call, attempt, reason):
    """SandrelError for a value the package refuses before the library sees
    it, as the library refuses a bad argument (AVIERR_BADPARAM)."""
    return SandrelError(call, AVIERR_BADPARAM, OPERATIONS.index("BAD_ARGUMENT"),
                        0, reason, f"{attempt}: {reason}")


def _whole(value, call, attempt, what, low=0, high=0xFFFFFFFF):
    """value as an int between low and high; a float is taken when whole."""
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    if (isinstance(value, bool) or not isinstance(value, numbers.Integral)
            or not low <= value <= high):
        raise _refusal(call, attempt, f"{what} must be a whole number from "
                       f"{low} to {high}, not {value!r}")
    return int(value)


def _frame_rate(rate, call="open", attempt="cannot open the file"):
    """The rate as the fraction (rate, scale) the headers hold: from a
    number (30, 29.97), a Fraction or a pair (30000, 1001)."""
    try:
        if isinstance(rate, (tuple, list)) and len(rate) == 2:
            number = Fraction(_whole(rate[0], call, attempt, "the rate"),
                              _whole(rate[1], call, attempt, "the scale", 1))
        elif isinstance(rate, bool):
            raise TypeError
        elif isinstance(rate, (numbers.Rational, int)):
            number = Fraction(rate)
        elif isinstance(rate, numbers.Real) and math.isfinite(rate):
            number = Fraction(repr(float(rate)))  # 29.97 is 2997/100
        else:
            raise TypeError
    except (TypeError, ValueError, ZeroDivisionError):
        raise _refusal(call, attempt, "the rate is a number of frames a "
                       "second, a Fraction or a pair (rate, scale), not "
                       f"{rate!r}") from None
    if number.numerator > 0xFFFFFFFF or number.denominator > 0xFFFFFFFF:
        number = number.limit_denominator(1000000)
    if number <= 0 or number.numerator > 0xFFFFFFFF:
        raise _refusal(call, attempt, "the rate must be above 0 and below "
                       f"2^32 frames a second, not {rate!r}")
    return number.numerator, number.denominator


class _Stream:
    """What the package knows of a declared stream to check its chunks."""

    def __init__(self, code, kind, shape=None, typecodes=None, what=""):
        self.code = code            # the chunk code of its chunks
        self.kind = kind            # "video", "audio" or "other"
        self.shape = shape          # video: (rows, columns, bytes a pixel)
        self.row_bytes = 0          # video: a row in the file, padded
        self.typecodes = typecodes  # audio: the buffer formats of a sample
        self.channels = 0
        self.sample_bytes = 0       # audio: bytes of one sample
        self.what = what            # the samples in words, for refusals


def _view(data, call, attempt):
    try:
        return memoryview(data)
    except TypeError:
        raise _refusal(call, attempt, "the data must be bytes or an object "
                       "with the buffer protocol (bytearray, memoryview, "
                       "array, a NumPy array), not "
                       f"{type(data).__name__}") from None


def _shape_text(view):
    return "x".join(str(n) for n in view.shape) + f" of {view.format!r}"


def _chunk(stream, data, call="write", attempt="cannot write the chunk"):
    """A pointer to the chunk's bytes and their count, without a copy where
    the object lets it (bytes, bytearray, memoryview, array, NumPy arrays).
    A typed array is checked against the stream: an uncompressed frame as
    rows x columns x bytes a pixel of unsigned bytes, in camera order (row 0
    on top), audio as samples of the stream's type, one column a channel."""
    if isinstance(data, bytes):
        return data, len(data)
    view = _view(data, call, attempt)
    raw = view.ndim <= 1 and view.format in ("B", "b", "c")
    if stream is not None and not raw and len(view) != 0:
        if stream.kind == "video" and stream.shape:
            rows, columns, pixel = stream.shape
            if view.format != "B" or view.shape not in (
                    (rows, columns, pixel), (rows, columns * pixel)):
                raise _refusal(call, attempt, f"the stream takes frames of "
                               f"{rows}x{columns}x{pixel} unsigned bytes "
                               "(rows, columns, blue green red), and the "
                               f"array is {_shape_text(view)}")
            if stream.row_bytes != columns * pixel:
                # Rows of the file are padded to four bytes.
                pad = bytes(stream.row_bytes - columns * pixel)
                data = view.tobytes()
                width = columns * pixel
                data = b"".join(data[r * width:(r + 1) * width] + pad
                                for r in range(rows))
                return data, len(data)
        elif stream.kind == "audio" and stream.typecodes:
            channels_ok = view.ndim == 1 or (
                view.ndim == 2 and view.shape[1] == stream.channels)
            if (view.format not in stream.typecodes or not channels_ok or
                    view.itemsize != stream.sample_bytes):
                raise _refusal(call, attempt, f"the stream takes "
                               f"{stream.what} samples, one column a channel "
                               f"({stream.channels}), and the array is "
                               f"{_shape_text(view)}")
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
    creates (or truncates) the file. rate is the video frame rate: a number
    (25, 29.97), a Fraction, or the pair (rate, scale): (30000, 1001) for
    NTSC's 29.97. expected_frames (the frames the recording may reach)
    decides how many OpenDML segments of up to 2 GB the file may have; None
    asks for 24 hours at the rate. interleaved groups each segment's chunks
    in a 'rec ' list. The next three are the writer's options
    (SandrelOptions.h): the most memory a write-behind queue may hold (0:
    synchronous writes), how soon written data is synced (milliseconds, 0:
    never), and whether a full queue refuses a chunk instead of waiting.
    marker_room_bytes is the room kept for markers added after the first
    write (0: the library's default, one marker a second over
    expected_frames, at most 4 MiB).

    Used as a context manager, leaving the block closes the file (also on
    an exception, keeping every chunk written), with the lengths the writer
    counted; a writer neither closed nor left so warns (ResourceWarning)
    when it goes, and leaves its file unfinished. Every failure raises
    SandrelError."""

    def __init__(self, path: PathLike, rate: Rate = (25, 1),
                 expected_frames: Optional[int] = None,
                 interleaved: bool = False, write_behind_bytes: int = 0,
                 sync_ms: int = 0, refuse_when_queue_full: bool = False,
                 marker_room_bytes: int = 0) -> None:
        self._writer = None
        self._path = path
        self._rate = _frame_rate(rate)
        attempt = "cannot open the file"
        if expected_frames is None:
            expected_frames = min(0xFFFFFFFF, 86400 * self._rate[0] //
                                  self._rate[1])
        expected_frames = _whole(expected_frames, "open", attempt,
                                 "expected_frames")
        write_behind_bytes = _whole(write_behind_bytes, "open", attempt,
                                    "write_behind_bytes", 0, 2 ** 64 - 1)
        sync_ms = _whole(sync_ms, "open", attempt, "sync_ms")
        marker_room_bytes = _whole(marker_room_bytes, "open", attempt,
                                   "marker_room_bytes")
        encoded = _path(path)
        self._lib = library()
        self._writer = self._lib.SandrelWriterCreate()
        if not self._writer:
            raise error("open", AVIERR_MEMORY)
        self._streams = []  # per stream: a _Stream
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
            call("open", "SandrelWriterOpen", self._writer, encoded,
                 ctypes.byref(header))
        except BaseException:
            self._destroy()
            raise

    def __enter__(self) -> "Writer":
        return self

    def __exit__(self, kind, value, traceback) -> bool:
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
        if getattr(self, "_writer", None):
            warnings.warn(f"sandrel.Writer for {self._path!r} was neither "
                          "closed nor left as a context manager; its file "
                          "stays unfinished (sandrel.repair finishes it)",
                          ResourceWarning, source=self)
        self._destroy()

    def _destroy(self):
        writer, self._writer = getattr(self, "_writer", None), None
        if writer:
            self._lib.SandrelWriterDestroy(writer)

    def _handle(self):
        if self._writer is None:
            # The library says the same of a closed writer; this one has
            # released it.
            raise SandrelError("writer", AVIERR_BADPARAM,
                               OPERATIONS.index("BAD_CALL"), 0,
                               "the writer is closed",
                               "cannot use the writer: the writer is closed")
        return self._writer

    def _add_stream(self, header, format_block, stream):
        number = ctypes.c_int32(-1)
        block = bytes(format_block)
        call("add_stream", "SandrelWriterAddStream", self._handle(),
             ctypes.byref(number), ctypes.byref(header), block, len(block))
        self._streams.append(stream)
        return number.value

    def add_video(self, width: int, height: int, codec: Optional[FourCC] = None,
                  bits: int = 24, rate: Optional[Rate] = None,
                  extra: bytes = b"", bottom_up: bool = False) -> int:
        """Declares a video stream; returns its number.

        codec None: uncompressed frames of bits bits a pixel (24: blue,
        green, red; 32: and a fourth byte), rows in camera order, row 0 the
        picture's top (the stream says so with a negative biHeight, which
        readers honour), as a NumPy array of height x width x 3 takes them;
        bottom_up=True for rows bottom first instead. Rows in the file are
        padded to four bytes; an array's rows are padded for it.
        Otherwise the codec's FOURCC ("MJPG", "H264"); extra is the codec's
        setup data behind the BITMAPINFOHEADER (H.264: its SPS and PPS).
        rate defaults to the writer's."""
        attempt = "cannot add the stream"
        width = _whole(width, "add_stream", attempt, "the width", 1,
                       0x7FFFFFFF)
        height = _whole(height, "add_stream", attempt, "the height", 1,
                        0x7FFFFFFF)
        if codec is None and bits not in (16, 24, 32):
            raise _refusal("add_stream", attempt, "uncompressed video has "
                           f"16, 24 or 32 bits a pixel, not {bits!r}")
        bits = _whole(bits, "add_stream", attempt, "bits", 1, 0xFFFF)
        stream_rate = (self._rate if rate is None else
                       _frame_rate(rate, "add_stream", attempt))
        try:
            code = records.BI_RGB if codec is None else records.fourcc(codec)
        except (TypeError, ValueError) as problem:
            raise _refusal("add_stream", attempt, str(problem)) from None
        top_down = codec is None and not bottom_up
        header, bitmap = records.video_stream(
            code, width, -height if top_down else height, bits, stream_rate)
        if extra:
            bitmap.biSize += len(extra)
        stream = _Stream(_CHUNK_UNCOMPRESSED if codec is None
                         else _CHUNK_COMPRESSED, "video")
        if codec is None:
            stream.shape = (height, width, bits // 8)
            stream.row_bytes = records.row_bytes(width, bits)
        return self._add_stream(header, bytes(bitmap) + bytes(extra), stream)

    def add_audio(self, sample_rate: int = 48000, channels: int = 2,
                  bits: Optional[int] = None, format: Union[str, int] = "pcm",
                  block_align: Optional[int] = None,
                  bytes_per_second: Optional[int] = None,
                  extra: bytes = b"") -> int:
        """Declares an audio stream; returns its number.

        format "pcm" (integer samples of 8, 16, 24 or 32 bits, 16 unless
        given; 8-bit samples are unsigned), "float" (32-bit floats), or a
        compressed format: "mp3", "ac3" or a wFormatTag number, with
        block_align and bytes_per_second as the codec defines them (MP3: 1
        and the bit rate / 8). Samples of all channels are interleaved; one
        block is one sample of each. A NumPy array of samples must have the
        stream's sample type, one column a channel."""
        attempt = "cannot add the stream"
        tag = _AUDIO_FORMATS.get(format, format)
        if isinstance(tag, bool) or not isinstance(tag, int):
            raise _refusal("add_stream", attempt,
                           f"unknown audio format {format!r}")
        sample_rate = _whole(sample_rate, "add_stream", attempt,
                             "the sample rate", 1)
        channels = _whole(channels, "add_stream", attempt, "channels", 1,
                          0xFFFF)
        if bits is None:
            bits = {records.WAVE_FORMAT_PCM: 16,
                    records.WAVE_FORMAT_IEEE_FLOAT: 32}.get(tag, 0)
        allowed = {records.WAVE_FORMAT_PCM: (8, 16, 24, 32),
                   records.WAVE_FORMAT_IEEE_FLOAT: (32, 64)}.get(tag)
        if allowed is not None and bits not in allowed:
            raise _refusal("add_stream", attempt, f"{format} samples have "
                           f"{', '.join(map(str, allowed))} bits, not "
                           f"{bits!r}")
        bits = _whole(bits, "add_stream", attempt, "bits", 0, 0xFFFF)
        if block_align is None:
            block_align = channels * ((bits + 7) // 8)
        block_align = _whole(block_align, "add_stream", attempt,
                             "block_align", 1, 0xFFFF)
        if bytes_per_second is None:
            bytes_per_second = sample_rate * block_align
        bytes_per_second = _whole(bytes_per_second, "add_stream", attempt,
                                  "bytes_per_second", 1)
        header, wave = records.audio_stream(tag, sample_rate, channels,
                                            block_align, bytes_per_second,
                                            bits)
        wave.cbSize = len(extra)
        stream = _Stream(_CHUNK_AUDIO, "audio")
        stream.channels = channels
        stream.sample_bytes = bits // 8
        if tag == records.WAVE_FORMAT_PCM:
            stream.typecodes = _INTEGER_TYPECODES[bits]
            stream.what = (f"{bits}-bit unsigned" if bits == 8
                           else f"{bits}-bit integer")
        elif tag == records.WAVE_FORMAT_IEEE_FLOAT:
            stream.typecodes = "f" if bits == 32 else "d"
            stream.what = f"{bits}-bit float"
        return self._add_stream(header, bytes(wave) + bytes(extra), stream)

    def write(self, stream: int, data: Buffer, key: bool = True) -> None:
        """Writes one chunk of a stream: a frame or a block of sound, as
        bytes or anything with the buffer protocol (NumPy arrays, which are
        not copied when contiguous). key: the chunk decodes on its own (every
        uncompressed frame and all PCM do; for compressed video, the
        encoder's key frames). An empty video chunk records a dropped frame:
        readers show the previous one again. An uncompressed frame must be
        exactly one frame, and PCM whole blocks: the library refuses other
        sizes."""
        if isinstance(stream, bool) or not isinstance(stream, numbers.Integral):
            raise _refusal("write", "cannot write the chunk", "the stream is "
                           f"a number from add_video or add_audio, not "
                           f"{stream!r}")
        known = 0 <= stream < len(self._streams)
        declared = self._streams[stream] if known else None
        pointer, size = _chunk(declared, data)
        call("write", "SandrelWriterWrite", self._handle(), stream,
             pointer if size else None, size,
             declared.code if known else _CHUNK_COMPRESSED,
             records.AVIIF_KEYFRAME if key else 0)

    def add_marker(self, time: int, chapter: Optional[Text] = None,
                   comment: Optional[Text] = None, href: Optional[Text] = None,
                   target: Optional[Text] = None, duration: int = 0) -> None:
        """Adds a timed text marker; time and duration are whole numbers in
        the host's own unit (milliseconds, say), 0 or more, stored as they
        are."""
        attempt = "cannot keep the marker"
        time = _whole(time, "add_marker", attempt, "the time", 0, 2 ** 63 - 1)
        duration = _whole(duration, "add_marker", attempt, "the duration", 0,
                          2 ** 63 - 1)
        texts = []
        for name, text in (("chapter", chapter), ("comment", comment),
                           ("href", href), ("target", target)):
            if text is not None and not isinstance(text, (str, bytes)):
                raise _refusal("add_marker", attempt, f"the {name} is a "
                               f"str or bytes, not {type(text).__name__}")
            try:
                texts.append(_marker_text(text))
            except UnicodeError as problem:
                raise _refusal("add_marker", attempt, f"the {name} cannot "
                               f"be written in the locale's code set: "
                               f"{problem}") from None
        call("add_marker", "SandrelWriterAddMarker", self._handle(), time,
             duration, *texts)

    def status(self) -> Status:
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

    def close(self, frames: Optional[int] = None,
              samples: Optional[int] = None) -> None:
        """Finishes the file and releases the writer. The counts default to
        the lengths the writer counted: the frames of stream 0 and the
        length of stream 1 (of stream 0 when it is audio). A recording
        without a chunk is finished as a file of its streams without
        frames."""
        handle = self._handle()
        attempt = "cannot finish the file"
        if frames is not None:
            frames = _whole(frames, "close", attempt, "frames")
        if samples is not None:
            samples = _whole(samples, "close", attempt, "samples")
        if frames is None or samples is None:
            lengths = self.status().lengths
            audio_first = (bool(self._streams) and
                           self._streams[0].kind == "audio")
            counted = ((0, lengths[0]) if audio_first else
                       (lengths[0] if lengths else 0,
                        lengths[1] if len(lengths) > 1 else 0))
            frames = counted[0] if frames is None else frames
            samples = counted[1] if samples is None else samples
        try:
            call("close", "SandrelWriterClose", handle, frames, samples)
        finally:
            self._destroy()
