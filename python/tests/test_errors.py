# SPDX-License-Identifier: Apache-2.0
"""Bad input from Python raises before the library is called: one row per
fault, with the exception and the words that name the argument."""
import numpy as np
import pytest

import vorabase as vb

i32, i16, u8, f32 = np.int32, np.int16, np.uint8, np.float32
MAP = np.zeros((1, 3, 4), i32)
IMG = np.zeros((1, 3, 4), u8)
W1 = np.ones((1, 1, 1, 1), i16)
B1 = np.zeros(1, i32)
PTS5 = [(38.3, 51.7), (73.5, 51.5), (56.0, 71.7), (41.5, 92.4), (70.7, 92.2)]
RGB = np.zeros((8, 8, 3), u8)
HWC = np.zeros((24, 32, 3), u8)  # OpenCV's interleaved layout
NAN, INF = float("nan"), float("inf")


def pts(i, value):
    """PTS5 with point i's x set to value."""
    p = [list(q) for q in PTS5]
    p[i][0] = value
    return p


def readonly(a):
    a = a.copy()
    a.flags.writeable = False
    return a


def unaligned():
    raw = np.zeros(4 * 12 + 1, u8)
    return raw[1:].view(i32).reshape(1, 3, 4)


CASES = [
    # the arrays themselves
    ("list not array", lambda: vb.net_layer_padding([[[1]]], 1, 0, 0, 0), TypeError,
     "map must be a NumPy array"),
    ("wrong dtype", lambda: vb.net_layer_padding(MAP.astype(np.int64), 1), TypeError,
     "map must have dtype int32, got int64"),
    ("big-endian", lambda: vb.activate_relu(MAP.astype(">i4")), TypeError, "values must have dtype"),
    ("not contiguous in place", lambda: vb.activate_relu(np.zeros((4, 6), i32)[:, ::2]),
     ValueError, "values must be C-contiguous: it is changed in place"),
    ("unaligned in place", lambda: vb.net_layer_bn(unaligned(), np.ones(1, i16), B1, 1), ValueError,
     "map must be aligned"),
    ("read-only in place", lambda: vb.activate_relu(readonly(MAP)), ValueError, "values must be writeable"),
    ("too few dimensions", lambda: vb.net_layer_bn(np.zeros((3, 4), i32), np.ones(3, i16), B1, 1),
     ValueError, "map must have 3 dimensions"),
    # padding
    ("invalid padding", lambda: vb.net_layer_padding(MAP, -2, -1, 0, 0), ValueError,
     "Invalid Padding: height=3, width=4, padY1=-2, padY2=-1, padX1=0, padX2=0"),
    ("padding past 2^31", lambda: vb.net_layer_padding_byte(IMG, 0, 0, 0, 2 ** 31 - 1), ValueError,
     "padded width"),
    ("pad not an integer", lambda: vb.net_layer_padding(MAP, 1.5), TypeError, "pad_top must be an integer"),
    ("pad beyond int32", lambda: vb.net_layer_padding(MAP, 2 ** 31), ValueError, "pad_top must lie in"),
    # convolutions
    ("zero divisor", lambda: vb.net_layer_convolution(MAP, W1, B1, 0), ValueError, "divisor must not be zero"),
    ("bool divisor", lambda: vb.net_layer_convolution(MAP, W1, B1, True), TypeError, "divisor must be an integer"),
    ("zero stride", lambda: vb.net_layer_convolution(MAP, W1, B1, 1, stride=(0, 1)), ValueError,
     "stride must lie in [1,"),
    ("negative pad", lambda: vb.net_layer_convolution(MAP, W1, B1, 1, pad=-1), ValueError, "pad must lie in [0,"),
    ("three strides", lambda: vb.net_layer_convolution(MAP, W1, B1, 1, stride=(1, 1, 1)), ValueError,
     "stride must be an integer or a (vertical, horizontal) pair"),
    ("kernel past the input", lambda: vb.net_layer_convolution(MAP, np.ones((1, 1, 4, 1), i16), B1, 1),
     ValueError, "4 x 1 kernel is larger than the padded input of 3 x 4"),
    ("empty kernel", lambda: vb.net_layer_convolution(MAP, np.ones((1, 1, 0, 1), i16), B1, 1),
     ValueError, "kernel must be at least 1 x 1"),
    ("channel mismatch", lambda: vb.net_layer_convolution(MAP, np.ones((1, 2, 1, 1), i16), B1, 1),
     ValueError, "weights must have 1 input channels"),
    ("bias length", lambda: vb.net_layer_convolution_byte(IMG, W1, np.zeros(2, i32), 1), ValueError,
     "bias must hold 1 values"),
    ("weights dtype", lambda: vb.net_layer_convolution(MAP, W1.astype(i32), B1, 1), TypeError,
     "weights must have dtype int16"),
    ("padded input past 2^31", lambda: vb.net_layer_convolution(MAP, W1, B1, 1, pad=30000), ValueError,
     "padded input would hold"),
    ("signed not a bool", lambda: vb.net_layer_convolution_byte(IMG, W1, B1, 1, signed=1), TypeError,
     "signed must be True or False"),
    ("local weights extents", lambda: vb.net_layer_convlocal(MAP, np.ones((2, 4, 1, 1, 1, 1), i16),
                                                              np.zeros((1, 3, 4), i32), 1),
     ValueError, "weights must start with the output extents (3, 4)"),
    ("local bias shape", lambda: vb.net_layer_convlocal(MAP, np.ones((3, 4, 1, 1, 1, 1), i16), B1, 1),
     ValueError, "bias must have 3 dimensions"),
    # dense, normalization, activations
    ("cmul lengths", lambda: vb.vector_cmul(np.zeros(3, i32), np.zeros(2, i16)), ValueError,
     "b must hold 3 values"),
    ("linear columns", lambda: vb.net_layer_linear(MAP, np.zeros((2, 11), i16), np.zeros(2, i32), 1),
     ValueError, "weights must have 12 columns"),
    ("linear biases", lambda: vb.net_layer_linear(MAP, np.zeros((2, 12), i16), B1, 1), ValueError,
     "biases must hold 2 values"),
    ("linear divisor", lambda: vb.net_layer_linear(MAP, np.zeros((1, 12), i16), B1, 0), ValueError,
     "divisor must not be zero"),
    ("bn scales", lambda: vb.net_layer_bn(MAP.copy(), np.ones(2, i16), B1, 1), ValueError,
     "scales must hold 1 values"),
    ("bn byte divisor", lambda: vb.net_layer_bn_byte(IMG, np.ones(1, i16), B1, 0), ValueError,
     "divisor must not be zero"),
    ("scale_data divisor", lambda: vb.scale_data(MAP.copy(), 0, 3), ValueError, "divisor must not be zero"),
    ("prelu slopes", lambda: vb.activate_prelu(MAP.copy(), np.ones(2, f32)), ValueError,
     "slopes must hold 1 values"),
    ("prelu slopes dtype", lambda: vb.activate_prelu(MAP.copy(), np.ones(1)), TypeError,
     "slopes must have dtype float32"),
    ("normalize scale", lambda: vb.normalize1D2(np.zeros(3, i32), 0, 0, 1000), ValueError,
     "scale must not be zero"),
    ("softmax scores", lambda: vb.v2_softmax(np.zeros(3, i32), 256), ValueError, "scores must hold 2 values"),
    ("softmax scale", lambda: vb.v2_softmax(np.zeros(2, i32), 0), ValueError, "scale must not be zero"),
    ("float softmax", lambda: vb.fv2_softmax("1", 0.0), TypeError, "score0 must be a real number"),
    # pooling
    ("pool kernel 0", lambda: vb.pooling_max(MAP[0], 0), ValueError, "kernel must lie in [1,"),
    ("pool stride 0", lambda: vb.pooling_sum(MAP[0], 2, (1, 0)), ValueError, "stride must lie in [1,"),
    ("pool past plane", lambda: vb.pooling_avg(MAP[0], (4, 1)), ValueError,
     "kernel 4 x 1 is larger than the 3 x 4 plane"),
    ("pool byte dtype", lambda: vb.pooling_avg_byte(MAP[0], 2), TypeError, "input must have dtype uint8"),
    ("pool 1-D", lambda: vb.pooling_avg_byte_byte(np.zeros(4, u8), 2), ValueError, "input must have 2 or 3"),
    ("groups 0", lambda: vb.fmpooling_max(MAP.copy(), 0), ValueError, "groups must lie in [1,"),
    # geometry
    ("point counts", lambda: vb.findSimilarityTransform(PTS5, PTS5[:4]), ValueError, "dst must hold 5 points"),
    ("point shape", lambda: vb.findSimilarityTransform(np.zeros((3, 3)), np.zeros((3, 3))), ValueError,
     "src must have shape (n, 2)"),
    ("point dtype", lambda: vb.findSimilarityTransform([("a", "b")], [(1, 2)]), TypeError,
     "src must be an (n, 2) array of real numbers"),
    ("matrix shape", lambda: vb.imageTransformAffine(np.eye(3), IMG[0], (2, 2)), ValueError,
     "matrix must have shape (2, 3)"),
    ("negative window", lambda: vb.imageTransformAffine(np.eye(2, 3), IMG[0], (-1, 2)), ValueError,
     "out_shape must lie in [0,"),
    ("unknown mode", lambda: vb.imageNormByShape(IMG, PTS5, PTS5, (4, 4), mode="affine"), ValueError,
     "mode must be one of similarity, identity, two_points"),
    ("one landmark", lambda: vb.imageNormByShape(IMG, PTS5[:1], PTS5[:1], (4, 4)), ValueError,
     "landmarks: the similarity mode needs at least 2 points"),
    ("no landmarks", lambda: vb.imageNormByShapeFloat(IMG.astype(f32), np.zeros((0, 2)), np.zeros((0, 2)),
                                                      (4, 4)), ValueError, "at least 2 points"),
    ("template count", lambda: vb.imageNormByShapeRGB(RGB, PTS5, PTS5[:3], (4, 4)), ValueError,
     "template must hold 5 points"),
    ("two points of five", lambda: vb.imageNormByShape(IMG, PTS5, PTS5, (4, 4), mode="two_points"),
     ValueError, "landmarks must hold 2 points"),
    ("rgb last axis", lambda: vb.imageNormByShapeRGB(np.zeros((8, 8, 4), u8), PTS5, PTS5, (4, 4)),
     ValueError, "src must have shape (H, W, 3)"),
    ("window not a pair", lambda: vb.imageNormByShape(IMG, PTS5, PTS5, 4), TypeError,
     "out_shape must be a (height, width) pair"),
    ("aligned past 2^31", lambda: vb.imageNormByShapeRGB(RGB, PTS5, PTS5, (2 ** 16, 2 ** 15)), ValueError,
     "aligned image would hold"),
    ("plane past 2^31", lambda: vb.imageNormByShape(IMG, PTS5, PTS5, (2 ** 16, 2 ** 15)), ValueError,
     "one plane of the aligned image would hold"),
    ("crop past 2^31 (room for 3 planes)", lambda: vb.cropImageFrom(IMG, (0, 0, 2, 2), (2 ** 15, 2 ** 15)), ValueError,
     "the crop would hold"),
    ("crop rect", lambda: vb.cropImageFrom(IMG, (0, 0, 2), (2, 2)), TypeError, "rect must be an (x, y, width"),
    ("crop rect value", lambda: vb.cropImageFloatFrom(IMG.astype(f32), (0, 0, "2", 2), (2, 2)), TypeError,
     "rect must be a real number"),
    ("crop window", lambda: vb.cropImageFrom(IMG, (0, 0, 2, 2), (2, -2)), ValueError, "out_shape must lie in"),
    ("crop float dtype", lambda: vb.cropImageFloatFrom(IMG, (0, 0, 2, 2), (2, 2)), TypeError,
     "src must have dtype float32"),
    # values that would give garbage instead of an error
    ("NaN landmark", lambda: vb.imageNormByShapeRGB(RGB, pts(2, NAN), PTS5, (4, 4)), ValueError,
     "landmarks must hold finite numbers"),
    ("inf landmark", lambda: vb.imageNormByShape(IMG, pts(0, INF), PTS5, (4, 4)), ValueError,
     "landmarks must hold finite numbers"),
    ("landmark beyond float32", lambda: vb.imageNormByShape(IMG, pts(0, 1e39), PTS5, (4, 4)),
     ValueError, "landmarks must hold finite numbers"),
    ("NaN template", lambda: vb.imageNormByShapeFloat(IMG.astype(f32), PTS5, pts(4, NAN), (4, 4)),
     ValueError, "template must hold finite numbers"),
    ("landmarks far out of range", lambda: vb.imageNormByShape(IMG, [(x * 1e30, y) for x, y in PTS5],
                                                               PTS5, (4, 4)), ValueError,
     "estimated transform"),
    ("identical landmarks", lambda: vb.imageNormByShapeRGB(RGB, [(5, 5)] * 5, PTS5, (4, 4)), ValueError,
     "landmarks: all points are equal"),
    ("identical template", lambda: vb.imageNormByShape(IMG, PTS5, [(1, 1)] * 5, (4, 4)), ValueError,
     "template: all points are equal"),
    ("two equal points", lambda: vb.imageNormByShape(IMG, [(3, 3)] * 2, PTS5[:2], (4, 4),
                                                     mode="two_points"), ValueError, "all points are equal"),
    ("estimate from one point", lambda: vb.findSimilarityTransform([(1, 2)], [(5, 9)]), ValueError,
     "src: 1 points; a similarity needs at least two distinct points"),
    ("estimate from no points", lambda: vb.findSimilarityTransform(np.zeros((0, 2)), np.zeros((0, 2))),
     ValueError, "src: 0 points"),
    ("estimate from equal points", lambda: vb.findSimilarityTransform([(3, 4)] * 3, PTS5[:3]), ValueError,
     "src: all points are equal"),
    ("estimate onto one point", lambda: vb.findSimilarityTransform(PTS5, [(4, 4)] * 5), ValueError,
     "dst: all points are equal"),
    ("NaN matrix", lambda: vb.imageTransformAffine([[NAN, 0, 0], [0, 1, 0]], IMG[0], (2, 2)), ValueError,
     "matrix must hold finite numbers"),
    ("1e12 matrix", lambda: vb.imageTransformAffine([[1e12, 0, 0], [0, 1, 0]], IMG[0], (2, 2)), ValueError,
     "fixed-point positions hold at most +-32768"),
    ("NaN matrix to map points", lambda: vb.pointTransformAffine([[1, 0, INF], [0, 1, 0]], (1, 1)),
     ValueError, "matrix must hold finite numbers"),
    ("singular inverse", lambda: vb.invertAffineTransform([[1, 2, 0], [2, 4, 0]]), ValueError,
     "matrix is singular"),
    ("interleaved to planar", lambda: vb.imageNormByShape(HWC, PTS5, PTS5, (4, 4)), ValueError,
     "looks like an interleaved (H, W, 3) image"),
    ("interleaved RGBA to float planes", lambda: vb.imageNormByShapeFloat(np.zeros((24, 32, 4), f32), PTS5,
                                                                         PTS5, (4, 4)), ValueError,
     "use imageNormByShapeRGB"),
    ("interleaved to crop", lambda: vb.cropImageFrom(HWC, (0, 0, 2, 2), (2, 2)), ValueError,
     "pass planes=24 if the array really holds that many planes"),
    ("planes= that does not match", lambda: vb.cropImageFrom(HWC, (0, 0, 2, 2), (2, 2), planes=3),
     ValueError, "src must have shape (3, H, W) for planes=3"),
    ("zero-size crop", lambda: vb.cropImageFrom(IMG, (2.5, 3, 0, 0), (2, 3)), ValueError,
     "rect must have a positive width and height, got 0 x 0"),
    ("negative crop", lambda: vb.cropImageFloatFrom(IMG.astype(f32), (2, 3, -4, 4), (2, 3)), ValueError,
     "positive width and height"),
    ("NaN crop", lambda: vb.cropImageFrom(IMG, (0, NAN, 2, 2), (2, 2)), ValueError, "rect must be finite"),
    ("NaN crop size", lambda: vb.cropImageFrom(IMG, (0, 0, NAN, 2), (2, 2)), ValueError, "rect must be finite"),
    # faces
    ("unknown fit", lambda: vb.align_face(RGB, PTS5, fit="affine"), ValueError,
     "fit must be one of template-to-landmarks, landmarks-to-template"),
    ("bad size text", lambda: vb.align_face(RGB, PTS5, size="112"), ValueError, "size must be WIDTHxHEIGHT"),
    ("RGBA face", lambda: vb.align_face(np.zeros((8, 8, 4), u8), PTS5), ValueError, "drop the alpha channel"),
    ("NaN padding", lambda: vb.align_face(RGB, PTS5, padding=NAN), ValueError, "padding must be finite"),
    ("NaN landmarks, other fit", lambda: vb.align_face(RGB, pts(1, NAN), fit="landmarks-to-template"),
     ValueError, "src must hold finite numbers"),
]


@pytest.mark.parametrize("call,error,words", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_input_raises(call, error, words):
    with pytest.raises(error) as info:
        call()
    assert words in str(info.value)
