# SPDX-License-Identifier: Apache-2.0
"""Small ONNX graphs built with onnx.helper: one per operator the converter
carries, one per refusal."""
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


class Graph:
    """Builds a chain: every add() reads the previous value."""

    def __init__(self, shape=(1, 10, 10), seed=0):
        self.shape = shape
        self.rng = np.random.default_rng(seed)
        self.nodes, self.inits = [], []
        self.cur = "image"
        self.n = 0

    def input(self, *shape):
        self.shape = shape
        return self

    def const(self, a, dtype=np.float32):
        name = f"c{len(self.inits)}"
        self.inits.append(numpy_helper.from_array(np.asarray(a, dtype), name))
        return name

    def w(self, *shape, scale=None):
        fan = int(np.prod(shape[1:])) or 1
        return self.rng.normal(0, scale or 1 / np.sqrt(fan), shape)

    def add(self, op, *params, name=None, inputs=None, **attrs):
        self.n += 1
        out = f"v{self.n}"
        ins = [self.cur] + list(params) if inputs is None else inputs
        self.nodes.append(helper.make_node(op, ins, [out], name=name or f"{op.lower()}{self.n}",
                                           **attrs))
        self.cur = out
        return self

    def conv(self, k, c, kh=3, kw=3, bias=True, scale=None, **attrs):
        attrs.setdefault("kernel_shape", [kh, kw])
        p = [self.const(self.w(k, c, kh, kw, scale=scale))]
        if bias:
            p.append(self.const(self.rng.normal(0, 0.1, k)))
        return self.add("Conv", *p, **attrs)

    def bn(self, c):
        r = self.rng
        return self.add("BatchNormalization", self.const(r.uniform(0.5, 2, c)),
                        self.const(r.normal(0, 0.2, c)), self.const(r.normal(0, 0.2, c)),
                        self.const(r.uniform(0.5, 2, c)), epsilon=1e-5)

    def gemm(self, m, n, **attrs):
        return self.add("Gemm", self.const(self.w(m, n)), self.const(self.rng.normal(0, .1, m)),
                        transB=1, **attrs)

    def model(self):
        c, h, w = self.shape
        g = helper.make_graph(
            self.nodes, "g", [helper.make_tensor_value_info("image", TensorProto.FLOAT,
                                                            [1, c, h, w])],
            [helper.make_tensor_value_info(self.cur, TensorProto.FLOAT, None)], self.inits)
        m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])
        m.ir_version = 7
        try:
            # The output's shape, which some readers of ONNX insist on.
            inferred = onnx.shape_inference.infer_shapes(m).graph
            known = {v.name: v for v in list(inferred.value_info) + list(inferred.output)}
            if known.get(self.cur) is not None and known[self.cur].type.tensor_type.HasField("shape"):
                m.graph.output[0].CopyFrom(known[self.cur])
        except Exception:  # noqa: BLE001 - refused graphs may not infer
            pass
        return m


# name: builder of the chain on a Graph
CARRIED = {
    "Conv": lambda g: g.conv(4, 1, strides=[2, 2], pads=[1, 1, 1, 1]),
    "Conv_rect": lambda g: g.input(2, 9, 11).conv(3, 2, 2, 3, bias=False, pads=[0, 1, 0, 1]),
    "BatchNormalization_folded": lambda g: g.conv(4, 1).bn(4),
    "BatchNormalization": lambda g: g.conv(4, 1).add("Relu").bn(4),
    "Relu": lambda g: g.conv(4, 1).add("Relu").conv(3, 4),
    "PRelu": lambda g: g.conv(4, 1).add("PRelu", g.const(np.array([.1, .2, -.3, .5]).reshape(4, 1, 1))),
    "LeakyRelu": lambda g: g.conv(4, 1).add("LeakyRelu", alpha=0.1),
    "Tanh": lambda g: g.conv(4, 1).add("Tanh").conv(2, 4),
    "Sigmoid": lambda g: g.conv(4, 1).add("Sigmoid").conv(2, 4),
    "MaxPool": lambda g: g.conv(4, 1).add("MaxPool", kernel_shape=[3, 2], strides=[2, 1]),
    "MaxPool_pads": lambda g: g.conv(4, 1).add("Relu").add("MaxPool", kernel_shape=[3, 3],
                                                          strides=[2, 2], pads=[1, 1, 1, 1]),
    "AveragePool": lambda g: g.conv(4, 1).add("AveragePool", kernel_shape=[2, 2],
                                              strides=[2, 2]),
    "AveragePool_pads": lambda g: g.conv(4, 1).add("AveragePool", kernel_shape=[3, 3],
                                                   pads=[1, 1, 1, 1], count_include_pad=1),
    "GlobalAveragePool": lambda g: g.conv(4, 1).add("GlobalAveragePool").add("Flatten")
    .gemm(3, 4),
    "Pad": lambda g: g.conv(4, 1).add("Pad", g.const(np.array([0, 0, 1, 2, 0, 0, 3, 0]),
                                                      np.int64)).conv(2, 4),
    "Pad_crop": lambda g: g.conv(4, 1).add("Pad", g.const(np.array([0, 0, -1, 0, 0, 0, 0, -2]),
                                                           np.int64)),
    "Gemm": lambda g: g.conv(2, 1, strides=[2, 2]).add("Flatten").gemm(5, 32),
    "Gemm_transposed": lambda g: g.conv(2, 1, strides=[2, 2]).add("Flatten").add(
        "Gemm", g.const(g.w(32, 5)), g.const(np.zeros(5)), alpha=0.5),
    "MatMul": lambda g: g.conv(2, 1, strides=[2, 2]).add("Flatten").add(
        "MatMul", g.const(g.w(32, 6))).add("Add", g.const(np.full(6, 0.25))),
    "Reshape": lambda g: g.conv(2, 1, strides=[2, 2]).add(
        "Reshape", g.const(np.array([1, -1]), np.int64)).gemm(4, 32),
    "LpNormalization": lambda g: g.conv(4, 1).add("GlobalAveragePool").add("Flatten")
    .gemm(8, 4).add("LpNormalization", axis=1, p=2),
    "Softmax": lambda g: g.conv(4, 1).add("GlobalAveragePool").add("Flatten").gemm(2, 4)
    .add("Softmax", axis=1),
    "deep": lambda g: g.input(3, 12, 12).conv(8, 3, pads=[1, 1, 1, 1]).add("Relu")
    .conv(8, 8, pads=[1, 1, 1, 1]).bn(8).add("Relu").conv(8, 8).add("Relu")
    .add("MaxPool", kernel_shape=[2, 2], strides=[2, 2]).add("Flatten").gemm(10, 200),
}


