# SPDX-License-Identifier: Apache-2.0
"""From a trained float model (ONNX) to an integer network of the library.

    python3 -m vorabase convert MODEL.onnx --calibration INPUTS.npy --out DIR
    vorabase.convert(model, calibration, out=DIR)

The model is read and checked whole first (graph.py): an operator the
layers cannot carry fails naming its node before anything is written. Then
the quantizer (quantize.py) picks weights, biases and divisors from the
calibration images, the network is saved (vorabase.nn documents the folder),
and a report compares it with the float model. With emit_c, DIR also gets
net.c and net.h (emit_c.py).

Inputs are 8-bit images (N, C, H, W) uint8, read by the byte convolution;
the float model sees byte * input_scale + input_shift per channel
(mean / std: (byte / 255 - mean) / std), folded into the first layer.
"""
import argparse
import os
import sys

import numpy as np

from .graph import UnsupportedModel, read
from . import reference
from .quantize import Quantizer
from .. import nn

__all__ = ["UnsupportedModel", "Conversion", "convert", "from_torch", "main"]


def from_torch(module, example):
    """Exports a PyTorch module to ONNX in memory (bytes), traced on example
    (a float tensor of one batch, (N, C, H, W))."""
    import io
    import torch
    f = io.BytesIO()
    module = module.eval()
    with torch.no_grad():
        torch.onnx.export(module, example, f, input_names=["image"], output_names=["output"],
                          dynamic_axes={"image": {0: "n"}, "output": {0: "n"}},
                          opset_version=13, do_constant_folding=True)
    return f.getvalue()


class Conversion:
    """What convert() made: the network, the report text and its numbers."""

    def __init__(self, network, report, stats):
        self.network, self.report, self.stats = network, report, stats


def _per_channel(name, v, c, default):
    if v is None:
        return np.full(c, default, np.float64)
    v = np.asarray(v, np.float64).reshape(-1)
    if v.size == 1:
        v = np.full(c, v[0])
    if v.size != c:
        raise ValueError(f"{name}: one value or one per input channel ({c}), got {v.size}")
    return v


def _images(name, a, shape):
    a = np.asarray(a)
    if a.ndim == 3 and shape[0] == 1:
        a = a[:, None]
    if a.dtype != np.uint8 or a.ndim != 4 or tuple(a.shape[1:]) != tuple(shape):
        raise ValueError(f"{name}: uint8 images (N, {', '.join(map(str, shape))}) expected, "
                         f"got {a.dtype} {a.shape}")
    if len(a) == 0:
        raise ValueError(f"{name}: no images")
    return np.ascontiguousarray(a)


def convert(model, calibration, out=None, *, bits=16, headroom_bits=2, mean=None, std=None,
            signed=False, test=None, labels=None, emit_c=False, c_prefix="net",
            float_model=None):
    """Converts an ONNX model (path, bytes or onnx.ModelProto, or a PyTorch
    module, exported with from_torch) to an integer network, calibrated on
    calibration (uint8 (N, C, H, W)).

    test / labels: held-out images and their classes for the report (the
    calibration set when test is None). float_model: a callable giving the
    float outputs of a float batch (for a model from PyTorch, the module),
    the reference of the report; else the NumPy reading of the graph.
    Returns a Conversion; writes out (with net.c/net.h if emit_c) when given.
    """
    if hasattr(model, "forward") and hasattr(model, "eval"):
        # A PyTorch module: exported here, and its own outputs are the reference.
        import torch
        cal = np.asarray(calibration)
        example = torch.zeros((1, 1) + cal.shape[1:] if cal.ndim == 3 else (1,) + cal.shape[1:])
        float_model = model if float_model is None else float_model
        model = from_torch(model, example)
    if bits not in (8, 16):
        raise ValueError(f"bits must be 8 or 16, got {bits}")
    if not 0 <= headroom_bits <= 8:
        raise ValueError(f"headroom_bits must lie in [0, 8], got {headroom_bits}")
    shape, layers = read(model)
    c = shape[0]
    # The float model reads byte * scale + shift.
    std_ = _per_channel("std", std, c, 1.0)
    scale = 1.0 / (255.0 * std_)
    shift = -_per_channel("mean", mean, c, 0.0) / std_
    calibration = _images("calibration", calibration, shape)
    held_out = test is not None
    test = _images("test", test, shape) if held_out else calibration

    first = layers[0]
    w0 = first["w"]
    # The byte convolution reads u = byte (unsigned) or byte - 127 (signed).
    zero = 127.0 if signed else 0.0
    first_q = dict(first, w=w0 * scale[None, :, None, None],
                   b=first["b"] + (w0 * (shift + zero * scale)[None, :, None, None]).sum(
                       axis=(1, 2, 3)))
    qlayers = [first_q] + layers[1:]

    def float_input(u):
        return u.astype(np.float64) * scale[None, :, None, None] + shift[None, :, None, None]

    q = Quantizer(qlayers, shape, bits=bits, headroom_bits=headroom_bits, signed=signed)
    calib_u = calibration
    ints = q.run(calib_u, float_input(calib_u).astype(np.float64))
    kind = {"softmax2": "probabilities", "l2norm": "embedding"}.get(layers[-1]["op"], "scores")
    net = nn.Network(shape, ints, kind)

    warnings = []
    if any(shift) and any(first["pad"]):
        warnings.append("the first convolution pads: its border reads byte 0, which the float "
                        "model sees as the input shift, not 0")
    if signed and (calibration == 255).any():
        warnings.append("signed mode reads byte 255 as -128: the calibration images hold 255")
    report, stats = _report(net, layers, test, labels, float_input, float_model, bits,
                            headroom_bits, signed, scale, shift, warnings, held_out)
    if out is not None:
        net.save(out)
        with open(os.path.join(out, "report.txt"), "w", encoding="utf-8") as f:
            f.write(report)
        if emit_c:
            from .emit_c import write
            write(net, out, c_prefix)
    return Conversion(net, report, stats)


