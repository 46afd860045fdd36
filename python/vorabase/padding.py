# SPDX-License-Identifier: Apache-2.0
"""Zero padding and cropping of feature maps and byte images."""
import ctypes

import numpy as np

from . import _check
from ._buffers import ptr, take
from ._lib import lib, net_shape


def _padding(fn, name, a, dtype, pad_top, pad_bottom, pad_left, pad_right):
    a = _check.array(name, a, dtype, ndim=3)
    c, h, w = a.shape
    top = _check.integer("pad_top", pad_top)
    bottom = _check.integer("pad_bottom", pad_bottom)
    left = _check.integer("pad_left", pad_left)
    right = _check.integer("pad_right", pad_right)
    h2, w2 = h + top + bottom, w + left + right
    if h2 <= 0 or w2 <= 0:
        # The library would print its error line; Python callers get it raised.
        raise ValueError(f"Invalid Padding: height={h}, width={w}, padY1={top}, "
                         f"padY2={bottom}, padX1={left}, padX2={right}")
    _check.below_limit("the padded height", h2)
    _check.below_limit("the padded width", w2)
    _check.below_limit("the padded " + name, c, h2, w2)
    shape = net_shape(c, h, w)
    out = fn(ptr(a), ctypes.byref(shape), top, bottom, left, right)
    return take(out, dtype, (shape.channels, shape.height, shape.width))


def net_layer_padding(map: np.ndarray, pad_top: int = 0, pad_bottom: int = 0, pad_left: int = 0,
                      pad_right: int = 0) -> np.ndarray:
    """Adds zero rows and columns to every plane of a (C, H, W) int32 map, or
    removes them where a pad is negative. Returns a new (C, H', W') int32 map
    with H' = H + pad_top + pad_bottom and W' = W + pad_left + pad_right.
    An H' or W' of zero or less raises ValueError with the library's
    "Invalid Padding: ..." text (nothing is printed)."""
    return _padding(lib.net_layer_padding, "map", map, np.int32,
                    pad_top, pad_bottom, pad_left, pad_right)


def net_layer_padding_byte(image: np.ndarray, pad_top: int = 0, pad_bottom: int = 0,
                           pad_left: int = 0, pad_right: int = 0) -> np.ndarray:
    """net_layer_padding for a (C, H, W) uint8 image."""
    return _padding(lib.net_layer_padding_byte, "image", image, np.uint8,
                    pad_top, pad_bottom, pad_left, pad_right)
