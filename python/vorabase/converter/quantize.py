# SPDX-License-Identifier: Apache-2.0
"""Post-training quantization: float layers and calibration images in, the
integer layers of the library out.

Every value between layers is an int32 standing for value / scale, with a
power-of-two scale chosen per rescaling layer (convolution, fully connected
layer). A rescaling layer with float weights w, biases b, input scale s_in
and output scale s_out gets
    divisor d, weights round(w * s_out * d / s_in), biases round(b * s_out * d),
so that its integer output is its float output times s_out. The weights use
as much of their range (int16, or the 8-bit range) as the 32-bit sums allow:
the library wraps silently, so on the calibration set no sum may come within
the headroom of 2^31 (2 bits by default: sums stay below 2^29). The output
scale is the largest power of two with which the next rescaling layer can
still use its whole weight range under that bound.

Sums are measured exactly: integer operands in float64 give exact window sums
while they stay below 2^53. The integer calibration maps that feed each
layer come from the library itself, layer by layer.
"""
import math

import numpy as np

from . import reference
from .. import nn

RESCALING = ("conv", "linear", "bn")
FINAL_RANGE = 2 ** 16      # integer range of the last rescaling layer's largest output
MAP_RANGE = 2 ** 24        # no value between layers beyond this (exact float32 steps)


def _pow2_floor(v):
    return 2.0 ** math.floor(math.log2(v)) if v >= 1 else 1.0


def _run(layers, batch):
    """The library's output of the integer layers on every item of batch."""
    out = []
    for x in batch:
        for l in layers:
            x = nn._run_layer(l, x)
        out.append(x)
    return np.stack(out)


