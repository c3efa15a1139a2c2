"""The package's version: the project version in the top-level
CMakeLists.txt, the one place that holds it.

A built package carries it in the `_version` module that setup.py writes;
run from the source tree, the package reads CMakeLists.txt instead. This
module imports nothing of the package, so that setup.py can run it alone.
"""

from __future__ import annotations

import importlib
import re
from pathlib import Path
from typing import Optional

_PROJECT = re.compile(r"^project\(\s*quvelora_dynamic\s+VERSION\s+([0-9]+(?:\.[0-9]+){0,3})\b", re.M)


def source_tree_version(start: Path) -> Optional[str]:
    """source_tree_version returns the VERSION of project(quvelora_dynamic)
    in the first CMakeLists.txt above `start` that declares it, or None."""
    for folder in [start, *start.parents]:
        cmake_lists = folder / "CMakeLists.txt"
        if cmake_lists.is_file():
            found = _PROJECT.search(cmake_lists.read_text(encoding="utf-8"))
            if found:
                return found.group(1)
    return None


def package_version() -> str:
    """package_version returns the built package's version, else the source
    tree's, else "0+unknown"."""
    try:
        built = importlib.import_module("quvelora_dynamic._version")
        return str(built.__version__)
    except ImportError:
        pass
    return source_tree_version(Path(__file__).resolve().parent) or "0+unknown"
