# SPDX-License-Identifier: Apache-2.0
"""The network layers through the Python interface: small cases worked out
by hand, and random cases against plain NumPy references in 64-bit integers
reduced modulo 2^32 (which also pins the argument order of every wrapper)."""
import numpy as np
import pytest

import vorabase as vb

RNG_SEED = 20261224


def wrap(x):
    """int64 values reduced to int32 two's complement."""
    return ((np.asarray(x, np.int64) + 2 ** 31) % 2 ** 32 - 2 ** 31).astype(np.int32)


def tdiv(a, b):
    """Truncating division of int64 arrays, as C's."""
    a, b = np.asarray(a, np.int64), np.asarray(b, np.int64)
    q = np.abs(a) // np.abs(b)
    return np.where((a < 0) != (b < 0), -q, q)


def conv_ref(x, w, b, d, sy, sx, py, px, local=False):
    """x (C,H,W) int64 samples; w (K,C,kh,kw) or (oh,ow,K,C,kh,kw)."""
    x = np.pad(np.asarray(x, np.int64), ((0, 0), (py, py), (px, px)))
    kh, kw = w.shape[-2:]
    oh, ow = (x.shape[1] - kh) // sy + 1, (x.shape[2] - kw) // sx + 1
    k = w.shape[2] if local else w.shape[0]
    out = np.zeros((k, oh, ow), np.int64)
    for oy in range(oh):
        for ox in range(ow):
            win = x[:, oy * sy:oy * sy + kh, ox * sx:ox * sx + kw]
            ww = w[oy, ox] if local else w
            s = wrap((ww.astype(np.int64) * win).reshape(k, -1).sum(axis=1))
            bias = b[:, oy, ox] if local else b
            half = int(d / 2)  # truncated toward zero, as in C
            out[:, oy, ox] = tdiv(wrap(wrap(s.astype(np.int64) + bias).astype(np.int64) + half), d)
    return wrap(out)


@pytest.fixture
def rng():
    return np.random.default_rng(RNG_SEED)


# ---- hand-computed cases ----------------------------------------------------

def test_padding_adds_and_crops():
    m = np.arange(1, 13, dtype=np.int32).reshape(1, 3, 4)
    padded = vb.net_layer_padding(m, 1, 0, 0, 2)
    assert padded.shape == (1, 4, 6)
    assert padded[0, 0].tolist() == [0] * 6
    assert padded[0, 1].tolist() == [1, 2, 3, 4, 0, 0]
    cropped = vb.net_layer_padding(m, -1, 0, -1, -1)
    assert cropped.tolist() == [[[6, 7], [10, 11]]]
    b = vb.net_layer_padding_byte(np.full((2, 1, 1), 255, np.uint8), 0, 1, 1, 0)
    assert b.tolist() == [[[0, 255], [0, 0]], [[0, 255], [0, 0]]]


def test_convolution_rounding_and_wrap():
    # One 1 x 1 filter of weight 1: S = x. divisor 4: 10 -> 3, -10 -> -2, -11 -> -2, 9 -> 2.
    x = np.array([[[10, -10, -11, 9]]], np.int32)
    one = np.ones((1, 1, 1, 1), np.int16)
    assert vb.net_layer_convolution(x, one, np.zeros(1, np.int32), 4).tolist() == [[[3, -2, -2, 2]]]
    # S + b + half wraps before the division: (2^31 - 1 + 1 + 1) / 2.
    big = np.array([[[2 ** 31 - 1]]], np.int32)
    assert vb.net_layer_convolution(big, one, np.ones(1, np.int32), 2)[0, 0, 0] == -1073741823


def test_convolution_byte_modes():
    img = np.array([[[0, 127, 255]]], np.uint8)
    one = np.ones((1, 1, 1, 1), np.int16)
    zero = np.zeros(1, np.int32)
    assert vb.net_layer_convolution_byte(img, one, zero, 1).tolist() == [[[0, 127, 255]]]
    assert vb.net_layer_convolution_byte(img, one, zero, 1, signed=True).tolist() == [[[-127, 0, -128]]]
    # The zero border reads -127 in the signed mode.
    assert vb.net_layer_convolution_byte(img, one, zero, 1, pad=(0, 1),
                                         signed=True)[0, 0, 0] == -127


