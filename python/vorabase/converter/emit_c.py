# SPDX-License-Identifier: Apache-2.0
"""net.c and net.h: an integer network as one dependency-free C function that
calls the library's exported layers, its weights as constant arrays.

    int PREFIX_run(const uint8_t* image, int32_t* outputs);
        image: PREFIX_INPUT_CHANNELS planes of PREFIX_INPUT_HEIGHT x
        PREFIX_INPUT_WIDTH bytes; writes PREFIX_OUTPUTS int32 values.
        Returns 0, or -1 when the library or the heap refused a buffer.
    float PREFIX_meaning(const int32_t* outputs, int index);
        the float meaning of output index (a probability for a softmax head).

Every buffer the function gets (maps from the library, its own pooling and
vector buffers) is released before it returns, on every path.
"""
import os

import numpy as np


def _array(ctype, name, values):
    flat = [str(int(v)) if ctype != "float" else _float(v) for v in np.asarray(values).ravel()]
    rows = [", ".join(flat[i:i + 16]) for i in range(0, len(flat), 16)] or ["0"]
    return f"static const {ctype} {name}[{max(len(flat), 1)}] = {{\n  " + \
        ",\n  ".join(rows) + "\n};\n"


def _float(v):
    v = float(np.float32(v))
    return f"{v!r}f" if np.isfinite(v) else "0.0f"


class _Gen:
    def __init__(self, p):
        self.p = p
        self.body = []
        self.data = []
        self.cur = "image"      # the current values: image, m (library map) or h (heap)

    def emit(self, line):
        self.body.append("  " + line)

    def release(self, what):
        if what == "m":
            return "freeMemory(m); m = NULL;"
        if what == "h":
            return "free(h); h = NULL;"
        return ""

    def fail(self):
        return f"{{ {self.release(self.cur)} return -1; }}".replace("{  ", "{ ")

    def take(self, kind):
        """t holds the new values (of kind m or h): release the old ones, keep t."""
        self.emit(f"if (t == NULL) {self.fail()}")
        old = self.release(self.cur)
        if old:
            self.emit(old)
        self.emit(f"{kind} = t;")
        self.cur = kind


