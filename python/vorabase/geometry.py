# SPDX-License-Identifier: Apache-2.0
"""Similarity estimation, affine warps, shape alignment and cropping.

Coordinates: an integer position is a sample centre. Points are (n, 2)
arrays of x, y. A matrix is a (2, 3) float32 array [[a00, a01, tx],
[a10, a11, ty]] that maps output-window coordinates onto source coordinates.
Sizes of output windows are (height, width) pairs, as NumPy shapes are.
"""
import ctypes
from typing import NamedTuple

import numpy as np

from . import _check
from ._buffers import ptr, take
from ._lib import AffineMatrix, CornerQuad, Point2f, lib

SHAPE_MODE_TWO_POINTS = 9200000
MODES = ("similarity", "identity", "two_points")


class Alignment(NamedTuple):
    """What an alignment returns: the aligned image, the (2, 3) window ->
    source matrix, and the window corners (0, 0), (W, 0), (W, H), (0, H)
    mapped into the source as a (4, 2) array."""
    image: np.ndarray
    matrix: np.ndarray
    corners: np.ndarray


def _matrix_out(p):
    if not p:
        raise MemoryError("the library could not allocate its result")
    try:
        m = p.contents
        return np.array([[m.a00, m.a01, m.tx], [m.a10, m.a11, m.ty]], np.float32)
    finally:
        lib.freeMemory(p)


def _matrix_in(matrix):
    try:
        m = np.asarray(matrix)
    except Exception as e:
        raise TypeError(f"matrix must be a (2, 3) array of numbers: {e}") from None
    if m.dtype == object or not (np.issubdtype(m.dtype, np.floating) or
                                 np.issubdtype(m.dtype, np.integer)):
        raise TypeError(f"matrix must be a (2, 3) array of real numbers, got dtype {m.dtype}")
    if m.shape != (2, 3):
        raise ValueError(f"matrix must have shape (2, 3), got {m.shape}")
    m = m.astype(np.float32)
    return AffineMatrix(m[0, 0], m[0, 1], m[1, 0], m[1, 1], m[0, 2], m[1, 2])


def _point_ptr(a):
    return a.ctypes.data_as(ctypes.POINTER(Point2f))


def findSimilarityTransform(src, dst):
    """Least-squares similarity (scale, rotation, translation) mapping the
    points src onto dst (equal counts; zero points give the zero matrix).
    Returns the (2, 3) float32 matrix with dst ~ A @ src + t."""
    src = _check.points("src", src)
    dst = _check.points("dst", dst, src.shape[0])
    return _matrix_out(lib.findSimilarityTransform(_point_ptr(src), _point_ptr(dst),
                                                   src.shape[0]))


def pointTransformAffine(matrix, points):
    """Maps a point (shape (2,)) or points (shape (n, 2)) through matrix, in
    single precision; returns float32 of the same shape."""
    m = _matrix_in(matrix)
    a = np.asarray(points)
    single = a.ndim == 1
    pts = _check.points("points", a.reshape(1, -1) if single else a)
    out = np.empty_like(pts)
    for i in range(pts.shape[0]):
        p = Point2f(pts[i, 0], pts[i, 1])
        r = Point2f()
        lib.pointTransformAffine(ctypes.byref(m), ctypes.byref(p), ctypes.byref(r))
        out[i] = (r.x, r.y)
    return out[0] if single else out


def imageTransformAffine(matrix, src, out_shape):
    """Resamples an (H, W) uint8 plane through matrix into a new plane of
    out_shape = (height, width), with 16.16 fixed-point bilinear sampling."""
    m = _matrix_in(matrix)
    src = _check.array("src", src, np.uint8, ndim=2)
    _check.below_limit("src", src.size)
    h, w = _check.out_shape("out_shape", out_shape)
    _check.below_limit("the output plane", h, w)
    dst = np.empty((h, w), np.uint8)
    lib.imageTransformAffine(ctypes.byref(m), ptr(src), src.shape[1], src.shape[0],
                             ptr(dst), w, h)
    return dst


def _shapes(landmarks, template, mode):
    """The point arrays and the count that selects the estimator's mode."""
    if mode not in MODES:
        raise ValueError(f"mode must be one of {', '.join(MODES)}, got {mode!r}")
    if mode == "identity":
        return None, None, 1
    if mode == "two_points":
        return (_check.points("landmarks", landmarks, 2),
                _check.points("template", template, 2), SHAPE_MODE_TWO_POINTS)
    lm = _check.points("landmarks", landmarks)
    tp = _check.points("template", template, lm.shape[0])
    n = lm.shape[0]
    # Counts of 1 and 9200000 select other modes in the library.
    if n < 2:
        raise ValueError(f"landmarks: the similarity mode needs at least 2 points, got {n}")
    if n == SHAPE_MODE_TWO_POINTS:
        raise ValueError(f"landmarks: {n} points cannot be passed (the two-point mode's count)")
    return lm, tp, n