def _top1(v):
    return np.argmax(v.reshape(len(v), -1), axis=1)


def _report(net, layers, test, labels, float_input, float_model, bits, headroom_bits, signed,
            scale, shift, warnings, held_out):
    xf = float_input(test)
    ref = reference.forward(layers, xf)
    if float_model is not None:
        if hasattr(float_model, "forward"):      # a PyTorch module
            import torch
            module = float_model.eval()
            with torch.no_grad():
                fout = module(torch.from_numpy(xf.astype(np.float32))).numpy()
        else:
            fout = float_model(xf.astype(np.float32))
        fout = np.asarray(fout, np.float64).reshape(len(test), -1)
        source = "PyTorch"
        numpy_gap = float(np.abs(fout - ref[-1].reshape(len(test), -1)).max())
    else:
        fout = ref[-1].reshape(len(test), -1)
        source = "NumPy reading of the ONNX graph"
        numpy_gap = None
    traces = [net.trace(img) for img in test]
    ints = np.stack([t[-1].reshape(-1) for t in traces])
    iout = net.meaning(ints).astype(np.float64)
    agree = float((_top1(fout) == _top1(iout)).mean())
    stats = {"images": len(test), "agreement": agree,
             "largest_output_error": float(np.abs(fout - iout).max()),
             "float_output_range": float(np.abs(fout).max())}
    if labels is not None:
        labels = np.asarray(labels).reshape(-1)
        stats["float_accuracy"] = float((_top1(fout) == labels).mean())
        stats["integer_accuracy"] = float((_top1(iout) == labels).mean())
    lines = []
    c, h, w = net.input_shape
    lines.append(f"input: {c} x {h} x {w} bytes read by net_layer_convolution_byte "
                 f"({'signed' if signed else 'unsigned'} mode); the model's input byte * "
                 f"{np.round(scale, 6).tolist()} + {(np.round(shift, 6) + 0.0).tolist()} is folded "
                 "into the first layer")
    lines.append(f"weights: {'int16' if bits == 16 else '8-bit range'}; biases int32; "
                 f"headroom {headroom_bits} bits: on the calibration set every 32-bit sum "
                 f"stays below 2^{31 - headroom_bits}")
    lines.append("layers (scale: value v stands for v / scale):")
    lines.append(f"  {'#':>2} {'call':<26} {'divisor':>9} {'scale':>9} {'|w| max':>8} "
                 f"{'sum/2^31':>9}  chosen for")
    calls = {"conv_byte": "net_layer_convolution_byte", "conv": "net_layer_convolution",
             "pad": "net_layer_padding", "bn": "net_layer_bn", "relu": "activate_relu",
             "prelu": "activate_prelu", "tanh": "activate_tanh", "sigmoid": "activate_sigmoid",
             "maxpool": "pooling_max", "avgpool": "pooling_avg", "linear": "net_layer_linear",
             "l2norm": "normalize1D2", "softmax2": "v2_softmax"}
    for i, l in enumerate(net.layers):
        ch = l.get("chosen", {})
        div = str(l.get("divisor", ""))
        wm = str(ch.get("largest_weight", "")) if "largest_weight" in ch else ""
        share = f"{ch['sum_share_of_2^31']:.4f}" if "sum_share_of_2^31" in ch else ""
        lines.append(f"  {i:>2} {calls[l['op']]:<26} {div:>9} {l['scale']:>9g} {wm:>8} "
                     f"{share:>9}  {ch.get('limited_by', '')}")
    lines.append(f"{'held-out' if held_out else 'calibration (no held-out set given)'}: "
                 f"{len(test)} images; float reference: {source}"
                 + (f" (the NumPy reading differs from it by at most {numpy_gap:.3g})"
                    if numpy_gap is not None else ""))
    if labels is not None:
        lines.append(f"top-1 accuracy: float {100 * stats['float_accuracy']:.2f} %, integer "
                     f"{100 * stats['integer_accuracy']:.2f} %")
    lines.append(f"top-1 agreement: {100 * agree:.2f} %")
    lines.append(f"largest output error: {stats['largest_output_error']:.4g} (float outputs "
                 f"up to {stats['float_output_range']:.4g})")
    lines.append("error after each layer (largest |integer meaning - float|, and relative to "
                 "the largest float value):")
    per_layer = []
    for i, l in enumerate(net.layers):
        if "of" not in l:
            continue
        j = l["of"]
        if l["op"] == "softmax2":
            got = iout
        else:
            got = np.stack([(t[i].astype(np.float64) - l["zero"]) / l["scale"]
                            for t in traces]).reshape(ref[j].shape)
        e = float(np.abs(got - ref[j]).max())
        r = float(np.abs(ref[j]).max())
        per_layer.append((layers[j]["nodes"][0], e, e / r if r else 0.0))
        lines.append(f"  {layers[j]['nodes'][0]:<28} {e:10.4g} {e / r if r else 0.0:9.2e}")
    stats["per_layer"] = per_layer
    for wtext in warnings:
        lines.append("warning: " + wtext)
    return "\n".join(lines) + "\n", stats


