"""Turning Python buffers into pointers and lengths the C functions accept.

Read-only input may be any contiguous buffer; output must be writable, so an
immutable object such as `bytes` is refused rather than changed in place.
"""

import ctypes

from ._native import INT32_MAX


def check_length(n, what):
    """check_length raises OverflowError when `n` bytes of `what` do not fit
    in the library's int32_t lengths (ctypes would silently keep only the
    low 32 bits)."""
    if n > INT32_MAX:
        raise OverflowError(
            "%s is %d bytes; the library takes at most %d bytes per call" % (what, n, INT32_MAX)
        )


def _view(obj, what):
    if isinstance(obj, str):
        raise TypeError("%s must be bytes-like, not str" % what)
    try:
        view = memoryview(obj)
    except TypeError:
        raise TypeError("%s must be bytes-like, not %s" % (what, type(obj).__name__)) from None
    if not view.c_contiguous:
        raise ValueError("%s must be a contiguous buffer" % what)
    return view


def checked_length(obj, what):
    """checked_length returns the size in bytes of the buffer `obj` after
    check_length."""
    n = _view(obj, what).nbytes
    check_length(n, what)
    return n


def readable(obj, what):
    """readable returns (argument, length) for a buffer the call only reads.

    The argument is `obj` itself for `bytes`, a ctypes array over the buffer
    when it is writable, and a copy only for other read-only buffers. The
    length is checked against the 32-bit limit before anything is copied."""
    view = _view(obj, what)
    n = view.nbytes
    check_length(n, what)
    if isinstance(obj, bytes):
        return obj, n
    if n == 0:
        # An empty buffer may have no address; the library wants one anyway.
        return b"", 0
    if view.readonly:
        return view.tobytes(), n
    return (ctypes.c_ubyte * n).from_buffer(view), n


def writable(obj, what):
    """writable returns (argument, capacity) for a buffer the call writes.

    The capacity is the buffer's size capped at the largest int32_t: a
    larger buffer is simply more room than any call can use."""
    view = _view(obj, what)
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


def overlap_apart(src, n, dst, capacity):
    """overlap_apart tells whether the `n` bytes at `src` and the `capacity`
    bytes at `dst` share memory without starting at the same byte, which the
    library supports only for identical pointers."""
    if not isinstance(src, ctypes.Array) or not isinstance(dst, ctypes.Array):
        return False  # `bytes` and copies never share a writable buffer
    a, b = ctypes.addressof(src), ctypes.addressof(dst)
    return a != b and a < b + capacity and b < a + n


def wipe(buf):
    """wipe overwrites the bytearray `buf` with zero bytes."""
    buf[:] = bytes(len(buf))