def write(net, folder, prefix="net"):
    """Writes folder/net.c and folder/net.h for net (a vorabase.nn.Network)."""
    p = prefix
    g = _Gen(p)
    c, h, w = net.input_shape
    shape = (c, h, w)
    for i, l in enumerate(net.layers):
        op = l["op"]
        g.emit(f"/* {i}: {op} ({l.get('name', '')}) */")
        if op in ("conv_byte", "conv"):
            k, _, kh, kw = l["weights"].shape
            g.data.append(_array("int16_t", f"w{i}", l["weights"]))
            g.data.append(_array("int32_t", f"b{i}", l["bias"]))
            sy, sx = l["stride"]
            py, px = l["pad"]
            fn = "net_layer_convolution_byte" if op == "conv_byte" else "net_layer_convolution"
            mode = f", {int(l['mode'])}" if op == "conv_byte" else ""
            g.emit(f"t = {fn}({g.cur}, {shape[0]}, {shape[1]}, {shape[2]}, {k}, w{i}, {kh}, "
                   f"{kw}, b{i}, {sx}, {sy}, {px}, {py}, NULL, {l['divisor']}{mode});")
            g.take("m")
            shape = (k, (shape[1] + 2 * py - kh) // sy + 1, (shape[2] + 2 * px - kw) // sx + 1)
        elif op == "pad":
            t_, b_, l_, r_ = l["pad"]
            g.emit(f"s.channels = {shape[0]}; s.height = {shape[1]}; s.width = {shape[2]};")
            g.emit(f"t = net_layer_padding({g.cur}, &s, {t_}, {b_}, {l_}, {r_});")
            g.take("m")
            shape = (shape[0], shape[1] + t_ + b_, shape[2] + l_ + r_)
        elif op == "bn":
            g.data.append(_array("int16_t", f"g{i}", l["scales"]))
            g.data.append(_array("int32_t", f"b{i}", l["biases"]))
            g.emit(f"s.channels = {shape[0]}; s.height = {shape[1]}; s.width = {shape[2]};")
            g.emit(f"net_layer_bn({g.cur}, &s, g{i}, b{i}, {l['divisor']});")
        elif op == "relu":
            g.emit(f"activate_relu({g.cur}, {int(np.prod(shape))});")
        elif op == "prelu":
            g.data.append(_array("float", f"p{i}", l["slopes"]))
            per = int(np.prod(shape[1:])) if len(shape) == 3 else 1
            g.emit(f"activate_prelu({g.cur}, {shape[0]}, {per}, p{i});")
        elif op in ("tanh", "sigmoid"):
            g.emit(f"activate_{op}({g.cur}, {int(np.prod(shape))}, {int(l['scale'])});")
        elif op in ("maxpool", "avgpool"):
            kh, kw = l["kernel"]
            sy, sx = l["stride"]
            oh, ow = (shape[1] - kh) // sy + 1, (shape[2] - kw) // sx + 1
            fn = "pooling_max" if op == "maxpool" else "pooling_avg"
            g.emit(f"t = (int32_t*)malloc({shape[0] * oh * ow} * sizeof *t);")
            g.emit("if (t != NULL)")
            g.emit(f"  for (c = 0; c < {shape[0]}; ++c)")
            g.emit(f"    {fn}({g.cur} + c * {shape[1] * shape[2]}, {shape[1]}, {shape[2]}, "
                   f"t + c * {oh * ow}, {kh}, {kw}, {sy}, {sx});")
            g.take("h")
            shape = (shape[0], oh, ow)
        elif op == "linear":
            m_, n_ = l["weights"].shape
            g.data.append(_array("int16_t", f"w{i}", l["weights"]))
            g.data.append(_array("int32_t", f"b{i}", l["biases"]))
            g.emit(f"t = (int32_t*)malloc({m_} * sizeof *t);")
            g.emit(f"if (t != NULL) net_layer_linear({g.cur}, {n_}, t, {m_}, w{i}, b{i}, "
                   f"{l['divisor']});")
            g.take("h")
            shape = (m_,)
        elif op == "l2norm":
            g.emit(f"normalize1D2({g.cur}, {int(np.prod(shape))}, {l['addend']}, "
                   f"{l['in_scale']}, {l['out_scale']});")
            shape = (int(np.prod(shape)),)
        elif op == "softmax2":
            shape = (2,)
        else:
            raise ValueError(f"unknown layer {op!r}")
    n = int(np.prod(shape))
    g.emit(f"memcpy(outputs, {g.cur}, {n} * sizeof *outputs);")
    g.emit(g.release(g.cur))
    g.emit("return 0;")
    last = net.layers[-1]
    up = p.upper()
    if last["op"] == "softmax2":
        meaning = (f"  float p0 = v2_softmax(outputs, {int(last['scale'])});\n"
                   "  return index == 0 ? p0 : 1.0f - p0;\n")
        what = "the probability of class index (a two-class softmax)"
    else:
        meaning = (f"  return (float)(((double)outputs[index] - {float(last['zero'])!r}) / "
                   f"{float(last['scale'])!r});\n")
        what = (f"(outputs[index] - {last['zero']}) / {float(last['scale'])!r}")
    summary = ", ".join(l["op"] for l in net.layers)
    ops = {l["op"] for l in net.layers}
    decls = "  int32_t *m = NULL, *t; /* a map of the library */"
    if ops & {"maxpool", "avgpool", "linear"}:
        decls += "\n  int32_t* h = NULL; /* a buffer of this function */"
    if ops & {"pad", "bn"}:
        decls += "\n  net_shape s;"
    if ops & {"maxpool", "avgpool"}:
        decls += "\n  int c;"
    header = f"""/* SPDX-License-Identifier: Apache-2.0 */
/* Written by python3 -m vorabase convert: an integer network over
 * {c} x {h} x {w} byte images through the vorabase library
 * ({summary}). */
#ifndef {up}_NET_H
#define {up}_NET_H

#include <stdint.h>

#define {up}_INPUT_CHANNELS {c}
#define {up}_INPUT_HEIGHT {h}
#define {up}_INPUT_WIDTH {w}
#define {up}_OUTPUTS {n}

#ifdef __cplusplus
extern "C" {{
#endif

/* Runs the network on one image of {up}_INPUT_CHANNELS planes of
 * {up}_INPUT_HEIGHT x {up}_INPUT_WIDTH bytes and writes {up}_OUTPUTS
 * integer outputs. Returns 0, or -1 when a buffer was refused (nothing is
 * then kept). */
int {p}_run(const uint8_t* image, int32_t* outputs);

/* The float meaning of output index: {what}. */
float {p}_meaning(const int32_t* outputs, int index);

#ifdef __cplusplus
}}
#endif

#endif
"""
    source = f"""/* SPDX-License-Identifier: Apache-2.0 */
/* Written by python3 -m vorabase convert; see net.h. */
#include <stdlib.h>
#include <string.h>

#include "net.h"
#include "vorabase.h"

{"".join(g.data)}
int {p}_run(const uint8_t* image, int32_t* outputs) {{
{decls}
{chr(10).join(g.body)}
}}

float {p}_meaning(const int32_t* outputs, int index) {{
{meaning}}}
"""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "net.c"), "w", encoding="utf-8") as f:
        f.write(source)
    with open(os.path.join(folder, "net.h"), "w", encoding="utf-8") as f:
        f.write(header)
