"""Gives the package the project's one version, from the top-level
CMakeLists.txt, and writes it into the built package as _version.py.
Everything else is in pyproject.toml."""

import runpy
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
ABOUT = runpy.run_path(str(HERE / "src" / "quvelora_dynamic" / "_about.py"))
VERSION = ABOUT["source_tree_version"](HERE)
if VERSION is None:
    raise SystemExit(
        "setup.py: no CMakeLists.txt with project(quvelora_dynamic VERSION ...) above %s; "
        "build the package from bindings/python in the source tree" % HERE
    )


class BuildWithVersion(build_py):
    def run(self):
        super().run()
        target = Path(self.build_lib) / "quvelora_dynamic" / "_version.py"
        target.write_text('"""Written by setup.py."""\n\n__version__ = "%s"\n' % VERSION)


setup(version=VERSION, cmdclass={"build_py": BuildWithVersion})
