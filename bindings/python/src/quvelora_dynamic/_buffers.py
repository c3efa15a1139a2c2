"""Turning Python buffers into addresses and lengths the C functions accept.

Read-only input may be any contiguous buffer; output must be writable, so an
immutable object such as `bytes` is refused rather than changed in place.
Every function returns the object that owns the memory with its address:
the caller keeps that object referenced for as long as it uses the address.
"""

from __future__ import annotations

import ctypes
import sys
from typing import TYPE_CHECKING, Tuple, Union

from ._native import INT32_MAX

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer

# Memory that a call reads or writes: bytes or a ctypes array over a buffer.
Owner = Union[bytes, "ctypes.Array[ctypes.c_ubyte]"]

# CPython passes a bytes object's own storage to a c_void_p parameter, so a
# bytes object made here can be filled by the library before anyone else
# sees it; other interpreters may pass a copy, and get a bytearray copied.
_FILL_BYTES_IN_PLACE = sys.implementation.name == "cpython"


def check_length(n: int, what: str) -> None:
    """check_length raises OverflowError when `n` bytes of `what` do not fit
    in the library's int32_t lengths (ctypes would silently keep only the
    low 32 bits)."""
    if n > INT32_MAX:
        raise OverflowError(
            "%s is %d bytes; the library takes at most %d bytes per call" % (what, n, INT32_MAX)
        )


def byte_view(obj: ReadableBuffer, what: str) -> memoryview:
    """byte_view returns a flat memoryview of unsigned bytes over `obj`,
    whatever its item type or shape, so that no operator of the caller's
    type (numpy's broadcasting `+`) ever runs. Raises TypeError naming
    `what` for objects without the buffer protocol (str, None) and
    ValueError for non-contiguous buffers."""
    if isinstance(obj, str):
        raise TypeError("%s must be bytes-like, not str" % what)
    try:
        view = memoryview(obj)
    except TypeError:
        raise TypeError("%s must be bytes-like, not %s" % (what, type(obj).__name__)) from None
    if not view.c_contiguous:
        raise ValueError("%s must be a contiguous buffer" % what)
    return view if view.format == "B" and view.ndim == 1 else view.cast("B")


def address(owner: Owner) -> int:
    """address returns the address of the first byte of `owner`."""
    if isinstance(owner, bytes):
        # c_void_p takes a bytes object as the address of its storage,
        # which typeshed's signature of cast leaves out.
        return ctypes.cast(owner, ctypes.c_void_p).value or 0  # type: ignore[arg-type]
    return ctypes.addressof(owner)


def readable(obj: ReadableBuffer, what: str) -> Tuple[Owner, int]:
    """readable returns (owner, length) for a buffer a call only reads.

    The owner is `obj` itself for `bytes`, a ctypes array over the buffer
    when it is writable, and a copy only for other read-only buffers. The
    length is checked against the 32-bit limit before anything is copied."""
    if type(obj) is bytes:
        check_length(len(obj), what)
        return obj, len(obj)
    view = byte_view(obj, what)
    n = view.nbytes
    check_length(n, what)
    if n == 0:
        # An empty buffer may have no address; the library wants one anyway.
        return b"", 0
    if view.readonly:
        return view.tobytes(), n
    return (ctypes.c_ubyte * n).from_buffer(view), n


def writable(obj: ReadableBuffer, what: str) -> Tuple[Owner, int]:
    """writable returns (owner, capacity) for a buffer a call writes.

    The capacity is the buffer's size capped at the largest int32_t: a
    larger buffer is simply more room than any call can use."""
    view = byte_view(obj, what)
    if view.readonly:
        raise TypeError(
            "%s must be a writable buffer (bytearray, memoryview, numpy array); "
            "%s is read-only" % (what, type(obj).__name__)
        )
    n = view.nbytes
    if n == 0:
        return (ctypes.c_ubyte * 1)(), 0
    capacity = min(n, INT32_MAX)
    return (ctypes.c_ubyte * capacity).from_buffer(view), capacity


def new_output(n: int) -> Tuple[Owner, bool]:
    """new_output returns (owner, is_bytes): `n` zero bytes for a call to
    fill, as a new bytes object when this interpreter lets the library
    write into one (the result is then returned without a copy), else a
    ctypes array. `n` must be at least 2: Python shares the bytes objects of
    length 0 and 1."""
    if _FILL_BYTES_IN_PLACE:
        return bytes(n), True
    return (ctypes.c_ubyte * n)(), False


def overlap_apart(src: Owner, n: int, dst: Owner, capacity: int) -> bool:
    """overlap_apart tells whether the `n` bytes at `src` and the `capacity`
    bytes at `dst` share memory without starting at the same byte, which the
    library supports only for identical pointers."""
    if isinstance(src, bytes) or isinstance(dst, bytes):
        return False  # `bytes` and copies never share a writable buffer
    a, b = ctypes.addressof(src), ctypes.addressof(dst)
    return a != b and a < b + capacity and b < a + n


def wipe(at: int, n: int) -> None:
    """wipe overwrites the `n` bytes at address `at` with zero bytes."""
    if n:
        ctypes.memset(at, 0, n)
