# SPDX-License-Identifier: Apache-2.0
"""Convolution layers: shared weights, locally connected, and over bytes.

stride and pad are an int for both axes or a (vertical, horizontal) pair;
the padding is symmetric (pad rows above and below, pad columns left and
right). Every sum wraps modulo 2^32 and each output is
(S + bias + trunc(divisor / 2)) / divisor, every division truncating toward
zero (for a negative divisor not what Python's // gives).
"""
import ctypes
from typing import Optional, Tuple, Union

import numpy as np

from . import _check
from ._buffers import ptr, take
from ._lib import lib, net_shape

Pair = Union[int, Tuple[int, int]]  # both axes, or (vertical, horizontal)


def _geometry(input, stride, pad, kh, kw):
    c, h, w = input.shape
    sy, sx = _check.pair("stride", stride, lo=1)
    py, px = _check.pair("pad", pad, lo=0)
    if kh < 1 or kw < 1:
        raise ValueError(f"weights: the kernel must be at least 1 x 1, got {kh} x {kw}")
    hp, wp = h + 2 * py, w + 2 * px
    _check.below_limit("the padded input height", hp)
    _check.below_limit("the padded input width", wp)
    _check.below_limit("the padded input", c, hp, wp)
    if kh > hp or kw > wp:
        raise ValueError(f"weights: the {kh} x {kw} kernel is larger than the padded "
                         f"input of {hp} x {wp}")
    return sy, sx, py, px, (hp - kh) // sy + 1, (wp - kw) // sx + 1


def _run(fn, input, weights, bias, k, kh, kw, strides, divisor, *extra):
    sy, sx, py, px, oh, ow = strides
    _check.below_limit("the output map", k, oh, ow)
    c, h, w = input.shape
    shape = net_shape()
    out = fn(ptr(input), c, h, w, k, ptr(weights), kh, kw, ptr(bias), sx, sy, px, py,
             ctypes.byref(shape), divisor, *extra)
    return take(out, np.int32, (k, oh, ow))


def _shared(fn, name, input, dtype, weights, bias, divisor, stride, pad, *extra):
    input = _check.array(name, input, dtype, ndim=3)
    weights = _check.array("weights", weights, np.int16, ndim=4)
    bias = _check.array("bias", bias, np.int32, ndim=1)
    divisor = _check.nonzero("divisor", divisor)
    k, wc, kh, kw = weights.shape
    if wc != input.shape[0]:
        raise ValueError(f"weights must have {input.shape[0]} input channels (the {name}'s), "
                         f"got {wc}")
    _check.length("bias", bias, k, "one per filter")
    strides = _geometry(input, stride, pad, kh, kw)
    return _run(fn, input, weights, bias, k, kh, kw, strides, divisor, *extra)


def net_layer_convolution(input: np.ndarray, weights: np.ndarray, bias: np.ndarray, divisor: int,
                          stride: Pair = 1, pad: Pair = 0) -> np.ndarray:
    """Convolution of a (C, H, W) int32 map with (K, C, kh, kw) int16 weights
    and K int32 biases. Returns a new (K, outH, outW) int32 map, where
    outH = (H + 2 * pad_y - kh) // stride_y + 1 and likewise outW."""
    return _shared(lib.net_layer_convolution, "input", input, np.int32, weights, bias,
                   divisor, stride, pad)


def net_layer_convolution_byte(input: np.ndarray, weights: np.ndarray, bias: np.ndarray,
                               divisor: int,
                               stride: Pair = 1, pad: Pair = 0, signed: bool = False) -> np.ndarray:
    """net_layer_convolution over a (C, H, W) uint8 image. With signed=True every
    byte v, border included, is read as (v - 127) mod 256 taken as a signed byte
    (a zero border reads -127); otherwise as 0..255 with a zero border."""
    if not isinstance(signed, (bool, np.bool_)):
        raise TypeError(f"signed must be True or False, got {type(signed).__name__}")
    return _shared(lib.net_layer_convolution_byte, "input", input, np.uint8, weights, bias,
                   divisor, stride, pad, 1 if signed else 0)


def net_layer_convlocal(input: np.ndarray, weights: np.ndarray, bias: np.ndarray, divisor: int,
                        stride: Pair = 1, pad: Pair = 0) -> np.ndarray:
    """Locally connected convolution: a filter and a bias of its own for every
    output value. weights (outH, outW, K, C, kh, kw) int16, position-major;
    bias (K, outH, outW) int32, like the output. Returns (K, outH, outW) int32."""
    input = _check.array("input", input, np.int32, ndim=3)
    weights = _check.array("weights", weights, np.int16, ndim=6)
    bias = _check.array("bias", bias, np.int32, ndim=3)
    divisor = _check.nonzero("divisor", divisor)
    wh, ww, k, wc, kh, kw = weights.shape
    if wc != input.shape[0]:
        raise ValueError(f"weights must have {input.shape[0]} input channels (the input's), "
                         f"got {wc}")
    strides = _geometry(input, stride, pad, kh, kw)
    oh, ow = strides[4], strides[5]
    if (wh, ww) != (oh, ow):
        raise ValueError(f"weights must start with the output extents ({oh}, {ow}), "
                         f"got ({wh}, {ww})")
    if bias.shape != (k, oh, ow):
        raise ValueError(f"bias must have shape {(k, oh, ow)}, got {bias.shape}")
    _check.below_limit("weights", oh, ow, k, wc, kh, kw)
    return _run(lib.net_layer_convlocal, input, weights, bias, k, kh, kw, strides, divisor)
