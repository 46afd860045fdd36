# SPDX-License-Identifier: Apache-2.0
"""Integer networks made by the converter (python3 -m vorabase convert), run
through the library's layers.

    net = vorabase.nn.load("out/digits")
    result = net(images)        # uint8 (C, H, W) or a batch (N, C, H, W)
    result.integer              # int32 outputs, (n,) or (N, n)
    result.float                # what they stand for

A network folder holds two files:

manifest.json
    {"format": "vorabase-network", "version": 1,
     "input": {"channels": C, "height": H, "width": W},
     "output": {"kind": "scores" | "probabilities" | "embedding", "size": n},
     "layers": [LAYER, ...]}
    Each LAYER names its library call in "op" and gives its parameters; its
    arrays are {"offset": bytes, "dtype": "int16" | "int32" | "float32",
    "shape": [...]} into weights.bin. "scale" and "zero" give the meaning of
    the layer's output values: value v stands for (v - zero) / scale.
      conv_byte  net_layer_convolution_byte: weights (K, C, kh, kw), bias (K),
                 divisor, stride [sy, sx], pad [py, px], mode (0 unsigned,
                 1 signed)
      conv       net_layer_convolution: as conv_byte without mode
      pad        net_layer_padding: pad [top, bottom, left, right]
      bn         net_layer_bn: scales (C) int16, biases (C), divisor
      relu       activate_relu
      prelu      activate_prelu: slopes (C) float32
      tanh, sigmoid  activate_tanh / activate_sigmoid: scale (the layer's
                 integer argument)
      maxpool, avgpool  pooling_max / pooling_avg on every plane: kernel
                 [kh, kw], stride [sy, sx]
      linear     net_layer_linear on the flat map: weights (M, N), biases (M),
                 divisor
      l2norm     normalize1D2: in_scale (the scale argument), out_scale, addend
      softmax2   v2_softmax of the two scores: scale. The integer outputs are
                 the scores; their float meaning is the two probabilities.
    Other keys ("name", "nodes", "of", "chosen") are notes for people.
weights.bin
    the arrays, little-endian, each at an offset that is a multiple of 8.
"""
import json
import os

import numpy as np

from . import conv as _conv
from . import layers as _layers
from . import padding as _padding

FORMAT = "vorabase-network"
VERSION = 1
_ARRAYS = {"weights", "bias", "biases", "scales", "slopes"}


class Result:
    """Integer outputs of a network and their float meaning."""

    def __init__(self, integer, meaning):
        self.integer = integer
        self.float = meaning

    def __repr__(self):
        return f"Result(integer={self.integer!r}, float={self.float!r})"


_IN_PLACE = {"bn", "relu", "prelu", "tanh", "sigmoid", "l2norm"}


def _run_layer(l, x):
    op = l["op"]
    if op in _IN_PLACE:
        x = x.copy()  # the trace keeps every layer's output
    if op == "conv_byte":
        return _conv.net_layer_convolution_byte(x, l["weights"], l["bias"], l["divisor"],
                                                tuple(l["stride"]), tuple(l["pad"]),
                                                signed=bool(l["mode"]))
    if op == "conv":
        return _conv.net_layer_convolution(x, l["weights"], l["bias"], l["divisor"],
                                           tuple(l["stride"]), tuple(l["pad"]))
    if op == "pad":
        return _padding.net_layer_padding(x, *l["pad"])
    if op == "bn":
        return _layers.net_layer_bn(x, l["scales"], l["biases"], l["divisor"])
    if op == "relu":
        return _layers.activate_relu(x)
    if op == "prelu":
        return _layers.activate_prelu(x, l["slopes"])
    if op == "tanh":
        return _layers.activate_tanh(x, l["scale"])
    if op == "sigmoid":
        return _layers.activate_sigmoid(x, l["scale"])
    if op == "maxpool":
        return _layers.pooling_max(x, tuple(l["kernel"]), tuple(l["stride"]))
    if op == "avgpool":
        return _layers.pooling_avg(x, tuple(l["kernel"]), tuple(l["stride"]))
    if op == "linear":
        return _layers.net_layer_linear(x.reshape(-1), l["weights"], l["biases"], l["divisor"])
    if op == "l2norm":
        return _layers.normalize1D2(x.reshape(-1), l["addend"], l["in_scale"],
                                    l["out_scale"])
    if op == "softmax2":
        return x.reshape(-1)
    raise ValueError(f"unknown layer {op!r}")


