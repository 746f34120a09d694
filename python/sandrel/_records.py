"""The C records of the library's interface, as ctypes structures, and the
makers that fill them as the C helpers (sandrel_streams.h) do, field by
field, so that a Python host writes the same bytes as a C or C++ host."""
import ctypes

_u16, _u32, _i32, _u64 = (ctypes.c_uint16, ctypes.c_uint32, ctypes.c_int32,
                          ctypes.c_uint64)

AVIIF_KEYFRAME = 0x10
AVIF_ISINTERLEAVED = 0x100
BI_RGB = 0
WAVE_FORMAT_PCM = 0x0001
WAVE_FORMAT_IEEE_FLOAT = 0x0003


class MainAVIHeader(ctypes.Structure):
    _fields_ = [(name, _u32) for name in (
        "dwMicroSecPerFrame", "dwMaxBytesPerSec", "dwPaddingGranularity",
        "dwFlags", "dwTotalFrames", "dwInitialFrames", "dwStreams",
        "dwSuggestedBufferSize", "dwWidth", "dwHeight")] + [
            ("dwReserved", _u32 * 4)]


class SandrelRect(ctypes.Structure):
    _fields_ = [("left", _i32), ("top", _i32), ("right", _i32),
                ("bottom", _i32)]


class AVIStreamHeader(ctypes.Structure):
    _fields_ = [("fccType", _u32), ("fccHandler", _u32), ("dwFlags", _u32),
                ("wPriority", _u16), ("wLanguage", _u16)] + [
                    (name, _u32) for name in (
                        "dwInitialFrames", "dwScale", "dwRate", "dwStart",
                        "dwLength", "dwSuggestedBufferSize", "dwQuality",
                        "dwSampleSize")] + [("rcFrame", SandrelRect)]


class BITMAPINFOHEADER(ctypes.Structure):
    _fields_ = [("biSize", _u32), ("biWidth", _i32), ("biHeight", _i32),
                ("biPlanes", _u16), ("biBitCount", _u16),
                ("biCompression", _u32), ("biSizeImage", _u32),
                ("biXPelsPerMeter", _i32), ("biYPelsPerMeter", _i32),
                ("biClrUsed", _u32), ("biClrImportant", _u32)]


class WAVEFORMATEX(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("wFormatTag", _u16), ("nChannels", _u16),
                ("nSamplesPerSec", _u32), ("nAvgBytesPerSec", _u32),
                ("nBlockAlign", _u16), ("wBitsPerSample", _u16),
                ("cbSize", _u16)]


class SandrelStatus(ctypes.Structure):
    _fields_ = [("structSize", _u32), ("state", _u32), ("streams", _u32), ("bytesWritten", _u64),
                ("segment", _u32), ("segmentsAllowed", _u32),
                ("segmentLimit", _u32), ("segmentBytesLeft", _u32),
                ("chunks", _u32 * 16), ("lengths", _u32 * 16),
                ("bytesQueued", _u64), ("peakBytesQueued", _u64),
                ("oldestQueuedMicroseconds", _u64),
                ("bytesLeft", _u64), ("bytesSubmitted", _u64),
                ("limit", _u32), ("reserved", _u32),
                ("markersKept", _u32), ("markersRefused", _u32),
                ("markerRoomLeft", _u64)]


class ErrorRecord(ctypes.Structure):
    _fields_ = [("operation", _u32), ("systemError", _i32),
                ("reason", ctypes.c_char * 128),
                ("message", ctypes.c_char * 256)]


class SandrelOptions(ctypes.Structure):
    _fields_ = [("structSize", _u32), ("flags", _u32),
                ("writeBehindBytes", _u64), ("syncMilliseconds", _u32),
                ("reserved", _u32), ("markerRoomBytes", _u32),
                ("lateStreams", _u32), ("writeBehindMilliseconds", _u32),
                ("reserved2", _u32)]


SANDREL_OPTION_REFUSE_WHEN_QUEUE_FULL = 0x1


class SandrelRepairSpan(ctypes.Structure):
    _fields_ = [("offset", _u64), ("bytes", _u64), ("chunksBehind", _u32),
                ("reserved", _u32)]


class SandrelRepairReport(ctypes.Structure):
    _fields_ = [("status", _i32), ("streams", _u32), ("segments", _u32),
                ("chunksKept", _u32 * 16), ("bytesDropped", _u64),
                ("bytesNeeded", _u64), ("fileSize", _u64),
                ("damagedSpanCount", _u32), ("reserved", _u32),
                ("damagedBytes", _u64),
                ("damagedSpans", SandrelRepairSpan * 8)]


for _record, _size in ((MainAVIHeader, 56), (AVIStreamHeader, 64),
                       (BITMAPINFOHEADER, 40), (WAVEFORMATEX, 18)):
    assert ctypes.sizeof(_record) == _size, _record.__name__


def fourcc(code):
    """A FOURCC from four characters ("MJPG") or an int, as it stands."""
    if isinstance(code, int):
        return code
    raw = code.encode("latin-1") if isinstance(code, str) else bytes(code)
    if len(raw) != 4:
        raise ValueError(f"a FOURCC has four characters, not {code!r}")
    return int.from_bytes(raw, "little")


def row_bytes(width, bits):
    """Bytes of one uncompressed row, padded to a multiple of four."""
    return (abs(width) * bits + 31) // 32 * 4


def main_header(expected_frames, rate, flags=0):
    header = MainAVIHeader()
    number, scale = rate
    if number:
        header.dwMicroSecPerFrame = (scale * 1000000 + number // 2) // number
    header.dwFlags = flags
    header.dwTotalFrames = expected_frames
    return header


def video_stream(codec, width, height, bits, rate):
    header, bitmap = AVIStreamHeader(), BITMAPINFOHEADER()
    rows = abs(height)
    bitmap.biSize = ctypes.sizeof(BITMAPINFOHEADER)
    bitmap.biWidth, bitmap.biHeight = width, height
    bitmap.biPlanes, bitmap.biBitCount, bitmap.biCompression = 1, bits, codec
    if codec == BI_RGB:
        bitmap.biSizeImage = row_bytes(width, bits) * rows
    else:
        bitmap.biSizeImage = (abs(width) * rows * bits + 7) // 8
    header.fccType = fourcc("vids")
    header.fccHandler = fourcc("DIB ") if codec == BI_RGB else codec
    header.dwRate, header.dwScale = rate
    header.dwSuggestedBufferSize = bitmap.biSizeImage if codec == BI_RGB else 0
    header.dwQuality = 0xFFFFFFFF
    header.rcFrame.right, header.rcFrame.bottom = width, rows
    return header, bitmap


def audio_stream(tag, sample_rate, channels, block_align, bytes_per_second,
                 bits):
    header, wave = AVIStreamHeader(), WAVEFORMATEX()
    wave.wFormatTag, wave.nChannels = tag, channels
    wave.nSamplesPerSec, wave.nAvgBytesPerSec = sample_rate, bytes_per_second
    wave.nBlockAlign, wave.wBitsPerSample = block_align, bits
    header.fccType = fourcc("auds")
    header.dwScale = header.dwSampleSize = block_align
    header.dwRate = bytes_per_second
    header.dwQuality = 0xFFFFFFFF
    return header, wave
