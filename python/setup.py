"""The Python package of the Sandrel AVI writer: pure Python over the
library's C interface (ctypes), standard library only.

    python3 -m pip install ./python          (in a virtual environment)

It builds offline with the setuptools the system provides; the library
itself (libsandrel.so.1, sandrel.dll) is installed on its own: see the
package's documentation for where it is looked for."""
from setuptools import setup

setup(
    name="sandrel",
    version="1.0.0",
    description="Writes AVI and OpenDML files through the Sandrel library",
    license="MIT",
    packages=["sandrel"],
    python_requires=">=3.8",
)