def test_dense_bn_scale():
    assert vb.vector_cmul(np.array([3, -2], np.int32), np.array([-32768, 5], np.int16)) == -98314
    out = vb.net_layer_linear(np.array([10, 10], np.int32), np.array([[1, 1], [-1, 0]], np.int16),
                              np.array([0, 7], np.int32), -7)
    assert out.tolist() == [-2, 0]          # 20 / -7 = -2, -3 / -7 = 0
    m = np.array([[[-7]]], np.int32)
    assert vb.net_layer_bn(m, np.array([3], np.int16), np.array([10], np.int32), 4) is m
    assert m[0, 0, 0] == 5                  # (-7 * 3) / 4 + 10
    bb = vb.net_layer_bn_byte(np.array([[[255]]], np.uint8), np.array([-2], np.int16),
                              np.array([1], np.int32), 3)
    assert bb.tolist() == [[[-169]]]
    s = np.array([[[2 ** 30]]], np.int32)
    vb.scale_data(s, 4, 3)
    assert s[0, 0, 0] == -2 ** 28


def test_activations():
    v = np.array([-3, -1, 0, 5], np.int32)
    assert vb.activate_relu(v.copy()).tolist() == [0, 0, 0, 5]
    assert vb.activate_threshold(v.copy(), 0, 9).tolist() == [9, 9, 0, 5]
    p = vb.activate_prelu(np.array([[-3, -8], [-8, 4]], np.int32), np.array([0.25, -1], np.float32))
    assert p.tolist() == [[0, -2], [8, 4]]
    t = vb.activate_tanh(np.array([-1013, 0], np.int32), 1000)
    assert t.tolist() == [-767, 0]   # 1000 * tanh(-1.013) rounds to -767.0 exactly
    assert vb.activate_sigmoid(np.array([0], np.int32), 1000).tolist() == [500]


def test_pooling():
    plane = np.arange(16, dtype=np.int32).reshape(4, 4)
    assert vb.pooling_max(plane, 2).tolist() == [[5, 7], [13, 15]]
    assert vb.pooling_sum(plane, 2).tolist() == [[10, 18], [42, 50]]
    assert vb.pooling_avg(-plane, 2).tolist() == [[-2, -4], [-10, -12]]
    assert vb.pooling_max(plane, (1, 3), (1, 1)).tolist() == [[2, 3], [6, 7], [10, 11], [14, 15]]
    b = np.array([[[0, 255], [1, 1]]], np.uint8)
    assert vb.pooling_avg_byte(b, 2).tolist() == [[[64]]]
    out = vb.pooling_avg_byte_byte(b, 2)
    assert out.dtype == np.uint8 and out.tolist() == [[[64]]]
    g = np.array([1, 9, 5, 2, 7, 0], np.int32)
    assert vb.fmpooling_max(g, 2).tolist() == [2, 9, 5, 2, 7, 0]


def test_heads():
    e = np.zeros(3, np.int32)
    assert vb.normalize1D2(e, 0, 256, 1000).tolist() == [500, 500, 500]
    u = np.array([256, 0], np.int32)
    assert vb.normalize1D2(u, 0, 256, 1000).tolist() == [1500, 500]
    assert vb.v2_softmax(np.array([0, 0], np.int32), 256) == 0.5
    assert vb.fv2_softmax(1.0, 1.0) == 0.5
    assert vb.fv2_softmax(0.0, 100.0) < 1e-40


# ---- random cases against NumPy references -----------------------------------

CONV_CASES = [  # C, H, W, K, kh, kw, (sy, sx), (py, px), divisor
    (1, 5, 5, 1, 1, 1, (1, 1), (0, 0), 1),
    (3, 7, 9, 4, 3, 3, (1, 1), (1, 1), 7),
    (2, 8, 6, 3, 3, 2, (2, 1), (0, 2), -5),
    (4, 9, 9, 2, 5, 5, (2, 3), (2, 1), 256),
    (2, 6, 11, 5, 2, 7, (1, 2), (1, 0), 3),
    (0, 3, 3, 2, 1, 1, (1, 1), (0, 0), 2),
]


