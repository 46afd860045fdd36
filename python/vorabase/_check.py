# SPDX-License-Identifier: Apache-2.0
"""Argument checks made before any call into the library.

The C functions trust their caller: a pointer is read for as many elements as
the sizes say. Every size passed to C here is taken from the array itself, and
these checks make sure the array is what the C side expects (dtype, layout,
alignment, extents within int32 and products below 2^31), so that no Python
input can make the library read or write outside an array.
"""
import math
import numbers
import operator
import struct

import numpy as np

LIMIT = 2 ** 31          # element counts and extents stay below this
_F32 = np.dtype(np.float32)
INT32_MIN = -(2 ** 31)
INT32_MAX = 2 ** 31 - 1


_DTYPES = {t: np.dtype(t) for t in (np.uint8, np.int8, np.int16, np.uint16, np.int32,
                                    np.uint32, np.float32)}


def array(name, a, dtype, ndim=None, writeable=False):
    dt = _DTYPES.get(dtype) or np.dtype(dtype)
    if type(a) is np.ndarray and a.dtype is dt and (a.ndim == ndim or ndim is None or (
            type(ndim) is tuple and a.ndim in ndim)):
        # The common case, in a fraction of the time of the checks below.
        f = a.flags
        # (No extent reaches 2^31 when the element count stays below it.)
        if (f.carray if writeable else f.c_contiguous and f.aligned) and 0 < a.size < LIMIT:
            return a
    return _array(name, a, dt, ndim, writeable)


def _array(name, a, dtype, ndim, writeable):
    if not isinstance(a, np.ndarray):
        raise TypeError(f"{name} must be a NumPy array of {np.dtype(dtype).name}, "
                        f"got {type(a).__name__}")
    if a.dtype != np.dtype(dtype):
        raise TypeError(f"{name} must have dtype {np.dtype(dtype).name}, got {a.dtype}")
    if ndim is not None:
        allowed = (ndim,) if isinstance(ndim, int) else tuple(ndim)
        if a.ndim not in allowed:
            want = " or ".join(str(n) for n in allowed)
            raise ValueError(f"{name} must have {want} dimensions, got shape {a.shape}")
    if writeable:
        # Changed in place: a copy would leave the caller's array as it was.
        if not a.flags.c_contiguous:
            raise ValueError(f"{name} must be C-contiguous: it is changed in place")
        if not a.flags.aligned:
            raise ValueError(f"{name} must be aligned to its element size: it is changed "
                             "in place")
        if not a.flags.writeable:
            raise ValueError(f"{name} must be writeable: it is changed in place")
    elif not (a.flags.c_contiguous and a.flags.aligned):
        a = np.require(a, requirements=("C", "A"))  # views and strided slices: a copy
    for d in a.shape:
        if d >= LIMIT:
            raise ValueError(f"{name} has an extent of 2^31 or more: {a.shape}")
    return a


def integer(name, v, lo=INT32_MIN, hi=INT32_MAX):
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {type(v).__name__}")
    v = operator.index(v)
    if not lo <= v <= hi:
        raise ValueError(f"{name} must lie in [{lo}, {hi}], got {v}")
    return v


def nonzero(name, v):
    v = integer(name, v)
    if v == 0:
        raise ValueError(f"{name} must not be zero")
    return v


def real(name, v):
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Real):
        raise TypeError(f"{name} must be a real number, got {type(v).__name__}")
    return float(v)


def finite(name, v):
    v = real(name, v)
    if not math.isfinite(v):
        raise ValueError(f"{name} must be finite, got {v}")
    return v


def pair(name, v, lo=INT32_MIN, hi=INT32_MAX):
    """An int for both axes, or a (vertical, horizontal) pair."""
    if isinstance(v, (tuple, list)):
        if len(v) != 2:
            raise ValueError(f"{name} must be an integer or a (vertical, horizontal) pair, "
                             f"got {len(v)} values")
        return integer(name, v[0], lo, hi), integer(name, v[1], lo, hi)
    v = integer(name, v, lo, hi)
    return v, v


def below_limit(name, *factors):
    n = 1
    for f in factors:
        n *= f
    if n >= LIMIT:
        raise ValueError(f"{name} would hold {n} elements: 2^31 or more")
    return n


def length(name, a, n, what):
    if a.shape[0] != n:
        raise ValueError(f"{name} must hold {n} values ({what}), got {a.shape[0]}")


_SEQUENCES = (list, tuple)
_EXACT_INT = 2 ** 53  # ints up to this convert to float and then float32 as NumPy does


