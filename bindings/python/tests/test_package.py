"""The wheel that pip builds: the project's version, its licence and the
type information."""

import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

PACKAGE = Path(__file__).resolve().parents[1]


def test_the_wheel_names_the_version_and_the_licence(tmp_path):
    # pip builds in the directory it is given, so it gets a copy with the
    # top-level CMakeLists.txt, which holds the version.
    tree = tmp_path / "tree"
    shutil.copytree(PACKAGE, tree / "bindings" / "python", ignore=shutil.ignore_patterns(
        "__pycache__", "build", "*.egg-info", "tests"))
    shutil.copy(PACKAGE.parents[1] / "CMakeLists.txt", tree)
    subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "--no-index", "--no-build-isolation", "--no-deps",
         "--quiet", "--wheel-dir", str(tmp_path / "wheel"), str(tree / "bindings" / "python")],
        check=True, capture_output=True)
    version = os.environ["QUVELORA_TEST_VERSION"]
    (wheel,) = (tmp_path / "wheel").glob("*.whl")
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        info = "quvelora_dynamic-%s.dist-info/" % version
        metadata = archive.read(info + "METADATA").decode().splitlines()
        assert "Version: " + version in metadata
        assert "License: Apache-2.0" in metadata
        assert "Classifier: License :: OSI Approved :: Apache Software License" in metadata
        assert "Apache License" in archive.read(info + "LICENSE").decode()
        assert "quvelora_dynamic/py.typed" in names
        assert archive.read("quvelora_dynamic/_version.py").decode().endswith(
            '__version__ = "%s"\n' % version)