def _residual(g):
    g = g.conv(4, 1).add("Relu")
    a = g.cur
    g.conv(4, 4, pads=[1, 1, 1, 1])
    return g.add("Add", inputs=[g.cur, a], name="residual")


def _concat(g):
    g = g.conv(4, 1).add("Relu")
    return g.add("Concat", inputs=[g.cur, g.cur], name="cat", axis=1)


# name: (builder, node named in the message, words of the reason)
REFUSED = {
    "Add": (_residual, "residual", "more than one computed value"),
    "Add_constant": (lambda g: g.conv(4, 1).add("Add", g.const(np.ones((4, 1, 1))),
                                                name="plus"), "plus", "MatMul's bias"),
    "Concat": (_concat, "cat", "more than one computed value"),
    "Conv_group": (lambda g: g.input(2, 10, 10).add("Conv", g.const(g.w(4, 1, 3, 3)), group=2,
                                              name="grouped"), "grouped", "group 2"),
    "Conv_dilated": (lambda g: g.add("Conv", g.const(g.w(4, 1, 3, 3)), dilations=[2, 2],
                                     name="dilated"), "dilated", "dilation"),
    "first_not_conv": (lambda g: g.add("MaxPool", kernel_shape=[2, 2], name="pool0")
                       .conv(4, 1), "pool0", "first layer must be a convolution"),
    "first_conv_asymmetric": (lambda g: g.conv(4, 1, pads=[0, 0, 1, 1], name="c0"), "c0",
                              "symmetrically"),
    "MaxPool_pads": (lambda g: g.conv(4, 1).add("MaxPool", kernel_shape=[3, 3],
                                                pads=[1, 1, 1, 1], name="mp"), "mp", "Relu"),
    "MaxPool_ceil": (lambda g: g.conv(4, 1).add("MaxPool", kernel_shape=[3, 3], strides=[2, 2],
                                                ceil_mode=1, name="mp"), "mp", "ceil_mode"),
    "AveragePool_exclude_pad": (lambda g: g.conv(4, 1).add(
        "AveragePool", kernel_shape=[3, 3], pads=[1, 1, 1, 1], name="ap"), "ap",
        "count_include_pad"),
    "Pad_reflect": (lambda g: g.conv(4, 1).add("Pad", g.const(np.array([0, 0, 1, 1, 0, 0, 1,
                                                                          1]), np.int64),
                                               mode="reflect", name="pd"), "pd", "zeros only"),
    "Reshape_map": (lambda g: g.conv(4, 1).add("Reshape", g.const(np.array([1, 2, 8, 16]),
                                                                    np.int64), name="rs"),
                    "rs", "one vector"),
    "Softmax_10": (lambda g: g.conv(4, 1).add("Flatten").gemm(10, 256).add(
        "Softmax", axis=1, name="sm"), "sm", "two-class"),
    "Softmax_not_last": (lambda g: g.conv(4, 1).add("Flatten").gemm(2, 256).add(
        "Softmax", axis=1, name="sm").gemm(2, 2), "sm", "last layer"),
    "LpNormalization_p1": (lambda g: g.conv(4, 1).add("Flatten").gemm(3, 256).add(
        "LpNormalization", p=1, name="l1"), "l1", "L2"),
    "Gemm_on_map": (lambda g: g.conv(4, 1).gemm(3, 8, name="fc"), "fc", "Flatten"),
    "unknown": (lambda g: g.conv(4, 1).add("ReduceMean", axes=[2, 3], name="mean"), "mean",
                "not an operator"),
}