def _short_list(p):
    """A short list of (x, y) pairs of Python floats and ints as a float32
    array, in a fraction of NumPy's time for it; None for anything else."""
    k = len(p)
    if not 0 < k <= 64:
        return None
    v = []
    for q in p:
        if type(q) not in _SEQUENCES or len(q) != 2:
            return None
        for c in q:
            t = type(c)
            if not (t is float or t is int and -_EXACT_INT <= c <= _EXACT_INT):
                return None
            v.append(c)
    try:
        b = struct.pack(f"={2 * k}f", *v)  # rounded to nearest, as astype does
    except OverflowError:  # beyond float32: NumPy's way says why
        return None
    return np.frombuffer(bytearray(b), _F32).reshape(k, 2)


def points(name, p, n=None, distinct=False):
    """A landmark shape as an (n, 2) float32 array; numbers of any real dtype.
    distinct=True also refuses two or more points that all coincide."""
    if type(p) is np.ndarray and p.dtype is _F32 and p.ndim == 2 and p.shape[1] == 2 and \
            p.flags.c_contiguous and p.flags.aligned:
        a = p  # the common case, checked in a fraction of the time below
    elif type(p) in _SEQUENCES and (a := _short_list(p)) is not None:
        pass
    else:
        try:
            a = np.asarray(p)
        except Exception as e:  # ragged lists and the like
            raise TypeError(f"{name} must be an (n, 2) array of numbers: {e}") from None
        if a.dtype == object or not (np.issubdtype(a.dtype, np.floating) or
                                     np.issubdtype(a.dtype, np.integer)):
            raise TypeError(f"{name} must be an (n, 2) array of real numbers, got dtype "
                            f"{a.dtype}")
        if a.ndim != 2 or a.shape[1] != 2:
            raise ValueError(f"{name} must have shape (n, 2), got {a.shape}")
        if a.shape[0] >= LIMIT:
            raise ValueError(f"{name} holds 2^31 points or more")
        if a.dtype != np.float32:
            with np.errstate(over="ignore"):
                a = a.astype(np.float32)
        a = np.ascontiguousarray(a)
    k = a.shape[0]
    if n is not None and k != n:
        raise ValueError(f"{name} must hold {n} points, got {k}")
    if k <= 64:
        v = a.ravel().tolist()
        # A sum of float32 values is finite unless one is not.
        finite = math.isfinite(sum(v))
        same = distinct and k >= 2 and finite and v == v[:2] * k
    else:
        finite = bool(np.isfinite(a).all())
        same = distinct and finite and bool((a.min(axis=0) == a.max(axis=0)).all())
    if not finite:
        # Also values beyond float32, which became inf above.
        raise ValueError(f"{name} must hold finite numbers within float32 (no NaN, inf "
                         "or values beyond 3.4e38)")
    if same:
        _spread_error(name)
    return a


def _spread_error(name):
    raise ValueError(f"{name}: all points are equal, so no similarity can be estimated "
                     "from them (degenerate shape)")


def spread(name, a):
    """Refuses a point set whose points all coincide: no scale or rotation
    can be estimated from it."""
    if a.shape[0] and (a.min(axis=0) == a.max(axis=0)).all():
        _spread_error(name)


def planar(name, a, planes):
    """A (P, H, W) array meant as planes, not an interleaved (H, W, 3) image.

    With planes=None an array whose last axis holds 3 or 4 values and whose
    first axis more than 4 looks like OpenCV's interleaved layout and is
    refused; planes=P says the array really holds P planes."""
    if planes is not None:
        planes = integer("planes", planes, 0)
        if a.ndim != 3 or a.shape[0] != planes:
            raise ValueError(f"{name} must have shape ({planes}, H, W) for planes={planes}, "
                             f"got {a.shape}")
    elif a.ndim == 3 and a.shape[2] in (3, 4) and a.shape[0] > 4:
        raise ValueError(f"{name} of shape {a.shape} looks like an interleaved (H, W, "
                         f"{a.shape[2]}) image, but this function takes planes (P, H, W): use "
                         "imageNormByShapeRGB (or align_face) for interleaved pixels, "
                         "a.transpose(2, 0, 1) for planes, or pass "
                         f"planes={a.shape[0]} if the array really holds that many planes")


def out_shape(name, s):
    """A (height, width) pair of non-negative int32 extents (a tuple, a list
    or a NumPy array of two integers)."""
    if type(s) is tuple and len(s) == 2 and type(s[0]) is int and type(s[1]) is int and \
            0 <= s[0] <= INT32_MAX and 0 <= s[1] <= INT32_MAX:
        return s
    if isinstance(s, np.ndarray):
        s = s.tolist() if s.ndim == 1 else None
    if not isinstance(s, (tuple, list)) or len(s) != 2:
        raise TypeError(f"{name} must be a (height, width) pair")
    return integer(name, s[0], 0), integer(name, s[1], 0)
