"""repair(): finishes a recording whose writer never reached its close."""
import ctypes
from typing import NamedTuple, Tuple

from . import _records as records
from ._errors import SandrelError
from ._library import library
from ._writer import _path

STATUSES = ("repaired", "already finished", "not ours", "damaged", "no room",
            "io error", "bad argument")


class RepairReport(NamedTuple):
    status: str                 # one of STATUSES
    text: str                   # the library's description of it
    streams: int
    segments: int
    chunks_kept: Tuple[int, ...]
    bytes_dropped: int
    bytes_needed: int           # with "no room": the bytes to free
    file_size: int


def repair(path, output=None):
    """Repairs the unfinished recording at path (in place, or into a copy at
    output) and returns what was found and done. A finished file, a file of
    another writer, a damaged one and a volume without room are reported,
    not raised; a failed read or write raises SandrelError."""
    lib = library()
    raw = records.SandrelRepairReport()
    lib.SandrelClearError()
    status = lib.SandrelRepairFile(
        _path(path), None if output is None else _path(output),
        ctypes.byref(raw))
    text = (lib.SandrelRepairStatusText(status) or b"").decode("utf-8")
    name = STATUSES[status] if 0 <= status < len(STATUSES) else str(status)
    if name in ("io error", "bad argument"):
        record = lib.SandrelLastError()
        raise SandrelError("repair", status, record.operation,
                           record.systemError,
                           record.reason.decode("utf-8", "replace") or text,
                           f"cannot repair {path}: "
                           + (record.reason.decode("utf-8", "replace")
                              or text))
    return RepairReport(name, text, raw.streams, raw.segments,
                        tuple(raw.chunksKept[:raw.streams]), raw.bytesDropped,
                        raw.bytesNeeded, raw.fileSize)