def _align(fn, src, planes_first, landmarks, template, out_shape, mode, dst_dtype, *lead):
    h, w = _check.out_shape("out_shape", out_shape)
    lm, tp, count = _shapes(landmarks, template, mode)
    corners = CornerQuad()
    if planes_first:
        planes = src[np.newaxis] if src.ndim == 2 else src
        p, sh, sw = planes.shape
        # Planes lie at 64-bit offsets: the limit is per plane.
        _check.below_limit("one plane of src", sh, sw)
        _check.below_limit("one plane of the aligned image", h, w)
        dst = np.empty((p, h, w), dst_dtype)
        args = (ptr(planes), p, sw, sh)
    else:
        sh, sw = src.shape[:2]
        _check.below_limit("src", 3, sh, sw)
        _check.below_limit("the aligned image", 3, h, w)
        dst = np.empty((h, w, 3), dst_dtype)
        args = (ptr(src), sw, sh)
    none = ctypes.POINTER(Point2f)()
    m = fn(*args, none if lm is None else _point_ptr(lm), count, ptr(dst), w, h,
           none if tp is None else _point_ptr(tp), ctypes.byref(corners))
    matrix = _matrix_out(m)
    quad = np.array([[q.x, q.y] for q in corners.points], np.float32)
    if planes_first and src.ndim == 2:
        dst = dst[0]
    return Alignment(dst, matrix, quad)


def imageNormByShape(src, landmarks, template, out_shape, mode="similarity"):
    """Aligns uint8 planes, (H, W) or (P, H, W), to a landmark template.

    landmarks: (n, 2) points in source pixels; template: (n, 2) points where
    they are to appear in the window; out_shape: the window's (height, width).
    mode: "similarity" (n >= 2 point pairs), "two_points" (exactly two pairs:
    scale and translation only, no rotation) or "identity" (the window is the
    top-left of the source; landmarks and template are not read).
    Returns Alignment(image, matrix, corners)."""
    src = _check.array("src", src, np.uint8, ndim=(2, 3))
    return _align(lib.imageNormByShape, src, True, landmarks, template, out_shape, mode,
                  np.uint8)


def imageNormByShapeRGB(src, landmarks, template, out_shape, mode="similarity"):
    """imageNormByShape for an interleaved (H, W, 3) uint8 image; returns an
    (height, width, 3) image. A position on the last source row or column
    samples 0 here (the planar warp takes the nearest sample there)."""
    src = _check.array("src", src, np.uint8, ndim=3)
    if src.shape[2] != 3:
        raise ValueError(f"src must have shape (H, W, 3), got {src.shape}")
    return _align(lib.imageNormByShapeRGB, src, False, landmarks, template, out_shape, mode,
                  np.uint8)


def imageNormByShapeFloat(src, landmarks, template, out_shape, mode="similarity"):
    """imageNormByShape for float32 planes, (H, W) or (P, H, W)."""
    src = _check.array("src", src, np.float32, ndim=(2, 3))
    return _align(lib.imageNormByShapeFloat, src, True, landmarks, template, out_shape, mode,
                  np.float32)


def _crop(fn, src, dtype, rect, out_shape, room):
    src = _check.array("src", src, dtype, ndim=(2, 3))
    planes = src[np.newaxis] if src.ndim == 2 else src
    p, sh, sw = planes.shape
    _check.below_limit("one plane of src", sh, sw)
    if not isinstance(rect, (tuple, list)) or len(rect) != 4:
        raise TypeError("rect must be an (x, y, width, height) tuple")
    x, y, rw, rh = (_check.real("rect", v) for v in rect)
    h, w = _check.out_shape("out_shape", out_shape)
    _check.below_limit("the crop", max(p, room), h, w)
    out = take(fn(ptr(planes), p, sw, sh, x, y, rw, rh, w, h), dtype, (p, h, w))
    return out[0] if src.ndim == 2 else out


def cropImageFrom(src, rect, out_shape):
    """Cuts rect = (x, y, width, height) of uint8 planes, (H, W) or (P, H, W),
    into a window of out_shape = (height, width) with one uniform scale (the
    rectangle is not stretched) and the window centre on the rectangle's."""
    return _crop(lib.cropImageFrom, src, np.uint8, rect, out_shape, 3)


def cropImageFloatFrom(src, rect, out_shape):
    """cropImageFrom for float32 planes."""
    return _crop(lib.cropImageFloatFrom, src, np.float32, rect, out_shape, 0)
