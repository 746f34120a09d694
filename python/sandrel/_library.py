"""Finds and loads the Sandrel shared library and declares the functions
of its C interface (sandrel_c.h, SandrelErrors.h, SandrelRepair.h).

The library is looked for, in this order:
  1. next to this package (a copy placed in the package's directory);
  2. at the path in the environment variable SANDREL_LIBRARY;
  3. in the library directory of the prefix the package is installed in
     (pip install --prefix P beside cmake --install --prefix P);
  4. on the system's library path (an installed libsandrel.so.1, or
     sandrel.dll on Windows)."""
import ctypes
import ctypes.util
import os
import sys

from . import _records as records
from ._errors import AVIERR_BADPARAM, OPERATIONS, SandrelError

LIBRARY_VARIABLE = "SANDREL_LIBRARY"

if sys.platform == "win32":
    _NAMES = ("sandrel.dll", "libsandrel.dll")
elif sys.platform == "darwin":
    _NAMES = ("libsandrel.1.dylib", "libsandrel.dylib")
else:
    _NAMES = ("libsandrel.so.1", "libsandrel.so")

_loaded = None


def _prefix_libraries(here):
    """The library directories of the prefix the package is installed in:
    PREFIX/lib/pythonX.Y/site-packages/sandrel (or dist-packages) gives
    PREFIX/lib, PREFIX/lib64 and PREFIX/lib/<multiarch>, where
    cmake --install puts the library of the same prefix."""
    parts = os.path.normpath(here).split(os.sep)
    for at in range(len(parts) - 1, 0, -1):
        if parts[at] in ("site-packages", "dist-packages"):
            prefix = os.sep.join(parts[:at - 2]) or os.sep
            multiarch = getattr(sys.implementation, "_multiarch", "")
            for directory in ("lib", "lib64",
                              os.path.join("lib", multiarch) if multiarch
                              else None):
                if directory:
                    yield os.path.join(prefix, directory)
            return


def _candidates():
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _NAMES:
        path = os.path.join(here, name)
        if os.path.isfile(path):
            yield path, "next to the package"
    configured = os.environ.get(LIBRARY_VARIABLE)
    if configured:
        yield configured, f"from {LIBRARY_VARIABLE}"
    for directory in _prefix_libraries(here):
        for name in _NAMES:
            path = os.path.join(directory, name)
            if os.path.isfile(path):
                yield path, "in the prefix the package is installed in"
    found = ctypes.util.find_library("sandrel")
    for name in ((found,) if found else ()) + _NAMES:
        yield name, "on the system's library path"


def library_path():
    """The library the package uses (loading it if need be)."""
    return _library()._name


def _library():
    global _loaded
    if _loaded is None:
        tried = []
        for path, where in _candidates():
            try:
                library = ctypes.CDLL(path)
            except OSError as error:
                tried.append(f"{path} ({where}): {error}")
                continue
            _declare(library)
            _loaded = library
            break
        else:
            raise OSError(
                "the Sandrel library was not found; put it next to the "
                f"package, name it in {LIBRARY_VARIABLE}, or install it "
                "(cmake --install). Tried:\n  " + "\n  ".join(tried))
    return _loaded


def _declare(lib):
    writer = ctypes.c_void_p
    i32, u32, i64 = ctypes.c_int32, ctypes.c_uint32, ctypes.c_int64
    text = ctypes.c_char_p
    signatures = {
        "SandrelWriterCreate": (writer, []),
        "SandrelWriterDestroy": (None, [writer]),
        "SandrelWriterSetOptions": (i32, [writer, ctypes.POINTER(
            records.SandrelOptions)]),
        "SandrelWriterOpen": (i32, [writer, text,
                                    ctypes.POINTER(records.MainAVIHeader)]),
        "SandrelWriterAddStream": (i32, [writer, ctypes.POINTER(i32),
                                         ctypes.POINTER(
                                             records.AVIStreamHeader),
                                         ctypes.c_void_p, i32]),
        "SandrelWriterWrite": (i32, [writer, i32, ctypes.c_void_p, u32,
                                     ctypes.c_uint16, u32]),
        "SandrelWriterAddMarker": (i32, [writer, i64, i64, text, text, text,
                                         text]),
        "SandrelWriterClose": (i32, [writer, u32, u32]),
        "SandrelWriterStatus": (i32, [writer,
                                      ctypes.POINTER(records.SandrelStatus)]),
        "SandrelLastError": (records.ErrorRecord, []),
        "SandrelClearError": (None, []),
        "SandrelRepairFile": (i32, [text, text, ctypes.POINTER(
            records.SandrelRepairReport)]),
        "SandrelRepairStatusText": (text, [i32]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments


def call(operation, function, *arguments):
    """Calls a function of the library that returns a result code; raises
    SandrelError with the thread's error record when it is not 0."""
    lib = _library()
    lib.SandrelClearError()  # so that the record read is this call's
    try:
        code = getattr(lib, function)(*arguments)
    except (ctypes.ArgumentError, TypeError, OverflowError) as problem:
        # A value ctypes cannot pass: refused as the library refuses one.
        raise SandrelError(operation, AVIERR_BADPARAM,
                           OPERATIONS.index("BAD_ARGUMENT"), 0, str(problem),
                           f"cannot {operation.replace('_', ' ')}: "
                           f"{problem}") from None
    if code != 0:
        raise error(operation, code)
    return code


def error(operation, code):
    """SandrelError for code, with the calling thread's error record."""
    record = _library().SandrelLastError()
    return SandrelError(operation, code, record.operation, record.systemError,
                        record.reason.decode("utf-8", "replace"),
                        record.message.decode("utf-8", "replace"))


def library():
    return _library()
