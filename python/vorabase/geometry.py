# SPDX-License-Identifier: Apache-2.0
"""Similarity estimation, affine warps, shape alignment and cropping.

Coordinates: an integer position is a sample centre. Points are (n, 2)
arrays of x, y. A matrix is a (2, 3) float32 array [[a00, a01, tx],
[a10, a11, ty]]; the warps and the alignment functions take and return the
matrix that maps output-window coordinates onto source coordinates (the
library fits the template onto the landmarks). Sizes of output windows are
(height, width) pairs, as NumPy shapes are.

Bad input raises before the library is called: non-finite points, matrices
or rectangles, point sets whose points all coincide, an interleaved
(H, W, 3) array given to a function of planes, crop rectangles of no area.
An estimate the warp cannot use (zero or non-finite scale, coefficients
beyond the 16.16 fixed-point range of +-32768) raises too, with the reason.
"""
import ctypes
import math
import struct
from typing import NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from . import _check
from ._buffers import addr as _addr, arg_in, arg_out, take
from ._lib import lib

SHAPE_MODE_TWO_POINTS = 9200000
MODES = ("similarity", "identity", "two_points")
FIXED_LIMIT = 32768.0  # |coefficient| of a 16.16 fixed-point warp position

# AffineMatrix is a00, a01, a10, a11, tx, ty; the (2, 3) array is row-major.
_FROM_RECORD = np.array([[0, 1, 4], [2, 3, 5]])
_PACK_RECORD = struct.Struct("=6f").pack
_F32 = np.float32
_F32_DTYPE = np.dtype(np.float32)
_U8_DTYPE = np.dtype(np.uint8)

Points = Union[np.ndarray, Sequence[Sequence[float]]]
Size = Tuple[int, int]


class Alignment(NamedTuple):
    """What an alignment returns: the aligned image, the (2, 3) window ->
    source matrix, and the window corners (0, 0), (W, 0), (W, H), (0, H)
    mapped into the source as a (4, 2) array."""
    image: np.ndarray
    matrix: np.ndarray
    corners: np.ndarray


_RECORD = ctypes.c_float * 6


def _matrix_out(p):
    """Copies a returned AffineMatrix into a (2, 3) array and releases it;
    returns the array and the record's six values (a00, a01, a10, a11, tx,
    ty) as floats."""
    if not p:
        raise MemoryError("the library could not allocate its result")
    raw = _RECORD.from_address(p)
    v = raw[:]
    m = np.frombuffer(raw, _F32)[_FROM_RECORD]  # a copy
    lib.freeMemory(p)
    return m, v


def _matrix_array(matrix, name="matrix"):
    """A (2, 3) float32 array of finite values."""
    return _matrix_values(matrix, name)[0]


def _matrix_values(matrix, name="matrix"):
    """A (2, 3) float32 array of finite values, and its values row by row
    as floats."""
    if type(matrix) is np.ndarray and matrix.dtype is _F32_DTYPE and matrix.shape == (2, 3):
        m = matrix
    else:
        try:
            m = np.asarray(matrix)
        except Exception as e:
            raise TypeError(f"{name} must be a (2, 3) array of numbers: {e}") from None
        if m.dtype == object or not (np.issubdtype(m.dtype, np.floating) or
                                     np.issubdtype(m.dtype, np.integer)):
            raise TypeError(f"{name} must be a (2, 3) array of real numbers, got dtype {m.dtype}")
        if m.shape != (2, 3):
            raise ValueError(f"{name} must have shape (2, 3), got {m.shape}")
        m = m.astype(_F32)
    v = m.ravel().tolist()
    if not math.isfinite(sum(v)):
        raise ValueError(f"{name} must hold finite numbers within float32, got {m.tolist()}")
    return m, v


def _record(v):
    """The AffineMatrix record of a checked matrix's values, as bytes."""
    return _PACK_RECORD(v[0], v[1], v[3], v[4], v[2], v[5])


