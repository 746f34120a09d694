"""The one exception of the package: a failed call of the library, with
what the library's error record says about it."""

AVIERR_MEMORY = -2147205017
AVIERR_BADPARAM = -2147205014

CODES = {
    -2147205017: "AVIERR_MEMORY",    # 0x80044067
    -2147205014: "AVIERR_BADPARAM",  # 0x8004406A
    -2147205011: "AVIERR_FILEREAD",  # 0x8004406D
    -2147205010: "AVIERR_FILEWRITE", # 0x8004406E
    -2147205009: "AVIERR_FILEOPEN",  # 0x8004406F
}

OPERATIONS = ("NONE", "CREATE", "WRITE", "SEEK", "CLOSE", "VOLUME_QUERY",
              "ALLOCATION", "HEADER_FULL", "SEGMENT_LIMIT", "CHUNK_TOO_LARGE",
              "INDEX_FULL", "BAD_CALL", "BAD_ARGUMENT", "FILE_LIMIT",
              "TRUNCATE", "RESERVE", "SYNC", "QUEUE_FULL")


class SandrelError(Exception):
    """A call of the library failed.

    code          the result code (AVIERR_*, a negative 32-bit number)
    code_name     its name: "AVIERR_FILEWRITE"
    operation     what failed: "CREATE", "WRITE", "HEADER_FULL", ... (the
                  SANDREL_OP_ names without the prefix)
    system_error  the system's error number (errno; GetLastError on
                  Windows), 0 when the library refused by itself
    reason        the cause in words: "No space left on device"
    message       the whole failure: "cannot write 230400 bytes at offset
                  929632: No space left on device"
    call          the call of the package that failed: "write"
    """

    def __init__(self, call, code, operation=0, system_error=0, reason="",
                 message=""):
        self.call = call
        self.code = code
        self.code_name = CODES.get(code, f"0x{code & 0xFFFFFFFF:08X}")
        self.operation = (OPERATIONS[operation]
                          if 0 <= operation < len(OPERATIONS)
                          else str(operation))
        self.system_error = system_error
        self.reason = reason
        self.message = message or reason or self.code_name
        super().__init__(f"{call}: {self.message} ({self.code_name})")
