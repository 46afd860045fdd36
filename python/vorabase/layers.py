# SPDX-License-Identifier: Apache-2.0
"""Dense, normalization, activation, pooling and head layers.

Functions that the library runs in place change the array they are given
(it must be writeable) and return that same array.
"""
import ctypes
from typing import Optional, Tuple, Union

import numpy as np

from . import _check
from ._buffers import plane_ptr, ptr
from ._lib import lib, net_shape

# ---- dense -----------------------------------------------------------------

Pair = Union[int, Tuple[int, int]]  # both axes, or (vertical, horizontal)


def vector_cmul(a: np.ndarray, b: np.ndarray) -> int:
    """Dot product of int32 a and int16 b (equal lengths), wrapping modulo 2^32."""
    a = _check.array("a", a, np.int32, ndim=1)
    b = _check.array("b", b, np.int16, ndim=1)
    _check.length("b", b, a.shape[0], "as many as a")
    return int(lib.vector_cmul(ptr(a), ptr(b), a.shape[0]))


def net_layer_linear(input: np.ndarray, weights: np.ndarray, biases: np.ndarray,
                     divisor: int) -> np.ndarray:
    """Fully connected layer: output[i] = (dot(input, weights[i]) + biases[i]) / divisor,
    truncating, no rounding term. input: int32 of any shape, read flat (n
    values); weights: (m, n) int16; biases: m int32. Returns m int32 values."""
    input = _check.array("input", input, np.int32)
    weights = _check.array("weights", weights, np.int16, ndim=2)
    biases = _check.array("biases", biases, np.int32, ndim=1)
    divisor = _check.nonzero("divisor", divisor)
    n = _check.below_limit("input", input.size)
    m = weights.shape[0]
    if weights.shape[1] != n:
        raise ValueError(f"weights must have {n} columns (the input's length), "
                         f"got {weights.shape[1]}")
    _check.length("biases", biases, m, "one per output")
    output = np.empty(m, np.int32)
    lib.net_layer_linear(ptr(input), n, ptr(output), m, ptr(weights), ptr(biases), divisor)
    return output

# ---- batch normalization and rescaling ------------------------------------


def _per_channel(map, scales, biases, divisor):
    c = map.shape[0]
    scales = _check.array("scales", scales, np.int16, ndim=1)
    biases = _check.array("biases", biases, np.int32, ndim=1)
    _check.length("scales", scales, c, "one per channel")
    _check.length("biases", biases, c, "one per channel")
    return scales, biases, _check.nonzero("divisor", divisor), net_shape(*map.shape)


def net_layer_bn(map: np.ndarray, scales: np.ndarray, biases: np.ndarray,
                 divisor: int) -> np.ndarray:
    """In place on a (C, H, W) int32 map: x of plane c becomes
    (x * scales[c]) / divisor + biases[c]. Returns map."""
    map = _check.array("map", map, np.int32, ndim=3, writeable=True)
    scales, biases, divisor, shape = _per_channel(map, scales, biases, divisor)
    lib.net_layer_bn(ptr(map), ctypes.byref(shape), ptr(scales), ptr(biases), divisor)
    return map


def net_layer_bn_byte(input: np.ndarray, scales: np.ndarray, biases: np.ndarray,
                      divisor: int) -> np.ndarray:
    """net_layer_bn from a (C, H, W) uint8 image into a new int32 map."""
    input = _check.array("input", input, np.uint8, ndim=3)
    scales, biases, divisor, shape = _per_channel(input, scales, biases, divisor)
    output = np.empty(input.shape, np.int32)
    lib.net_layer_bn_byte(ptr(input), ptr(output), ctypes.byref(shape), ptr(scales),
                          ptr(biases), divisor)
    return output


def scale_data(map: np.ndarray, divisor: int, multiplier: int) -> int:
    """In place on a (C, H, W) int32 map: x becomes (x * multiplier) / divisor,
    the product wrapping. Note the order: divisor, then multiplier. Returns map."""
    map = _check.array("map", map, np.int32, ndim=3, writeable=True)
    divisor = _check.nonzero("divisor", divisor)
    multiplier = _check.integer("multiplier", multiplier)
    lib.scale_data(ptr(map), ctypes.byref(net_shape(*map.shape)), divisor, multiplier)
    return map

# ---- activations -------------------------------------------------------------


def _values(values):
    values = _check.array("values", values, np.int32, writeable=True)
    return values, _check.below_limit("values", values.size)


def activate_relu(values: np.ndarray) -> np.ndarray:
    """In place: negative values become 0. Returns values."""
    values, n = _values(values)
    lib.activate_relu(ptr(values), n)
    return values


def activate_prelu(values: np.ndarray, slopes: np.ndarray) -> np.ndarray:
    """In place: a negative x of channel c (values[c], any trailing shape)
    becomes trunc(float32(x) * slopes[c]). slopes: float32, one per channel."""
    values = _check.array("values", values, np.int32, writeable=True)
    slopes = _check.array("slopes", slopes, np.float32, ndim=1)
    if values.ndim == 0:
        raise ValueError("values must have a channel axis")
    channels = values.shape[0]
    per_channel = _check.below_limit("one channel of values", *values.shape[1:])
    _check.length("slopes", slopes, channels, "one per channel")
    lib.activate_prelu(ptr(values), channels, per_channel, ptr(slopes))
    return values