class Quantizer:
    def __init__(self, layers, input_shape, bits=16, headroom_bits=2, signed=False):
        self.layers = layers
        self.input_shape = input_shape
        self.wmax = 32767 if bits == 16 else 127
        self.limit = 2 ** (31 - headroom_bits)
        self.signed = signed

    def _need(self, j, amax):
        """Largest input scale of the next rescaling layer after j at which it
        keeps its whole weight range, as a cap on layer j's output scale."""
        f = 1.0
        for k in range(j + 1, len(self.layers)):
            l = self.layers[k]
            if l["op"] in ("conv", "linear"):
                m_max = self.wmax / max(np.abs(l["w"]).max(), 1e-30)
                return self.limit / (max(amax[k], 1e-30) * m_max) / f, False
            if l["op"] == "bn":
                return self.limit / (max(amax[k - 1], 1e-30) * self.wmax) / f, False
            if l["op"] == "sigmoid":
                f *= 2
            if l["op"] == "l2norm":
                # outScale * v must not wrap: keep the embedding within 2^16.
                return 2 ** 16 / max(amax[k - 1], 1e-30) / f, False
        return math.inf, True

    def run(self, calib_u, x_float):
        """calib_u: the calibration samples as the byte convolution reads them
        (N, C, H, W) uint8; x_float: the float model's input for them."""
        outs = reference.forward(self.layers, x_float)
        amax = [float(np.abs(o).max()) if o.size else 0.0 for o in outs]
        ints = []
        X = calib_u
        s_in = 1.0
        for j, l in enumerate(self.layers):
            op = l["op"]
            new = []
            if op in ("conv", "linear"):
                new, s_in = self._rescale(j, l, X, s_in, amax, new)
            elif op == "bn":
                new.append(self._bn(j, l, X, s_in))
            elif op == "relu":
                new.append({"op": "relu"})
            elif op == "prelu":
                new.append({"op": "prelu", "slopes": l["slopes"].astype(np.float32)})
            elif op == "tanh":
                new.append({"op": "tanh", "scale": int(s_in)})
            elif op == "sigmoid":
                new.append({"op": "sigmoid", "scale": int(2 * s_in)})
                s_in = 2 * s_in
            elif op in ("maxpool", "avgpool"):
                t, le, b, r = l["pad"]
                if any(l["pad"]):
                    new.append({"op": "pad", "pad": [t, b, le, r]})
                new.append({"op": op, "kernel": list(l["kernel"]), "stride": list(l["stride"])})
            elif op == "pad":
                t, le, b, r = l["pad"]
                new.append({"op": "pad", "pad": [t, b, le, r]})
            elif op == "l2norm":
                vmax = max(float(np.abs(X).max()), 1.0)
                out_scale = int(min(2 ** 14, _pow2_floor(self.limit / vmax)))
                new.append({"op": "l2norm", "in_scale": int(s_in), "out_scale": out_scale,
                            "addend": 0, "zero": out_scale // 2})
                s_in = float(out_scale)
            elif op == "softmax2":
                new.append({"op": "softmax2", "scale": int(s_in)})
            else:
                raise AssertionError(op)
            for n in new:
                n.setdefault("scale", s_in)
                n.setdefault("zero", 0)
                n["name"] = l["nodes"][0]
            new[-1]["of"] = j
            new[-1]["nodes"] = l["nodes"]
            ints += new
            X = _run(new, X) if op != "softmax2" else X.reshape(len(X), -1)
        # The scale argument of tanh, sigmoid and softmax2 is also the scale
        # of their integer outputs (softmax2's are its input scores).
        return ints

    def _sums(self, l, X, wq, first):
        X = X.astype(np.float64)
        if l["op"] == "linear":
            return X.reshape(len(X), -1) @ wq.T.astype(np.float64)
        if first and self.signed:
            t, le, b, r = l["pad"]
            u = X.astype(np.int64)
            u = np.where(u == 255, -128, u - 127).astype(np.float64)
            u = np.pad(u, ((0, 0), (0, 0), (t, b), (le, r)), constant_values=-127)
            return reference.conv(u, wq.astype(np.float64), l["stride"], (0, 0, 0, 0))
        return reference.conv(X, wq.astype(np.float64), l["stride"], l["pad"])

    def _rescale(self, j, l, X, s_in, amax, new):
        first = j == 0
        w, b = l["w"], l["b"]
        m_max = self.wmax / max(float(np.abs(w).max()), 1e-30)
        need, final = self._need(j, amax)
        a = max(amax[j], 1e-30)
        # The scale is also the integer argument of tanh, sigmoid and the heads.
        cap = min(need, m_max * s_in, (FINAL_RANGE if final else MAP_RANGE) / a, MAP_RANGE)
        s_out = _pow2_floor(cap)
        d = max(1, math.floor(m_max * s_in / s_out))
        why = "the whole weight range"
        while True:
            m = s_out * d / s_in
            wq = np.ascontiguousarray(np.clip(np.rint(w * m), -self.wmax, self.wmax), np.int16)
            bq = np.rint(b * s_out * d)
            if l["op"] == "linear":
                bq = bq + d // 2       # the fully connected layer has no rounding term
            S = self._sums(l, X, wq, first)
            acc = S + (bq[None, :, None, None] if S.ndim == 4 else bq[None, :])
            if l["op"] == "conv":
                acc = acc + d // 2
            A = float(np.abs(acc).max()) if acc.size else 0.0
            if A < self.limit and np.abs(bq).max() < self.limit:
                break
            why = "the headroom of the 32-bit sums"
            d2 = math.floor(d * self.limit / max(A, 1.0) * 0.98)
            if d2 >= 1 and d2 < d:
                d = d2
            elif s_out > 1:
                s_out /= 2
                d = max(1, math.floor(m_max * s_in / s_out))
            else:
                raise ValueError(f"node {l['nodes'][0]!r}: no divisor keeps its sums below "
                                 f"2^{int(math.log2(self.limit))} on the calibration set")
        if first:
            kind = {"op": "conv_byte", "mode": 1 if self.signed else 0}
        else:
            kind = {"op": l["op"]}
        t, le, bo, r = l.get("pad", (0, 0, 0, 0))
        if l["op"] == "conv" and (t != bo or le != r):
            new.append({"op": "pad", "pad": [t, bo, le, r], "scale": s_in})
            t, le = 0, 0
        layer = dict(kind)
        layer["weights"] = wq
        layer["bias" if l["op"] == "conv" else "biases"] = bq.astype(np.int32)
        layer["divisor"] = int(d)
        if l["op"] == "conv":
            layer["stride"] = list(l["stride"])
            layer["pad"] = [t, le]
        layer["scale"] = s_out
        layer["chosen"] = {
            "weight_multiplier": m, "largest_weight": int(np.abs(wq).max()),
            "weight_range": self.wmax, "largest_sum": A, "sum_share_of_2^31": A / 2 ** 31,
            "limited_by": why}
        new.append(layer)
        return new, s_out

    def _bn(self, j, l, X, s_in):
        g, h = l["scale"], l["shift"]
        xmax = max(float(np.abs(X).max()), 1.0)
        gmax = max(float(np.abs(g).max()), 1e-30)
        D = max(1, math.floor(min(self.wmax / gmax, self.limit / (xmax * gmax))))
        G = np.clip(np.rint(g * D), -32767, 32767).astype(np.int16)
        A = xmax * float(np.abs(G.astype(np.float64)).max())
        return {"op": "bn", "scales": G, "biases": np.rint(h * s_in).astype(np.int32),
                "divisor": int(D), "scale": s_in,
                "chosen": {"largest_product": A, "sum_share_of_2^31": A / 2 ** 31,
                           "limited_by": "the whole int16 range" if self.wmax / gmax <=
                           self.limit / (xmax * gmax) else "the headroom of the products"}}