def _warp_matrix(m, name, v=None):
    """Refuses a matrix the fixed-point warp turns into garbage."""
    if v is None:
        v = m.ravel().tolist()
    if -FIXED_LIMIT < min(v) and max(v) < FIXED_LIMIT:
        return
    big = max(map(abs, v))
    raise ValueError(f"{name} has a coefficient of {big:g}: the warp's 16.16 fixed-point "
                     f"positions hold at most +-{FIXED_LIMIT:g} (are the points in pixels?)")


def _estimate_ok(m, v, what):
    """Refuses an estimate with zero or non-finite scale (v: the record's
    values)."""
    if not math.isfinite(sum(v)):
        raise ValueError(f"{what}: the estimated transform is not finite ({m.tolist()}); "
                         "the points are too large or too far apart")
    if v[0] == 0.0 and v[2] == 0.0:  # a00 and a10: the scale times cos and sin
        raise ValueError(f"{what}: the estimated transform has zero scale")


def _points(name, p, n=None):
    """Checked points whose points do not all coincide (one point passes:
    the callers say why it is not enough)."""
    return _check.points(name, p, n, distinct=True)


def findSimilarityTransform(src: Points, dst: Points) -> np.ndarray:
    """Least-squares similarity (scale, rotation, translation) mapping the
    points src onto dst (equal counts, at least two distinct points in each).
    Returns the (2, 3) float32 matrix with dst ~ A @ src + t."""
    src = _points("src", src)
    dst = _points("dst", dst, src.shape[0])
    if src.shape[0] < 2:
        raise ValueError(f"src: {src.shape[0]} points; a similarity needs at least two "
                         "distinct points")
    m, v = _matrix_out(lib.findSimilarityTransform(arg_in(src), arg_in(dst), src.shape[0]))
    _estimate_ok(m, v, "src -> dst")
    return m


def _point_transform_c(m, pts):
    """The library's own pointTransformAffine, one point after another."""
    rec = _record(m.ravel().tolist())
    out = np.empty_like(pts)
    for i in range(pts.shape[0]):
        lib.pointTransformAffine(rec, _addr(pts[i]), _addr(out[i]))
    return out


def pointTransformAffine(matrix, points):
    """Maps a point (shape (2,)) or points (shape (n, 2)) through matrix, in
    single precision, x' = (a00 * x + a01 * y) + tx and y' likewise, each step
    rounded to float32 as the library does; returns float32 of the same
    shape, identical in every bit to the library's pointTransformAffine."""
    m = _matrix_array(matrix)
    a = np.asarray(points)
    single = a.ndim == 1
    pts = _check.points("points", a.reshape(1, -1) if single else a)
    x, y = pts[:, 0], pts[:, 1]
    out = np.empty_like(pts)
    # NumPy rounds each float32 operation and never fuses them.
    with np.errstate(all="ignore"):
        np.add(np.add(m[0, 0] * x, m[0, 1] * y), m[0, 2], out=out[:, 0])
        np.add(np.add(m[1, 0] * x, m[1, 1] * y), m[1, 2], out=out[:, 1])
    bad = np.isnan(out).any(axis=1)
    if bad.any():
        # inf - inf: the library's NaN has one bit pattern, NumPy's may not.
        out[bad] = _point_transform_c(m, np.ascontiguousarray(pts[bad]))
    return out[0] if single else out


def invertAffineTransform(matrix) -> np.ndarray:
    """The inverse of a (2, 3) affine matrix (computed in double precision,
    returned as float32): source -> window from window -> source and back.
    A singular matrix raises ValueError."""
    m = _matrix_array(matrix).astype(np.float64)
    a, b, tx = m[0]
    c, d, ty = m[1]
    det = a * d - b * c
    if det == 0.0 or not math.isfinite(det):
        raise ValueError(f"matrix is singular (determinant {det:g}): it has no inverse")
    inv = np.array([[d, -b, b * ty - d * tx], [-c, a, c * tx - a * ty]]) / det
    with np.errstate(over="ignore"):
        out = inv.astype(_F32)
    if not np.isfinite(out).all():
        raise ValueError("matrix is nearly singular: its inverse does not fit in float32")
    return out


