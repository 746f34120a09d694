"""The C interface through Python's ctypes, as a host in another language
uses it: a file written through the shared library, its status on the way,
and the error details of a failed call.

    python3 c_interface_test.py LIBRARY DIRECTORY
"""
import ctypes
import os
import struct
import sys


class MainAVIHeader(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in (
        "dwMicroSecPerFrame", "dwMaxBytesPerSec", "dwPaddingGranularity",
        "dwFlags", "dwTotalFrames", "dwInitialFrames", "dwStreams",
        "dwSuggestedBufferSize", "dwWidth", "dwHeight")] + [
            ("dwReserved", ctypes.c_uint32 * 4)]


class AVIStreamHeader(ctypes.Structure):
    _fields_ = [("fccType", ctypes.c_uint32), ("fccHandler", ctypes.c_uint32),
                ("dwFlags", ctypes.c_uint32), ("wPriority", ctypes.c_uint16),
                ("wLanguage", ctypes.c_uint16)] + [
                    (name, ctypes.c_uint32) for name in (
                        "dwInitialFrames", "dwScale", "dwRate", "dwStart",
                        "dwLength", "dwSuggestedBufferSize", "dwQuality",
                        "dwSampleSize")] + [("rcFrame", ctypes.c_int32 * 4)]


class SandrelStatus(ctypes.Structure):
    _fields_ = [("structSize", ctypes.c_uint32),
                ("state", ctypes.c_uint32), ("streams", ctypes.c_uint32),
                ("bytesWritten", ctypes.c_uint64),
                ("segment", ctypes.c_uint32),
                ("segmentsAllowed", ctypes.c_uint32),
                ("segmentLimit", ctypes.c_uint32),
                ("segmentBytesLeft", ctypes.c_uint32),
                ("chunks", ctypes.c_uint32 * 16),
                ("lengths", ctypes.c_uint32 * 16),
                ("bytesQueued", ctypes.c_uint64),
                ("peakBytesQueued", ctypes.c_uint64),
                ("oldestQueuedMicroseconds", ctypes.c_uint64),
                ("bytesLeft", ctypes.c_uint64),
                ("bytesSubmitted", ctypes.c_uint64),
                ("limit", ctypes.c_uint32),
                ("reserved", ctypes.c_uint32),
                ("markersKept", ctypes.c_uint32),
                ("markersRefused", ctypes.c_uint32),
                ("markerRoomLeft", ctypes.c_uint64)]


class SandrelError(ctypes.Structure):
    _fields_ = [("operation", ctypes.c_uint32),
                ("systemError", ctypes.c_int32),
                ("reason", ctypes.c_char * 128),
                ("message", ctypes.c_char * 256)]


AVIERR_FILEOPEN = -0x7FFBBF91  # 0x8004406F as a signed 32-bit value
SANDREL_OP_CREATE = 1
AVIIF_KEYFRAME = 0x10


def fourcc(text):
    return struct.unpack("<I", text.encode("ascii"))[0]


def main(library_path, directory):
    lib = ctypes.CDLL(library_path)
    writer_type = ctypes.c_void_p
    lib.SandrelWriterCreate.restype = writer_type
    lib.SandrelWriterDestroy.argtypes = [writer_type]
    lib.SandrelWriterOpen.argtypes = [writer_type, ctypes.c_char_p,
                                      ctypes.POINTER(MainAVIHeader)]
    lib.SandrelWriterAddStream.argtypes = [
        writer_type, ctypes.POINTER(ctypes.c_int32),
        ctypes.POINTER(AVIStreamHeader), ctypes.c_void_p, ctypes.c_int32]
    lib.SandrelWriterWrite.argtypes = [writer_type, ctypes.c_int32,
                                       ctypes.c_void_p, ctypes.c_uint32,
                                       ctypes.c_uint16, ctypes.c_uint32]
    lib.SandrelWriterAddMarker.argtypes = [writer_type, ctypes.c_int64,
                                           ctypes.c_int64] + [
                                               ctypes.c_char_p] * 4
    lib.SandrelWriterClose.argtypes = [writer_type, ctypes.c_uint32,
                                       ctypes.c_uint32]
    lib.SandrelWriterStatus.argtypes = [writer_type,
                                        ctypes.POINTER(SandrelStatus)]
    lib.SandrelLastError.restype = SandrelError
    lib.SandrelErrorText.restype = ctypes.c_char_p
    lib.SandrelErrorText.argtypes = [ctypes.c_int32]

    header = MainAVIHeader(dwMicroSecPerFrame=40000, dwTotalFrames=2)
    stream = AVIStreamHeader(fccType=fourcc("vids"),
                             fccHandler=fourcc("DIB "), dwScale=1, dwRate=25)
    # BITMAPINFOHEADER of 4 x 2 pixels, 24 bits: bottom-up rows of 12 bytes.
    bitmap = struct.pack("<IiiHHIIiiII", 40, 4, 2, 1, 24, 0, 24, 0, 0, 0, 0)
    frame = bytes(range(24))

    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    writer = lib.SandrelWriterCreate()
    missing = os.path.join(directory, "missing", "py.avi").encode()
    check(lib.SandrelWriterOpen(writer, missing, ctypes.byref(header)) ==
          AVIERR_FILEOPEN, "open in a missing directory fails")
    error = lib.SandrelLastError()
    check(error.operation == SANDREL_OP_CREATE, "the operation is create")
    check(error.systemError != 0, "the system's error is given")
    check(error.message.decode().startswith("cannot create "),
          "the message says what failed: %r" % error.message)
    check(lib.SandrelErrorText(AVIERR_FILEOPEN).startswith(b"AVIERR_FILEOPEN"),
          "the code's text")
    lib.SandrelWriterDestroy(writer)

    path = os.path.join(directory, "\u00dcberblick.avi")
    writer = lib.SandrelWriterCreate()
    check(lib.SandrelWriterOpen(writer, path.encode("utf-8"),
                                ctypes.byref(header)) == 0, "open")
    number = ctypes.c_int32(-1)
    check(lib.SandrelWriterAddStream(writer, ctypes.byref(number),
                                     ctypes.byref(stream), bitmap,
                                     len(bitmap)) == 0, "add stream")
    check(number.value == 0, "stream number 0")
    check(lib.SandrelWriterAddMarker(writer, 0, 40, "Kapitel 1".encode(),
                                     None, None, None) == 0, "add marker")
    for _ in range(2):
        check(lib.SandrelWriterWrite(writer, 0, frame, len(frame),
                                     ord("d") | ord("b") << 8,
                                     AVIIF_KEYFRAME) == 0, "write")
    status = SandrelStatus()
    status.structSize = ctypes.sizeof(status)
    check(lib.SandrelWriterStatus(writer, ctypes.byref(status)) == 0,
          "status")
    check(status.state == 1 and status.streams == 1, "open, one stream")
    check(status.chunks[0] == 2, "two chunks: %d" % status.chunks[0])
    check(status.bytesWritten > 2 * len(frame), "bytes written")
    check(lib.SandrelWriterClose(writer, 2, 0) == 0, "close")
    lib.SandrelWriterDestroy(writer)

    with open(path, "rb") as file:
        data = file.read()
    check(data[0:4] == b"RIFF" and data[8:12] == b"AVI ", "an AVI file")
    check(b"Kapitel 1\0" in data, "the marker's text is in the file")

    for failure in failures:
        print("check failed:", failure, file=sys.stderr)
    if not failures:
        print("the C interface wrote", path, "through ctypes")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
