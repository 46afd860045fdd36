# SPDX-License-Identifier: Apache-2.0
"""Pointers into checked arrays, and buffers the library returns.

A small call's time is mostly the Python around it, so small arrays travel
the cheapest way ctypes knows: an input the library only reads as a copy of
its bytes (a bytes object is passed as a pointer to its data), an output as
a ctypes buffer that the returned array wraps. Larger ones pass their
address, which costs the same whatever their size.
"""
import ctypes

import numpy as np

from ._lib import lib

SMALL = 4096  # bytes: up to this size a copy is cheaper than taking an address
_BYTE = ctypes.c_char


def addr(a):
    """The address of a checked array's data (through the buffer protocol:
    a third of the time of a.ctypes.data, which read-only and empty arrays
    still take)."""
    try:
        return ctypes.addressof(_BYTE.from_buffer(a))
    except (TypeError, ValueError, BufferError):
        return a.ctypes.data


def arg_in(a):
    """The argument for a checked array the library only reads."""
    return a.tobytes() if a.nbytes <= SMALL else addr(a)


def arg_out(shape, dtype, nbytes):
    """A new array of shape and dtype (nbytes in all) for the library to
    write, and the argument that points at it."""
    if nbytes <= SMALL:
        buf = (_BYTE * nbytes)()
        return np.ndarray(shape, dtype, buf), buf
    a = np.empty(shape, dtype)
    return a, addr(a)


def ptr(a):
    return ctypes.c_void_p(a.ctypes.data)


def plane_ptr(a, index, plane_elements):
    return ctypes.c_void_p(a.ctypes.data + index * plane_elements * a.itemsize)


def take(p, dtype, shape, allocated=None):
    """Copies a returned buffer into a new NumPy array and releases it at once.

    allocated is the element count the library allocated when it is larger
    than the part copied out (cropImageFrom keeps room for three planes)."""
    if not p:
        raise MemoryError("the library could not allocate its result")
    try:
        dtype = np.dtype(dtype)
        n = int(np.prod(shape, dtype=np.int64))
        if n == 0:
            return np.empty(shape, dtype)
        raw = (ctypes.c_char * (n * dtype.itemsize)).from_address(p)
        return np.frombuffer(raw, dtype, n).reshape(shape).copy()
    finally:
        lib.freeMemory(p)
