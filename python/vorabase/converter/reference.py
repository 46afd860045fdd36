# SPDX-License-Identifier: Apache-2.0
"""A plain float64 NumPy reading of the float layers, for models that did not
come from PyTorch, and the exact window sums the quantizer measures (integer
operands in float64 are exact while sums stay below 2^53)."""
import numpy as np


def conv(x, w, stride, pad):
    """(N, C, H, W) with (K, C, kh, kw) weights, pads (top, left, bottom, right); no bias."""
    t, l, b, r = pad
    x = np.pad(x, ((0, 0), (0, 0), (t, b), (l, r)))
    n, c, h, wd = x.shape
    k, _, kh, kw = w.shape
    sy, sx = stride
    oh, ow = (h - kh) // sy + 1, (wd - kw) // sx + 1
    out = np.zeros((n, k, oh, ow))
    for r_ in range(kh):
        for q in range(kw):
            patch = x[:, :, r_:r_ + sy * (oh - 1) + 1:sy, q:q + sx * (ow - 1) + 1:sx]
            out += np.einsum("nchw,kc->nkhw", patch, w[:, :, r_, q], optimize=True)
    return out


def pool(x, kernel, stride, pad, kind):
    t, l, b, r = pad
    if kind == "max" and any(pad):
        x = np.pad(x, ((0, 0), (0, 0), (t, b), (l, r)), constant_values=-np.inf)
    else:
        x = np.pad(x, ((0, 0), (0, 0), (t, b), (l, r)))
    n, c, h, w = x.shape
    kh, kw = kernel
    sy, sx = stride
    oh, ow = (h - kh) // sy + 1, (w - kw) // sx + 1
    acc = None
    for r_ in range(kh):
        for q in range(kw):
            v = x[:, :, r_:r_ + sy * (oh - 1) + 1:sy, q:q + sx * (ow - 1) + 1:sx]
            acc = v.copy() if acc is None else (np.maximum(acc, v) if kind == "max" else acc + v)
    return acc if kind == "max" else acc / (kh * kw)


def layer(l, x):
    """One float layer on a batch: (N, C, H, W) maps or (N, n) vectors."""
    op = l["op"]
    if op == "conv":
        return conv(x, l["w"], l["stride"], l["pad"]) + l["b"][None, :, None, None]
    if op == "bn":
        return x * l["scale"][None, :, None, None] + l["shift"][None, :, None, None]
    if op == "relu":
        return np.maximum(x, 0)
    if op == "prelu":
        s = l["slopes"].reshape((1, -1) + (1,) * (x.ndim - 2))
        return np.where(x < 0, x * s, x)
    if op == "tanh":
        return np.tanh(x)
    if op == "sigmoid":
        return 1 / (1 + np.exp(-x))
    if op in ("maxpool", "avgpool"):
        return pool(x, l["kernel"], l["stride"], l["pad"], op[:3])
    if op == "pad":
        t, le, b, r = l["pad"]
        x = x[:, :, max(-t, 0):x.shape[2] - max(-b, 0), max(-le, 0):x.shape[3] - max(-r, 0)]
        return np.pad(x, ((0, 0), (0, 0), (max(t, 0), max(b, 0)), (max(le, 0), max(r, 0))))
    if op == "linear":
        return x.reshape(len(x), -1) @ l["w"].T + l["b"]
    if op == "l2norm":
        x = x.reshape(len(x), -1)
        return x / np.sqrt((x * x).sum(axis=1, keepdims=True))
    if op == "softmax2":
        x = x.reshape(len(x), -1)
        e = np.exp(x - x.max(axis=1, keepdims=True))
        return e / e.sum(axis=1, keepdims=True)
    raise AssertionError(op)


def forward(layers, x):
    """Every layer's output on a float batch (N, C, H, W)."""
    outs = []
    for l in layers:
        x = layer(l, x)
        outs.append(x)
    return outs
