"""Sandrel for Python: AVI files of any size, with audio and chapters.

    import sandrel
    with sandrel.Writer("out.avi", rate=(30000, 1001), expected_frames=900) as avi:
        video = avi.add_video(640, 480)              # BGR rows, the top first
        audio = avi.add_audio(48000, channels=2, bits=16)
        avi.add_marker(0, "Opening")
        for frame, sound in source:
            avi.write(video, frame)                  # a 480x640x3 array, or bytes
            avi.write(audio, sound)
    # leaving the block closes the file with the lengths the writer counted

Failures raise SandrelError, which carries the result code, the operation
that failed and the system's message. The shared library is looked for next
to this package, then at the path in the environment variable
SANDREL_LIBRARY, then in the prefix the package is installed in, then on
the system's library path.
"""
from ._version import __version__
from ._errors import SandrelError
from ._library import LIBRARY_VARIABLE, library_path
from ._repair import RepairReport, repair
from ._writer import Status, Writer

__all__ = ["LIBRARY_VARIABLE", "RepairReport", "SandrelError", "Status",
           "Writer", "__version__", "library_path", "repair"]
