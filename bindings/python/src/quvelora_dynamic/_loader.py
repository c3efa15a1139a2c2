"""Finding and loading the library file, the way the `quvelora` command does.

Only the versioned name is looked up by default: `ctypes.util.find_library`
and a bare "libquvelora_dynamic.so" both need the development symlink,
which a runtime-only installation does not have.
"""

import ctypes
import os

from ._library import Library

ENVIRONMENT_VARIABLE = "QUVELORA_DYNAMIC_LIBRARY"


class LibraryNotFoundError(OSError):
    """The library could not be loaded from where `load` looked."""


def library_file_name():
    """library_file_name returns the name the system's search looks for."""
    return "quvelora_dynamic.dll" if os.name == "nt" else "libquvelora_dynamic.so.0"


def load(path=None):
    """load opens the library and returns a Library.

    It loads `path` when given, else the file named by the environment
    variable QUVELORA_DYNAMIC_LIBRARY when set and not empty, else the
    versioned library name through the system's search. A path that was
    given is never replaced by another library: when it cannot be loaded,
    LibraryNotFoundError says why."""
    if path is not None:
        target, source = os.fspath(path), "the path given"
    elif os.environ.get(ENVIRONMENT_VARIABLE):
        target, source = os.environ[ENVIRONMENT_VARIABLE], ENVIRONMENT_VARIABLE
    else:
        target, source = library_file_name(), "the system's library search"
    try:
        dll = ctypes.CDLL(target)
    except OSError as e:
        raise LibraryNotFoundError("cannot load %s (from %s): %s" % (target, source, e)) from None
    try:
        return Library(dll, target)
    except AttributeError as e:
        raise LibraryNotFoundError("%s is not quvelora_dynamic: %s" % (target, e)) from None
