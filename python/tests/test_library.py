"""Where the package finds the library: next to the package, then the
environment variable, then the system's library path."""
import os
import shutil
import subprocess
import sys

import pytest

import sandrel

PACKAGE = os.path.dirname(sandrel.__file__)
WHERE = "import sandrel; print(sandrel.library_path())"


def run(code, env_library, python_path):
    env = dict(os.environ, PYTHONPATH=python_path)
    env.pop("SANDREL_LIBRARY", None)
    env.pop("LD_LIBRARY_PATH", None)
    if env_library is not None:
        env["SANDREL_LIBRARY"] = env_library
    return subprocess.run([sys.executable, "-c", code], env=env,
                          capture_output=True, text=True, check=False)


@pytest.fixture
def library():
    return os.environ["SANDREL_LIBRARY"]


@pytest.fixture
def copied_package(tmp_path):
    shutil.copytree(PACKAGE, tmp_path / "sandrel",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    return tmp_path


def test_the_environment_variable_names_the_library(library, copied_package):
    found = run(WHERE, library, str(copied_package))
    assert found.returncode == 0, found.stderr
    assert found.stdout.strip() == library


def test_a_library_next_to_the_package_comes_first(library, copied_package):
    beside = copied_package / "sandrel" / os.path.basename(
        sandrel._library._NAMES[0])
    shutil.copy(library, beside)
    found = run(WHERE, "/nonexistent/libsandrel.so.1", str(copied_package))
    assert found.returncode == 0, found.stderr
    assert found.stdout.strip() == str(beside)


def test_without_a_library_the_error_says_where_it_looked(copied_package):
    missing = "/nonexistent/libsandrel.so.1"
    failed = run("import sandrel; sandrel.Writer('x.avi')", missing,
                 str(copied_package))
    if failed.returncode == 0:
        pytest.skip("a Sandrel library is installed on the system path")
    assert "the Sandrel library was not found" in failed.stderr
    assert f"{missing} (from SANDREL_LIBRARY)" in failed.stderr
    assert "on the system's library path" in failed.stderr