class Network:
    """An integer network: input (C, H, W) uint8 images, layers as in the
    manifest (arrays as NumPy arrays)."""

    def __init__(self, input_shape, layers, kind="scores"):
        self.input_shape = tuple(int(v) for v in input_shape)
        self.layers = layers
        self.kind = kind

    @property
    def output_size(self):
        return int(self.trace(np.zeros(self.input_shape, np.uint8))[-1].size)

    def trace(self, image):
        """Every layer's integer output for one (C, H, W) uint8 image."""
        image = np.ascontiguousarray(image)
        if image.dtype != np.uint8 or image.shape != self.input_shape:
            raise ValueError(f"the network reads uint8 images of shape {self.input_shape}, "
                             f"got {image.dtype} {image.shape}")
        outs, x = [], image
        for l in self.layers:
            x = _run_layer(l, x)
            outs.append(x)
        return outs

    def meaning(self, integer):
        """The float meaning of final integer outputs (n,) or (N, n)."""
        integer = np.asarray(integer, np.int32)
        last = self.layers[-1]
        if last["op"] == "softmax2":
            flat = integer.reshape(-1, 2)
            p = np.array([_layers.v2_softmax(np.ascontiguousarray(s), last["scale"])
                          for s in flat], np.float32)
            return np.stack([p, np.float32(1) - p], axis=1).reshape(integer.shape)
        return ((integer.astype(np.float64) - last["zero"]) / last["scale"]).astype(np.float32)

    def __call__(self, images):
        images = np.asarray(images)
        single = images.ndim == 3
        batch = images[np.newaxis] if single else images
        if batch.ndim != 4:
            raise ValueError(f"images must be (C, H, W) or (N, C, H, W), got {images.shape}")
        ints = np.stack([self.trace(img)[-1].reshape(-1) for img in batch]) if len(batch) else \
            np.zeros((0, self.output_size), np.int32)
        meaning = self.meaning(ints)
        return Result(ints[0], meaning[0]) if single else Result(ints, meaning)

    def save(self, folder):
        os.makedirs(folder, exist_ok=True)
        blob = bytearray()
        layers = []
        for l in self.layers:
            out = {}
            for k, v in l.items():
                if k in _ARRAYS:
                    v = np.ascontiguousarray(v)
                    blob += b"\0" * (-len(blob) % 8)
                    out[k] = {"offset": len(blob), "dtype": v.dtype.name,
                              "shape": list(v.shape)}
                    blob += v.astype(v.dtype.newbyteorder("<")).tobytes()
                else:
                    out[k] = v
            layers.append(out)
        c, h, w = self.input_shape
        manifest = {"format": FORMAT, "version": VERSION,
                    "input": {"channels": c, "height": h, "width": w},
                    "output": {"kind": self.kind, "size": self.output_size},
                    "layers": layers}
        with open(os.path.join(folder, "weights.bin"), "wb") as f:
            f.write(bytes(blob))
        # One layer a line: small enough to read, and to diff.
        head = {k: v for k, v in manifest.items() if k != "layers"}
        text = json.dumps(head, default=_plain)[:-1] + ', "layers": [\n' + \
            ",\n".join(" " + json.dumps(l, default=_plain) for l in layers) + "\n]}\n"
        with open(os.path.join(folder, "manifest.json"), "w", encoding="utf-8") as f:
            f.write(text)


def _plain(v):
    if isinstance(v, np.integer):
        return int(v)
    if isinstance(v, np.floating):
        return float(v)
    if isinstance(v, np.ndarray):
        return v.tolist()
    raise TypeError(type(v))


def load(folder):
    """The network in folder (manifest.json and weights.bin)."""
    with open(os.path.join(folder, "manifest.json"), encoding="utf-8") as f:
        m = json.load(f)
    if m.get("format") != FORMAT or m.get("version") != VERSION:
        raise ValueError(f"{folder}: not a {FORMAT} version {VERSION} manifest")
    with open(os.path.join(folder, "weights.bin"), "rb") as f:
        blob = f.read()
    layers = []
    for l in m["layers"]:
        l = dict(l)
        for k in _ARRAYS & set(l):
            a = l[k]
            dt = np.dtype(a["dtype"]).newbyteorder("<")
            n = int(np.prod(a["shape"], dtype=np.int64))
            end = a["offset"] + n * dt.itemsize
            if a["offset"] < 0 or end > len(blob):
                raise ValueError(f"{folder}: array {k} of layer {l.get('name')} lies outside "
                                 "weights.bin")
            l[k] = np.frombuffer(blob, dt, n, a["offset"]).astype(dt.newbyteorder("=")) \
                .reshape(a["shape"])
        layers.append(l)
    i = m["input"]
    return Network((i["channels"], i["height"], i["width"]), layers, m["output"]["kind"])
