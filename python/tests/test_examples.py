# SPDX-License-Identifier: Apache-2.0
"""The example host's data through the Python interface: the digit network
gives the counts the C host prints, and the photograph aligns as it does."""
import os

import numpy as np
import pytest

import vorabase as vb

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "data")
TEMPLATE = [(38.2946, 51.6963), (73.5318, 51.5014), (56.0252, 71.7366),
            (41.5493, 92.3655), (70.7299, 92.2041)]


def numbers(path):
    """The file's tokens, without '#' comments."""
    tokens = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            tokens += line.split("#", 1)[0].split()
    return tokens


def read_net():
    t = iter(numbers(os.path.join(DATA, "digits_net.txt")))

    def ints(n, dtype):
        return np.array([int(next(t)) for _ in range(n)], dtype)

    net = {}
    for name in ("conv_byte", "bn", "conv", "linear"):
        assert next(t) == name
        if name in ("conv_byte", "conv"):
            k, c, kh, kw, stride, pad, d = (int(next(t)) for _ in range(7))
            net[name] = (ints(k * c * kh * kw, np.int16).reshape(k, c, kh, kw),
                         ints(k, np.int32), d, stride, pad)
        elif name == "bn":
            c, d = int(next(t)), int(next(t))
            net[name] = (ints(c, np.int16), ints(c, np.int32), d)
        else:
            m, n, d = (int(next(t)) for _ in range(3))
            net[name] = (ints(m * n, np.int16).reshape(m, n), ints(m, np.int32), d)
    return net


def classify(net, digit):
    w, b, d, s, p = net["conv_byte"]
    x = vb.net_layer_convolution_byte(digit[np.newaxis], w, b, d, s, p)
    vb.activate_relu(vb.net_layer_bn(x, *net["bn"]))
    x = vb.pooling_max(x, 2)
    w, b, d, s, p = net["conv"]
    x = vb.pooling_avg(vb.activate_relu(vb.net_layer_convolution(x, w, b, d, s, p)), 2)
    return int(np.argmax(vb.net_layer_linear(x, *net["linear"])))


def test_digit_network_counts():
    t = numbers(os.path.join(DATA, "digits_test.txt"))
    count, size = int(t[0]), int(t[1])
    rows = np.array(t[2:], np.int64).reshape(count, size + 2)
    labels, float_pred = rows[:, 0], rows[:, 1]
    digits = rows[:, 2:].astype(np.uint8).reshape(count, 8, 8)
    net = read_net()
    pred = np.array([classify(net, d) for d in digits])
    # The same counts as the C host's output (and its ctest check).
    assert (count, (pred == labels).sum(), (pred == float_pred).sum()) == (360, 353, 360)


def test_photograph_alignment():
    Image = pytest.importorskip("PIL.Image")
    rgb = np.asarray(Image.open(os.path.join(DATA, "astronaut.png")).convert("RGB"))
    lm = np.array(numbers(os.path.join(DATA, "astronaut_landmarks.txt")), np.float32).reshape(5, 2)
    a = vb.imageNormByShapeRGB(np.ascontiguousarray(rgb), lm, TEMPLATE, (112, 112))
    # Every template point lands within 7 pixels of its hand-measured landmark.
    mapped = vb.pointTransformAffine(a.matrix, TEMPLATE)
    assert np.hypot(*(mapped - lm).T).max() < 7
    planes = vb.imageNormByShape(np.ascontiguousarray(rgb.transpose(2, 0, 1)), lm, TEMPLATE,
                                 (112, 112))
    np.testing.assert_array_equal(planes.image.transpose(1, 2, 0), a.image)
