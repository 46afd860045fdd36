# SPDX-License-Identifier: Apache-2.0
"""Reading an ONNX graph into the float layer list the quantizer works on.

The graph must be one chain from the image input to one output, each node
reading the previous node's value and constants only. Every node is checked
before anything is written: an operator the integer layers cannot carry
raises UnsupportedModel naming the node, its operator and the reason.

A float layer is a dict with "op" and its parameters (NumPy float64), plus
"nodes" (the ONNX node names it came from) and "shape" (its output shape:
(C, H, W) for maps, (n,) for vectors).
"""
import numpy as np


class UnsupportedModel(ValueError):
    """The model cannot become an integer network; the message names the node."""

    def __init__(self, node, op, why):
        self.node, self.op, self.why = node, op, why
        super().__init__(f"node {node!r} ({op}): {why}")


def _attrs(node):
    import onnx
    return {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}


def _name(node, index):
    return node.name or f"#{index} {node.op_type}"


def load(model):
    """An onnx.ModelProto from a path, bytes or a ModelProto."""
    import onnx
    if isinstance(model, onnx.ModelProto):
        return model
    if isinstance(model, (bytes, bytearray)):
        return onnx.load_from_string(bytes(model))
    return onnx.load(str(model))


def _dim(d):
    return d.dim_value if d.HasField("dim_value") else None


def read(model):
    """Returns (input_shape (C, H, W), float layers). Raises UnsupportedModel."""
    from onnx import numpy_helper
    model = load(model)
    g = model.graph
    consts = {t.name: numpy_helper.to_array(t).astype(np.float64) if t.data_type in (1, 10, 11)
              else numpy_helper.to_array(t) for t in g.initializer}
    inputs = [i for i in g.input if i.name not in consts]
    if len(inputs) != 1:
        raise UnsupportedModel("graph", "Graph", f"the network must have one image input, "
                               f"it has {len(inputs)}")
    if len(g.output) != 1:
        raise UnsupportedModel("graph", "Graph", f"the network must have one output, "
                               f"it has {len(g.output)}")
    dims = [_dim(d) for d in inputs[0].type.tensor_type.shape.dim]
    if len(dims) != 4 or None in dims[1:]:
        raise UnsupportedModel(inputs[0].name, "Input", f"the input must be an image batch "
                               f"(N, C, H, W) of fixed C, H, W; its shape is {dims}")
    shape = tuple(dims[1:])
    cur = inputs[0].name
    layers = []
    nodes = list(g.node)
    i = 0
    while i < len(nodes):
        node = nodes[i]
        name, op = _name(node, i), node.op_type
        if op == "Constant":
            a = _attrs(node)
            if "value" not in a:
                raise UnsupportedModel(name, op, "only tensor constants are read")
            consts[node.output[0]] = numpy_helper.to_array(a["value"])
            i += 1
            continue
        data = [x for x in node.input if x and x not in consts]
        if data != [cur]:
            why = ("it reads more than one computed value (a residual or branching "
                   "path): only a chain of layers can become an integer network"
                   if len(data) > 1 else
                   "it does not read the previous layer's output: the graph is not one chain")
            raise UnsupportedModel(name, op, why)
        if node.input[0] != cur:
            raise UnsupportedModel(name, op, "the computed value must be its first input")
        params = [consts[x] if x else None for x in node.input[1:]]
        consumed = 1
        layer, shape = _layer(name, op, _attrs(node), params, shape, layers)
        if op == "MatMul":
            # A bias comes as the Add after it.
            nxt = nodes[i + 1] if i + 1 < len(nodes) else None
            if (nxt is not None and nxt.op_type == "Add" and node.output[0] in nxt.input and
                    all(x == node.output[0] or x in consts for x in nxt.input)):
                other = [x for x in nxt.input if x != node.output[0]][0]
                b = np.asarray(consts[other], np.float64).reshape(-1)
                if b.size not in (1, shape[0]):
                    raise UnsupportedModel(_name(nxt, i + 1), "Add",
                                           f"a bias of {b.size} values for {shape[0]} outputs")
                layer["b"] = layer["b"] + b
                layer["nodes"].append(_name(nxt, i + 1))
                node = nxt
                consumed = 2
        if layer is not None:
            layer["shape"] = shape
            if layer["op"] == "bn" and layers and layers[-1]["op"] == "conv" and \
                    not layers[-1].get("bn_folded"):
                _fold_bn(layers[-1], layer)
            else:
                layers.append(layer)
        cur = node.output[0]
        i += consumed
    if cur != g.output[0].name:
        raise UnsupportedModel(g.output[0].name, "Output",
                               "the graph output is not the end of the layer chain")
    if not layers or layers[0]["op"] != "conv":
        first = layers[0]["nodes"][0] if layers else "graph"
        raise UnsupportedModel(first, layers[0]["onnx"] if layers else "Graph",
                               "the first layer must be a convolution: the library reads "
                               "8-bit images through its byte convolution only")
    if layers[0]["pad"][0] != layers[0]["pad"][2] or layers[0]["pad"][1] != layers[0]["pad"][3]:
        raise UnsupportedModel(layers[0]["nodes"][0], "Conv",
                               "the first convolution must pad symmetrically (the byte "
                               "convolution's border)")
    for j, l in enumerate(layers):
        if l["op"] in ("l2norm", "softmax2") and j != len(layers) - 1:
            raise UnsupportedModel(l["nodes"][0], l["onnx"],
                                   "a normalization or softmax head must be the last layer")
    return tuple(dims[1:]), layers


