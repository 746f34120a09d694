"""The Python package of the Sandrel AVI writer: pure Python over the
library's C interface (ctypes), standard library only.

    python3 -m pip install ./python          (in a virtual environment)

It builds offline with the setuptools the system provides; the library
itself (libsandrel.so.1, sandrel.dll) is installed on its own: see the
package's documentation for where it is looked for."""
import os

from setuptools import setup

_version = {}
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sandrel",
                       "_version.py")) as source:
    exec(source.read(), _version)

setup(
    name="sandrel",
    version=_version["__version__"],
    description="Writes AVI and OpenDML files through the Sandrel library",
    license="MIT",
    packages=["sandrel"],
    package_data={"sandrel": ["py.typed"]},
    python_requires=">=3.8",
)
