# SPDX-License-Identifier: Apache-2.0
"""Pointers into checked arrays, and buffers the library returns."""
import ctypes

import numpy as np

from ._lib import lib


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