def activate_tanh(values: np.ndarray, scale: int) -> np.ndarray:
    """In place: x becomes trunc(S * tanh(float32(x) / S)), S = float32(scale)."""
    values, n = _values(values)
    lib.activate_tanh(ptr(values), n, _check.integer("scale", scale))
    return values


def activate_sigmoid(values: np.ndarray, scale: int) -> np.ndarray:
    """In place: x becomes trunc(((tanh(x / S) + 1) * 0.5) * S)."""
    values, n = _values(values)
    lib.activate_sigmoid(ptr(values), n, _check.integer("scale", scale))
    return values


def activate_threshold(values: np.ndarray, threshold: int, replacement: int) -> np.ndarray:
    """In place: values below threshold become replacement."""
    values, n = _values(values)
    lib.activate_threshold(ptr(values), n, _check.integer("threshold", threshold),
                           _check.integer("replacement", replacement))
    return values

# ---- pooling -----------------------------------------------------------------


def _pool(fn, input, in_dtype, out_dtype, kernel, stride):
    input = _check.array("input", input, in_dtype, ndim=(2, 3))
    planes = input[np.newaxis] if input.ndim == 2 else input
    p, h, w = planes.shape
    kh, kw = _check.pair("kernel", kernel, lo=1)
    sy, sx = _check.pair("stride", stride, lo=1)
    if kh > h or kw > w:
        raise ValueError(f"kernel {kh} x {kw} is larger than the {h} x {w} plane")
    oh, ow = (h - kh) // sy + 1, (w - kw) // sx + 1
    out = np.empty((p, oh, ow), out_dtype)
    for i in range(p):
        fn(plane_ptr(planes, i, h * w), h, w, plane_ptr(out, i, oh * ow), kh, kw, sy, sx)
    return out[0] if input.ndim == 2 else out


def pooling_max(input: np.ndarray, kernel: Pair, stride: Optional[Pair] = None) -> np.ndarray:
    """Window maximum (from -1000000000) of an (H, W) int32 plane, or of every
    plane of a (C, H, W) map, without padding. kernel and stride: an int or a
    (vertical, horizontal) pair; stride defaults to the kernel. Returns
    (outH, outW) or (C, outH, outW) with outH = (H - kh) // stride_y + 1."""
    return _pool(lib.pooling_max, input, np.int32, np.int32, kernel,
                 kernel if stride is None else stride)


def pooling_sum(input: np.ndarray, kernel: Pair, stride: Optional[Pair] = None) -> np.ndarray:
    """Window sum, wrapping modulo 2^32; otherwise as pooling_max."""
    return _pool(lib.pooling_sum, input, np.int32, np.int32, kernel,
                 kernel if stride is None else stride)


def pooling_avg(input: np.ndarray, kernel: Pair, stride: Optional[Pair] = None) -> np.ndarray:
    """Window sum / (kh * kw), truncating toward zero; otherwise as pooling_max."""
    return _pool(lib.pooling_avg, input, np.int32, np.int32, kernel,
                 kernel if stride is None else stride)


def pooling_avg_byte(input: np.ndarray, kernel: Pair, stride: Optional[Pair] = None) -> np.ndarray:
    """Floor of the window mean of uint8 samples, as int32."""
    return _pool(lib.pooling_avg_byte, input, np.uint8, np.int32, kernel,
                 kernel if stride is None else stride)


def pooling_avg_byte_byte(input: np.ndarray, kernel: Pair,
                          stride: Optional[Pair] = None) -> np.ndarray:
    """pooling_avg_byte with uint8 output."""
    return _pool(lib.pooling_avg_byte_byte, input, np.uint8, np.uint8, kernel,
                 kernel if stride is None else stride)


def fmpooling_max(values: np.ndarray, groups: int) -> np.ndarray:
    """In place: with size = values.size // groups, values.flat[i] (i < size)
    becomes the maximum of values.flat[i + g * size] over the groups; the rest
    is unchanged. Returns values."""
    values, n = _values(values)
    groups = _check.integer("groups", groups, lo=1)
    lib.fmpooling_max(ptr(values), n, groups)
    return values

# ---- heads -------------------------------------------------------------------


def normalize1D2(values: np.ndarray, addend: int, scale: int, out_scale: int) -> np.ndarray:
    """In place on int32 values read as v / scale: scales the vector to unit
    length at out_scale, shifted by out_scale // 2 (see the C header)."""
    values, n = _values(values)
    lib.normalize1D2(ptr(values), n, _check.integer("addend", addend),
                     _check.nonzero("scale", scale), _check.integer("out_scale", out_scale))
    return values


def v2_softmax(scores: np.ndarray, scale: int) -> float:
    """Probability of class 0 from two int32 fixed-point scores at scale."""
    scores = _check.array("scores", scores, np.int32, ndim=1)
    _check.length("scores", scores, 2, "two classes")
    return float(lib.v2_softmax(ptr(scores), _check.nonzero("scale", scale)))


def fv2_softmax(score0: float, score1: float) -> float:
    """Probability of class 0 from two float scores (rounded to float32)."""
    return float(lib.fv2_softmax(_check.real("score0", score0), _check.real("score1", score1)))
