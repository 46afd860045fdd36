# SPDX-License-Identifier: Apache-2.0
"""The example host's data through the Python interface: the converted
networks give the counts the C host prints, and the photograph aligns as it
does."""
import os

import numpy as np
import pytest

import vorabase as vb

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "data")
MODELS = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "models")
TEMPLATE = [(38.2946, 51.6963), (73.5318, 51.5014), (56.0252, 71.7366),
            (41.5493, 92.3655), (70.7299, 92.2041)]


def numbers(path):
    """The file's tokens, without '#' comments."""
    tokens = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            tokens += line.split("#", 1)[0].split()
    return tokens


def held_out(name, side):
    t = numbers(os.path.join(DATA, name))
    count, size = int(t[0]), int(t[1])
    rows = np.array(t[2:], np.int64).reshape(count, size + 2)
    return rows[:, 0], rows[:, 1], rows[:, 2:].astype(np.uint8).reshape(count, 1, side, side)


@pytest.mark.parametrize("net, data, side, counts", [
    ("digits", "digits_test.txt", 8, (360, 353, 360)),
    ("faces", "faces_test.txt", 25, (50, 50, 50)),
])
def test_converted_network_counts(net, data, side, counts):
    labels, float_pred, images = held_out(data, side)
    result = vb.nn.load(os.path.join(MODELS, net))(images)
    pred = np.argmax(result.float, axis=1)
    # The same counts as the C host's output (and its ctest check).
    assert (len(labels), (pred == labels).sum(), (pred == float_pred).sum()) == counts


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