def imageTransformAffine(matrix, src: np.ndarray, out_shape: Size) -> np.ndarray:
    """Resamples an (H, W) uint8 plane through matrix (window -> source) into
    a new plane of out_shape = (height, width), with 16.16 fixed-point
    bilinear sampling. Coefficients must lie within +-32768."""
    m, v = _matrix_values(matrix)
    if not (-FIXED_LIMIT < min(v) and max(v) < FIXED_LIMIT):
        _warp_matrix(m, "matrix", v)
    src = _check.array("src", src, np.uint8, ndim=2)
    if src.size >= _check.LIMIT:
        _check.below_limit("src", src.size)
    h, w = _check.out_shape("out_shape", out_shape)
    n = h * w
    if n >= _check.LIMIT:
        _check.below_limit("the output plane", h, w)
    dst, dst_arg = arg_out((h, w), _U8_DTYPE, n)
    lib.imageTransformAffine(_record(v), arg_in(src), src.shape[1], src.shape[0], dst_arg, w, h)
    return dst


def _shapes(landmarks, template, mode):
    """The point arrays and the count that selects the estimator's mode."""
    if mode == "similarity":
        lm = _check.points("landmarks", landmarks, None, True)
        tp = _check.points("template", template, lm.shape[0], True)
        n = lm.shape[0]
        # Counts of 1 and 9200000 select other modes in the library.
        if n < 2:
            raise ValueError(f"landmarks: the similarity mode needs at least 2 points, got {n}")
        if n == SHAPE_MODE_TWO_POINTS:
            raise ValueError(f"landmarks: {n} points cannot be passed (the two-point mode's "
                             "count)")
    elif mode == "identity":
        return None, None, 1
    elif mode == "two_points":
        lm = _points("landmarks", landmarks, 2)
        tp = _points("template", template, 2)
        n = SHAPE_MODE_TWO_POINTS
    else:
        raise ValueError(f"mode must be one of {', '.join(MODES)}, got {mode!r}")
    return lm, tp, n


def _align(fn, src, planes_first, landmarks, template, out_shape, mode, dst_dtype):
    h, w = _check.out_shape("out_shape", out_shape)
    lm, tp, count = _shapes(landmarks, template, mode)
    corners, corners_arg = arg_out((4, 2), _F32_DTYPE, 32)
    size = dst_dtype.itemsize
    if planes_first:
        if src.ndim == 2:
            p, (sh, sw) = 1, src.shape
        else:
            p, sh, sw = src.shape
        # Planes lie at 64-bit offsets: the limit is per plane.
        _check.below_limit("one plane of src", sh, sw)
        n = _check.below_limit("one plane of the aligned image", h, w)
        dst, dst_arg = arg_out((p, h, w) if src.ndim == 3 else (h, w), dst_dtype, p * n * size)
        lm_arg, tp_arg = (None, None) if lm is None else (arg_in(lm), arg_in(tp))
        p = fn(arg_in(src), p, sw, sh, lm_arg, count, dst_arg, w, h, tp_arg, corners_arg)
    else:
        sh, sw = src.shape[:2]
        n = 3 * h * w
        if 3 * sh * sw >= _check.LIMIT or n >= _check.LIMIT:
            _check.below_limit("src", 3, sh, sw)
            _check.below_limit("the aligned image", 3, h, w)
        dst, dst_arg = arg_out((h, w, 3), dst_dtype, n * size)
        lm_arg, tp_arg = (None, None) if lm is None else (arg_in(lm), arg_in(tp))
        p = fn(arg_in(src), sw, sh, lm_arg, count, dst_arg, w, h, tp_arg, corners_arg)
    m, v = _matrix_out(p)
    if lm is not None and not (math.isfinite(sum(v)) and (v[0] or v[2]) and
                               -FIXED_LIMIT < min(v) and max(v) < FIXED_LIMIT):
        _estimate_ok(m, v, "template -> landmarks")
        _warp_matrix(m, "the estimated transform", v)
    return tuple.__new__(Alignment, (dst, m, corners))


