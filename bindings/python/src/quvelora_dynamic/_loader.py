"""Finding and loading the library file, the way the `quvelora` command does.

Only the versioned name is looked up by default: `ctypes.util.find_library`
and a bare "libquvelora_dynamic.so" both need the development symlink,
which a runtime-only installation does not have.

On Windows, Python 3.8 and later load a bare DLL name only from the
application's and the system's folders and from those added with
os.add_dll_directory, never from PATH or the current directory. So there the
DLL is looked for beside this package and then in the absolute folders on
PATH, and loaded by its full path with its folder added for the time it is
loaded.
"""

from __future__ import annotations

import ctypes
import os
from typing import Any, Callable, Mapping, Optional, Tuple, Union

from ._library import Library

ENVIRONMENT_VARIABLE = "QUVELORA_DYNAMIC_LIBRARY"
_WINDOWS_NAME = "quvelora_dynamic.dll"


class LibraryNotFoundError(OSError):
    """LibraryNotFoundError: the library could not be loaded from where
    `load` looked, or the file loaded is not quvelora_dynamic."""


def library_file_name() -> str:
    """library_file_name returns the name the system's search looks for."""
    return _WINDOWS_NAME if os.name == "nt" else "libquvelora_dynamic.so.0"


def _windows_search(
    system: Any, package_dir: str, exists: Callable[[str], bool]
) -> Optional[str]:
    """_windows_search returns the full path of the first quvelora_dynamic.dll
    in `package_dir` or an absolute folder on PATH, or None. Relative PATH
    entries are skipped: they would make the current directory count."""
    path_variable = system.environ.get("PATH", "")
    folders = [package_dir] + [f for f in path_variable.split(";") if f and system.path.isabs(f)]
    for folder in folders:
        candidate = system.path.join(folder, _WINDOWS_NAME)
        if exists(candidate):
            return str(candidate)
    return None


def _target(
    path: Union[str, "os.PathLike[str]", None], system: Any, exists: Callable[[str], bool]
) -> Tuple[str, str]:
    """_target returns (the file to load, where its name came from)."""
    if path is not None:
        return os.fspath(path), "the path given"
    environ: Mapping[str, str] = system.environ
    if environ.get(ENVIRONMENT_VARIABLE):
        return environ[ENVIRONMENT_VARIABLE], ENVIRONMENT_VARIABLE
    if system.name == "nt":
        package_dir = os.path.dirname(os.path.abspath(__file__))
        found = _windows_search(system, package_dir, exists)
        if found is not None:
            return found, "beside the package or on PATH"
        return _WINDOWS_NAME, "the system's DLL search"
    return "libquvelora_dynamic.so.0", "the system's library search"


def _open(target: str, system: Any, loader: Callable[[str], Any]) -> Tuple[Any, Any]:
    """_open loads `target` and returns (the library, what must stay alive
    with it). On Windows a name with a folder is loaded by its full path
    with that folder added to the DLL search, so that DLLs beside it are
    found too."""
    if system.name != "nt" or not system.path.dirname(target):
        return loader(target), None
    full = system.path.abspath(target)
    add = getattr(system, "add_dll_directory", None)  # Python 3.8 and later
    keep = add(system.path.dirname(full)) if add is not None else None
    try:
        return loader(full), keep
    except BaseException:
        if keep is not None:
            keep.close()
        raise


def load(path: Union[str, "os.PathLike[str]", None] = None) -> Library:
    """load opens the library and returns a Library.

    It loads `path` when given, else the file named by the environment
    variable QUVELORA_DYNAMIC_LIBRARY when set and not empty, else the
    versioned library name through the system's search (on Windows,
    quvelora_dynamic.dll beside this package or in an absolute folder on
    PATH, by its full path). A path that was given is never replaced by
    another library: when it cannot be loaded, LibraryNotFoundError says
    why."""
    target, source = _target(path, os, os.path.isfile)
    try:
        dll, keep = _open(target, os, ctypes.CDLL)
    except OSError as e:
        raise LibraryNotFoundError("cannot load %s (from %s): %s" % (target, source, e)) from None
    try:
        return Library._make(dll, target, keep)
    except AttributeError as e:
        raise LibraryNotFoundError("%s is not quvelora_dynamic: %s" % (target, e)) from None


