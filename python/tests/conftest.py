"""Shared helpers of the package's tests: a small reader of the AVI files
the tests write (enough for the header lists and the legacy index)."""
import struct
import sys
import os

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir))


class AviFile:
    """The parts of a one-segment AVI file the tests look at."""

    def __init__(self, path):
        with open(path, "rb") as file:
            self.data = file.read()
        self.form = self.data[8:12]
        self.stream_headers, self.index, self.markers = [], [], []
        self.chunks = []  # (id, bytes) of the 'movi' list, in file order
        self._walk(12, len(self.data))

    def _walk(self, at, end):
        while at + 8 <= end:
            ident, size = struct.unpack_from("<4sI", self.data, at)
            body = at + 8
            if ident == b"LIST":
                kind = self.data[body:body + 4]
                if kind == b"movi":
                    self._movi(body + 4, body + size)
                elif kind == b"mark":
                    self.markers.append(self._marker(body + 4, body + size))
                else:
                    self._walk(body + 4, body + size)
            elif ident == b"strh":
                self.stream_headers.append(struct.unpack_from(
                    "<4s4sIHHIIIIIIII", self.data, body))
            elif ident == b"idx1":
                self.index = [struct.unpack_from("<4sIII", self.data, p)
                              for p in range(body, body + size, 16)]
            at = body + size + (size & 1)

    def _movi(self, at, end):
        while at + 8 <= end:
            ident, size = struct.unpack_from("<4sI", self.data, at)
            if ident == b"LIST":
                self._movi(at + 12, at + 8 + size)
            else:
                self.chunks.append((ident, self.data[at + 8:at + 8 + size]))
            at += 8 + size + (size & 1)

    def _marker(self, at, end):
        fields = {}
        while at + 8 <= end:
            ident, size = struct.unpack_from("<4sI", self.data, at)
            fields[ident.decode()] = self.data[at + 8:at + 8 + size]
            at += 8 + size + (size & 1)
        return fields

    def length(self, stream):
        return self.stream_headers[stream][9]  # dwLength


@pytest.fixture
def read_avi():
    return AviFile