def _parse(argv):
    p = argparse.ArgumentParser(prog="python3 -m vorabase convert",
                                description="Convert an ONNX model to an integer network of "
                                "the vorabase library.")
    p.add_argument("model", help="the ONNX model")
    p.add_argument("--calibration", required=True,
                   help="calibration images: .npy of uint8 (N, C, H, W) (or (N, H, W))")
    p.add_argument("--out", required=True, help="output folder")
    p.add_argument("--bits", type=int, choices=(8, 16), default=16,
                   help="weight range: int16 (default) or 8-bit")
    p.add_argument("--headroom", type=int, default=2,
                   help="bits kept free below 2^31 in every sum (default 2)")
    p.add_argument("--mean", type=float, nargs="+", help="input mean (of byte / 255)")
    p.add_argument("--std", type=float, nargs="+", help="input standard deviation")
    p.add_argument("--signed", action="store_true",
                   help="the byte convolution's signed mode (zero-centred inputs)")
    p.add_argument("--test", help="held-out images (.npy) for the report")
    p.add_argument("--labels", help="their classes (.npy)")
    p.add_argument("--emit-c", action="store_true", help="also write net.c and net.h")
    p.add_argument("--c-prefix", default="net", help="prefix of the emitted C names")
    return p.parse_args(argv)


def main(argv):
    a = _parse(argv)
    try:
        r = convert(a.model, np.load(a.calibration), a.out, bits=a.bits,
                    headroom_bits=a.headroom, mean=a.mean, std=a.std, signed=a.signed,
                    test=None if a.test is None else np.load(a.test),
                    labels=None if a.labels is None else np.load(a.labels),
                    emit_c=a.emit_c, c_prefix=a.c_prefix)
    except UnsupportedModel as e:
        print(f"{a.model}: cannot convert: {e}", file=sys.stderr)
        return 1
    except (ValueError, OSError) as e:
        print(f"{a.model}: {e}", file=sys.stderr)
        return 1
    print(r.report, end="")
    print(f"written: {a.out}")
    return 0