def imageNormByShape(src: np.ndarray, landmarks: Optional[Points], template: Optional[Points],
                     out_shape: Size, mode: str = "similarity",
                     planes: Optional[int] = None) -> Alignment:
    """Aligns uint8 planes, (H, W) or (P, H, W), to a landmark template.

    landmarks: (n, 2) points in source pixels; template: (n, 2) points where
    they are to appear in the window; out_shape: the window's (height, width).
    mode: "similarity" (n >= 2 point pairs), "two_points" (exactly two pairs:
    scale and translation only, no rotation) or "identity" (the window is the
    top-left of the source; landmarks and template are not read).
    An (H, W, 3) or (H, W, 4) array is refused as interleaved (use
    imageNormByShapeRGB) unless planes= gives its first extent.
    Returns Alignment(image, matrix, corners)."""
    src = _check.array("src", src, np.uint8, ndim=(2, 3))
    _check.planar("src", src, planes)
    return _align(lib.imageNormByShape, src, True, landmarks, template, out_shape, mode,
                  _U8_DTYPE)


def imageNormByShapeRGB(src: np.ndarray, landmarks: Optional[Points],
                        template: Optional[Points], out_shape: Size,
                        mode: str = "similarity") -> Alignment:
    """imageNormByShape for an interleaved (H, W, 3) uint8 image; returns an
    (height, width, 3) image. A position on the last source row or column
    samples 0 here (the planar warp takes the nearest sample there)."""
    src = _check.array("src", src, np.uint8, ndim=3)
    if src.shape[2] != 3:
        raise ValueError(f"src must have shape (H, W, 3), got {src.shape}")
    return _align(lib.imageNormByShapeRGB, src, False, landmarks, template, out_shape, mode,
                  _U8_DTYPE)


def imageNormByShapeFloat(src: np.ndarray, landmarks: Optional[Points],
                          template: Optional[Points], out_shape: Size,
                          mode: str = "similarity", planes: Optional[int] = None) -> Alignment:
    """imageNormByShape for float32 planes, (H, W) or (P, H, W)."""
    src = _check.array("src", src, np.float32, ndim=(2, 3))
    _check.planar("src", src, planes)
    return _align(lib.imageNormByShapeFloat, src, True, landmarks, template, out_shape, mode,
                  _F32_DTYPE)


def _crop(fn, src, dtype, rect, out_shape, room, planes):
    src = _check.array("src", src, dtype, ndim=(2, 3))
    _check.planar("src", src, planes)
    view = src[np.newaxis] if src.ndim == 2 else src
    p, sh, sw = view.shape
    _check.below_limit("one plane of src", sh, sw)
    if isinstance(rect, np.ndarray):
        rect = rect.tolist() if rect.ndim == 1 else None
    if not isinstance(rect, (tuple, list)) or len(rect) != 4:
        raise TypeError("rect must be an (x, y, width, height) tuple")
    x, y, rw, rh = (_check.finite("rect", v) for v in rect)
    if not (rw > 0 and rh > 0):
        raise ValueError(f"rect must have a positive width and height, got {rw:g} x {rh:g}")
    h, w = _check.out_shape("out_shape", out_shape)
    _check.below_limit("the crop", max(p, room), h, w)
    out = take(fn(_addr(view), p, sw, sh, x, y, rw, rh, w, h), dtype, (p, h, w))
    return out[0] if src.ndim == 2 else out


def cropImageFrom(src: np.ndarray, rect, out_shape: Size,
                  planes: Optional[int] = None) -> np.ndarray:
    """Cuts rect = (x, y, width, height) of uint8 planes, (H, W) or (P, H, W),
    into a window of out_shape = (height, width) with one uniform scale (the
    rectangle is not stretched) and the window centre on the rectangle's."""
    return _crop(lib.cropImageFrom, src, np.uint8, rect, out_shape, 3, planes)


def cropImageFloatFrom(src: np.ndarray, rect, out_shape: Size,
                       planes: Optional[int] = None) -> np.ndarray:
    """cropImageFrom for float32 planes."""
    return _crop(lib.cropImageFloatFrom, src, np.float32, rect, out_shape, 0, planes)