def _fold_bn(conv, bn):
    conv["w"] = conv["w"] * bn["scale"][:, None, None, None]
    conv["b"] = conv["b"] * bn["scale"] + bn["shift"]
    conv["nodes"] += bn["nodes"]
    conv["bn_folded"] = True


def _pads4(name, op, a, default=(0, 0, 0, 0)):
    """ONNX pads (top, left, bottom, right) as (top, left, bottom, right)."""
    if a.get("auto_pad", b"NOTSET") not in (b"NOTSET", "NOTSET"):
        raise UnsupportedModel(name, op, "auto_pad is not read: give explicit pads")
    pads = tuple(a.get("pads", default))
    if len(pads) != 4:
        raise UnsupportedModel(name, op, f"pads {pads}: only 2-D windows are supported")
    if min(pads) < 0:
        raise UnsupportedModel(name, op, "negative pads")
    return pads


def _window(name, op, a, shape, kernel):
    kh, kw = kernel
    sy, sx = tuple(a.get("strides", (1, 1)))
    if tuple(a.get("dilations", (1, 1))) != (1, 1):
        raise UnsupportedModel(name, op, f"dilation {tuple(a['dilations'])}: the library's "
                               "windows are dense (dilation 1)")
    t, l, b, r = _pads4(name, op, a)
    c, h, w = shape
    if h + t + b < kh or w + l + r < kw:
        raise UnsupportedModel(name, op, f"the {kh} x {kw} window is larger than its "
                               f"{h + t + b} x {w + l + r} input")
    return (sy, sx), (t, l, b, r), ((h + t + b - kh) // sy + 1, (w + l + r - kw) // sx + 1)


def _map(name, op, shape):
    if len(shape) != 3:
        raise UnsupportedModel(name, op, "it needs a feature map, but its input is a vector")


def _layer(name, op, a, params, shape, layers):
    """One node: (float layer or None for a no-op, new shape)."""
    new = lambda kind, **kw: dict(op=kind, nodes=[name], onnx=op, **kw)  # noqa: E731
    if op in ("Identity", "Dropout"):
        return None, shape
    if op == "Conv":
        _map(name, op, shape)
        w = np.asarray(params[0], np.float64)
        b = np.zeros(w.shape[0]) if len(params) < 2 or params[1] is None else \
            np.asarray(params[1], np.float64)
        if a.get("group", 1) != 1:
            raise UnsupportedModel(name, op, f"group {a['group']}: grouped (depthwise) "
                                   "convolution is not a layer of the library")
        if w.ndim != 4:
            raise UnsupportedModel(name, op, "only 2-D convolution is supported")
        if w.shape[1] != shape[0]:
            raise UnsupportedModel(name, op, f"weights for {w.shape[1]} channels, input has "
                                   f"{shape[0]}")
        stride, pads, (oh, ow) = _window(name, op, a, shape, w.shape[2:])
        return new("conv", w=w, b=b, stride=stride, pad=pads), (w.shape[0], oh, ow)
    if op == "BatchNormalization":
        scale, bias, mean, var = (np.asarray(p, np.float64).reshape(-1) for p in params[:4])
        g = scale / np.sqrt(var + a.get("epsilon", 1e-5))
        if len(shape) == 3 and g.size != shape[0] or len(shape) == 1 and g.size != shape[0]:
            raise UnsupportedModel(name, op, f"{g.size} channels for an input of shape {shape}")
        if len(shape) == 1:
            raise UnsupportedModel(name, op, "batch normalization of a vector: the library's "
                                   "batch normalization takes feature maps")
        return new("bn", scale=g, shift=bias - mean * g), shape
    if op == "Relu":
        return new("relu"), shape
    if op in ("LeakyRelu", "PRelu"):
        ch = shape[0]
        if op == "LeakyRelu":
            slopes = np.full(ch, a.get("alpha", 0.01))
        else:
            s = np.asarray(params[0], np.float64)
            if s.size == 1:
                slopes = np.full(ch, float(s.reshape(-1)[0]))
            elif s.size == ch and (len(shape) == 1 or s.reshape(-1).size == s.shape[0]
                                   or s.shape[-2:] == (1, 1)):
                slopes = s.reshape(-1)
            else:
                raise UnsupportedModel(name, op, f"slopes of shape {s.shape}: one per channel "
                                       "or one for all")
        return new("prelu", slopes=slopes), shape
    if op == "Tanh":
        return new("tanh"), shape
    if op == "Sigmoid":
        return new("sigmoid"), shape
    if op in ("MaxPool", "AveragePool"):
        _map(name, op, shape)
        if a.get("ceil_mode", 0):
            raise UnsupportedModel(name, op, "ceil_mode: the library's windows never run past "
                                   "the input")
        kernel = tuple(a["kernel_shape"])
        if len(kernel) != 2:
            raise UnsupportedModel(name, op, "only 2-D pooling is supported")
        stride, pads, (oh, ow) = _window(name, op, a, shape, kernel)
        if any(pads):
            if op == "AveragePool" and not a.get("count_include_pad", 0):
                raise UnsupportedModel(name, op, "padding without count_include_pad: the "
                                       "library's average divides by the whole window")
            if op == "MaxPool" and not (layers and layers[-1]["op"] in ("relu", "sigmoid")):
                raise UnsupportedModel(name, op, "padding: the library pads with zeros, which "
                                       "a maximum ignores only after a Relu or Sigmoid")
        kind = "maxpool" if op == "MaxPool" else "avgpool"
        return new(kind, kernel=kernel, stride=stride, pad=pads), (shape[0], oh, ow)
    if op == "GlobalAveragePool":
        _map(name, op, shape)
        return new("avgpool", kernel=shape[1:], stride=(1, 1), pad=(0, 0, 0, 0)), \
            (shape[0], 1, 1)
    if op == "Pad":
        _map(name, op, shape)
        mode = a.get("mode", b"constant")
        if mode not in (b"constant", "constant"):
            raise UnsupportedModel(name, op, f"mode {mode!r}: the padding layer adds zeros only")
        pads = a.get("pads") if params == [] or params[0] is None else params[0]
        pads = [int(v) for v in np.asarray(pads).reshape(-1)]
        if len(params) > 1 and params[1] is not None and float(np.asarray(params[1])) != 0:
            raise UnsupportedModel(name, op, "a constant other than 0")
        if float(a.get("value", 0.0)) != 0.0:
            raise UnsupportedModel(name, op, "a constant other than 0")
        if len(pads) != 8 or any(pads[k] for k in (0, 1, 4, 5)):
            raise UnsupportedModel(name, op, "only the height and width of a map are padded")
        t, l, b, r = pads[2], pads[3], pads[6], pads[7]
        h, w = shape[1] + t + b, shape[2] + l + r
        if h <= 0 or w <= 0:
            raise UnsupportedModel(name, op, f"it leaves a {h} x {w} map")
        if not any((t, l, b, r)):
            return None, shape
        return new("pad", pad=(t, l, b, r)), (shape[0], h, w)
    if op in ("Flatten", "Reshape"):
        n = int(np.prod(shape))
        if op == "Flatten" and a.get("axis", 1) != 1:
            raise UnsupportedModel(name, op, "only axis 1 (a vector per image) is supported")
        if op == "Reshape":
            target = [int(v) for v in np.asarray(params[0]).reshape(-1)]
            rest = target[1:]
            ok = len(target) == 2 and target[0] in (0, 1, -1) and rest[0] in (-1, n) or \
                len(target) == 2 and target[0] == -1 and rest[0] == n
            if not ok:
                raise UnsupportedModel(name, op, f"to shape {target}: only a reshape to one "
                                       "vector per image is supported")
        return None, (n,)
    if op == "Gemm":
        if len(shape) != 1:
            raise UnsupportedModel(name, op, "it needs a vector: Flatten the map first")
        if a.get("transA", 0):
            raise UnsupportedModel(name, op, "transA")
        w = np.asarray(params[0], np.float64)
        w = w if a.get("transB", 0) else w.T
        b = np.zeros(w.shape[0]) if len(params) < 2 or params[1] is None else \
            np.broadcast_to(np.asarray(params[1], np.float64).reshape(-1), (w.shape[0],))
        if w.shape[1] != shape[0]:
            raise UnsupportedModel(name, op, f"weights for {w.shape[1]} inputs, the vector has "
                                   f"{shape[0]}")
        return new("linear", w=w * a.get("alpha", 1.0), b=b * a.get("beta", 1.0)), \
            (w.shape[0],)
    if op == "MatMul":
        if len(shape) != 1:
            raise UnsupportedModel(name, op, "it needs a vector: Flatten the map first")
        if params[0] is None or np.asarray(params[0]).ndim != 2:
            raise UnsupportedModel(name, op, "the second operand must be a constant matrix")
        w = np.asarray(params[0], np.float64).T
        if w.shape[1] != shape[0]:
            raise UnsupportedModel(name, op, f"a {w.shape[1]}-row matrix for a vector of "
                                   f"{shape[0]}")
        return new("linear", w=w, b=np.zeros(w.shape[0])), (w.shape[0],)
    if op == "LpNormalization":
        if a.get("p", 2) != 2:
            raise UnsupportedModel(name, op, "only the L2 norm is supported")
        if not (len(shape) == 1 or shape[1:] == (1, 1)):
            raise UnsupportedModel(name, op, "it normalizes one vector per image; its input is "
                                   f"a map of shape {shape}")
        if a.get("axis", -1) not in (1, -1):
            raise UnsupportedModel(name, op, "only the channel axis is normalized")
        return new("l2norm"), (int(np.prod(shape)),)
    if op == "Softmax":
        n = int(np.prod(shape))
        if n != 2 or (len(shape) == 3 and shape[0] != 2):
            raise UnsupportedModel(name, op, f"a softmax over {n} values: the library's head "
                                   "is a two-class softmax")
        if a.get("axis", -1) not in (1, -1):
            raise UnsupportedModel(name, op, "only the class axis is supported")
        return new("softmax2"), (2,)
    why = {"Add": "an addition other than a MatMul's bias is not a layer of the library",
           "Concat": "concatenation of branches is not a layer of the library"}.get(
        op, "not an operator the library's integer layers can carry")
    raise UnsupportedModel(name, op, why)