@pytest.mark.parametrize("c,h,w,k,kh,kw,stride,pad,d", CONV_CASES)
def test_convolutions_match_reference(rng, c, h, w, k, kh, kw, stride, pad, d):
    wts = rng.integers(-32768, 32768, (k, c, kh, kw), dtype=np.int16)
    bias = rng.integers(-2 ** 31, 2 ** 31, k, dtype=np.int32)
    x = rng.integers(-2 ** 31, 2 ** 31, (c, h, w), dtype=np.int32)
    x[:, 0, 0] = -2 ** 31
    got = vb.net_layer_convolution(x, wts, bias, d, stride, pad)
    np.testing.assert_array_equal(got, conv_ref(x, wts, bias, d, *stride, *pad))

    img = rng.integers(0, 256, (c, h, w), dtype=np.uint8)
    got = vb.net_layer_convolution_byte(img, wts, bias, d, stride, pad)
    np.testing.assert_array_equal(got, conv_ref(img, wts, bias, d, *stride, *pad))
    shifted = (img.astype(np.int64) - 127 + 128) % 256 - 128
    py, px = pad
    border = np.full((c, h + 2 * py, w + 2 * px), -127, np.int64)
    border[:, py:py + h, px:px + w] = shifted
    got = vb.net_layer_convolution_byte(img, wts, bias, d, stride, pad, signed=True)
    np.testing.assert_array_equal(got, conv_ref(border, wts, bias, d, *stride, 0, 0))

    oh, ow = got.shape[1:]
    lw = rng.integers(-32768, 32768, (oh, ow, k, c, kh, kw), dtype=np.int16)
    lb = rng.integers(-2 ** 31, 2 ** 31, (k, oh, ow), dtype=np.int32)
    got = vb.net_layer_convlocal(x, lw, lb, d, stride, pad)
    np.testing.assert_array_equal(got, conv_ref(x, lw, lb, d, *stride, *pad, local=True))


def test_dense_and_bn_match_reference(rng):
    x = rng.integers(-2 ** 31, 2 ** 31, (3, 5, 7), dtype=np.int32)
    w = rng.integers(-32768, 32768, (6, x.size), dtype=np.int16)
    b = rng.integers(-2 ** 31, 2 ** 31, 6, dtype=np.int32)
    dots = wrap((w.astype(np.int64) * x.reshape(-1).astype(np.int64)).sum(axis=1) % 2 ** 32)
    assert vb.vector_cmul(x.reshape(-1), w[0]) == dots[0]
    np.testing.assert_array_equal(vb.net_layer_linear(x, w, b, -3),
                                  tdiv(wrap(dots.astype(np.int64) + b), -3))
    s = rng.integers(-32768, 32768, 3, dtype=np.int16)
    m = x.copy()
    vb.net_layer_bn(m, s, b[:3], 9)
    ref = wrap(tdiv(wrap(x.astype(np.int64) * s[:, None, None]), 9) + b[:3, None, None])
    np.testing.assert_array_equal(m, ref)
    img = rng.integers(0, 256, (3, 4, 4), dtype=np.uint8)
    ref = wrap(tdiv(img.astype(np.int64) * s[:, None, None], -4) + b[:3, None, None])
    np.testing.assert_array_equal(vb.net_layer_bn_byte(img, s, b[:3], -4), ref)


@pytest.mark.parametrize("kernel,stride", [(2, 2), ((3, 2), (1, 2)), ((1, 5), (2, 1)), (4, 3)])
def test_pooling_matches_reference(rng, kernel, stride):
    x = rng.integers(-2 ** 31, 2 ** 31, (3, 9, 10), dtype=np.int32)
    kh, kw = kernel if isinstance(kernel, tuple) else (kernel, kernel)
    sy, sx = stride if isinstance(stride, tuple) else (stride, stride)
    oh, ow = (9 - kh) // sy + 1, (10 - kw) // sx + 1
    win = np.stack([x[:, i * sy:i * sy + kh, j * sx:j * sx + kw].reshape(3, -1)
                    for i in range(oh) for j in range(ow)], axis=1).astype(np.int64)
    mx = np.maximum(win.max(axis=2), -1000000000).reshape(3, oh, ow)
    sm = wrap(win.sum(axis=2)).reshape(3, oh, ow)
    np.testing.assert_array_equal(vb.pooling_max(x, kernel, stride), mx)
    np.testing.assert_array_equal(vb.pooling_sum(x, kernel, stride), sm)
    np.testing.assert_array_equal(vb.pooling_avg(x, kernel, stride), tdiv(sm, kh * kw))
    # One plane at a time gives the same as the whole map.
    np.testing.assert_array_equal(vb.pooling_max(x[1], kernel, stride), mx[1])
