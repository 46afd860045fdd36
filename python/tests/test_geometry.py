# SPDX-License-Identifier: Apache-2.0
"""Estimation, warps, alignment and crops through the Python interface."""
import threading

import numpy as np
import pytest

import vorabase as vb

from test_layers import tdiv, wrap

F = np.float32


def warp_ref(matrix, src, h, w):
    """The 16.16 bilinear warp of one byte plane, recomputed per position."""
    m = np.asarray(matrix, F)

    def fix(v):
        p = F(v) * F(65536.0)
        return int(p) if -2 ** 31 <= p < 2 ** 31 else -2 ** 31

    a00, a01, tx = (fix(v) for v in m[0])
    a10, a11, ty = (fix(v) for v in m[1])
    sh, sw = src.shape
    s = src.astype(np.int64)
    out = np.zeros((h, w), np.uint8)
    for j in range(h):
        for k in range(w):
            X = int(wrap(a00 * k + a01 * j + tx))
            Y = int(wrap(a10 * k + a11 * j + ty))
            ix, iy = int(tdiv(X, 65536)), int(tdiv(Y, 65536))
            wx, wy = int(tdiv(X - ix * 65536, 256)), int(tdiv(Y - iy * 65536, 256))
            if ix < 0 or iy < 0:
                v = 0
            elif ix <= sw - 2 and iy <= sh - 2:
                top = s[iy, ix] * (256 - wx) + s[iy, ix + 1] * wx
                bot = s[iy + 1, ix] * (256 - wx) + s[iy + 1, ix + 1] * wx
                v = int(tdiv(top * (256 - wy) + bot * wy, 65536)) & 0xFF
            elif ix <= sw - 1 and iy <= sh - 1:
                v = s[iy, ix]
            else:
                v = 0
            out[j, k] = v
    return out


@pytest.mark.parametrize("src,dst,expected", [
    ([(0, 0), (1, 0), (0, 1)], [(1, 1), (3, 1), (1, 3)],
     [[1.9999998, -1.1920929e-07, 1], [2.9802322e-07, 1.9999998, 0.99999988]]),
    ([(1, 0), (-1, 0), (0, 1), (0, -1)], [(0, 1), (0, -1), (-1, 0), (1, 0)],
     [[-0.0, -1, 0], [1, 0, 0]]),
    ([(1, 0), (-1, 0), (0, 2), (0, -2)], [(-1, 0), (1, 0), (0, 2), (0, -2)],
     [[0.6, 0, 0], [0, 0.6, 0]]),
])
def test_similarity_exact_bits(src, dst, expected):
    got = vb.findSimilarityTransform(src, dst)
    assert got.dtype == np.float32 and got.shape == (2, 3)
    np.testing.assert_array_equal(got.view(np.uint32), np.array(expected, F).view(np.uint32))


def test_point_mapping():
    m = [[2, 0, 10], [0, 2, 20]]
    assert vb.pointTransformAffine(m, (1, 1)).tolist() == [12, 22]
    assert vb.pointTransformAffine(m, [(0, 0), (3, 2)]).tolist() == [[10, 20], [16, 24]]


def test_alignment_modes():
    plane = np.arange(1, 17, dtype=np.uint8).reshape(4, 4)
    ident = vb.imageNormByShape(plane, None, None, (2, 3), mode="identity")
    assert ident.image.tolist() == [[1, 2, 3], [5, 6, 7]]
    assert ident.matrix.tolist() == [[1, 0, 0], [0, 1, 0]]
    assert ident.corners.tolist() == [[0, 0], [3, 0], [3, 2], [0, 2]]

    two = vb.imageNormByShape(plane, [(10, 20), (12, 20)], [(0, 0), (1, 0)], (2, 3))
    assert two.matrix.tolist() == [[2, 0, 10], [0, 2, 20]]
    assert two.corners.tolist() == [[10, 20], [16, 20], [16, 24], [10, 24]]

    tp = vb.imageNormByShape(np.zeros((200, 200), np.uint8), [(130, 150), (170, 150)],
                             [(30, 40), (70, 40)], (4, 4), mode="two_points")
    assert tp.matrix.tolist() == [[1, 0, 100], [0, 1, 110]]
    assert tp.corners.tolist() == [[100, 110], [104, 110], [104, 114], [100, 114]]
    # The two-point mode has no rotation where the similarity turns.
    turned = vb.imageNormByShape(plane, [(0, 0), (1, 1)], [(0, 0), (2, 0)], (2, 2),
                                 mode="two_points").matrix
    assert abs(turned[0, 1]) < 1e-6 and abs(turned[0, 0] - 0.5) < 1e-6

    planes = np.arange(32, dtype=np.uint8).reshape(2, 4, 4)
    r = vb.imageNormByShape(planes, [(0, 0), (2, 0)], [(0, 0), (1, 0)], (2, 2))
    assert r.image.tolist() == [[[0, 2], [8, 10]], [[16, 18], [24, 26]]]


def test_warps_match_reference():
    rng = np.random.default_rng(7)
    src = rng.integers(0, 256, (13, 17), dtype=np.uint8)
    for m in ([[0.7, -0.3, 3.25], [0.35, 0.8, -1.5]], [[1.9, 0.1, -2], [-0.1, 1.9, 4.0]],
              [[-1, 0, 16.5], [0, -1, 12.5]], [[0.5, 0, -0.5], [0, 0.5, -0.5]]):
        np.testing.assert_array_equal(vb.imageTransformAffine(m, src, (11, 14)),
                                      warp_ref(m, src, 11, 14))



@pytest.mark.parametrize("shape,out", [((64, 64), (64, 64)), ((64, 65), (64, 65)),
                                       ((64, 64), (64, 65)), ((64, 65), (64, 64))])
def test_small_and_large_arrays_travel_alike(shape, out):
    # Up to 4096 bytes an input is passed as a copy and an output written
    # into a ctypes buffer; beyond, both by address. Read-only inputs too.
    rng = np.random.default_rng(17)
    src = rng.integers(0, 256, shape, dtype=np.uint8)
    frozen = src.copy()
    frozen.flags.writeable = False
    m = [[0.9, -0.2, 6.5], [0.2, 0.9, 0.75]]
    want = warp_ref(m, src, *out)
    for s in (src, frozen):
        got = vb.imageTransformAffine(m, s, out)
        np.testing.assert_array_equal(got, want)
        assert got.flags.writeable and got.flags.c_contiguous
    rgb = np.ascontiguousarray(np.stack([src, src[::-1], 255 - src], axis=2))
    tp = vb.TEMPLATE_112 / 2
    tp.flags.writeable = False
    # Turned and shrunk into the source: the two layouts differ only at its
    # last row and column.
    lm = [(0.55 * x - 0.1 * y + 12.5, 0.1 * x + 0.55 * y + 9.25) for x, y in tp.tolist()]
    a = vb.imageNormByShapeRGB(rgb, lm, tp, out)
    b = vb.imageNormByShape(np.ascontiguousarray(rgb.transpose(2, 0, 1)), lm, tp.copy(), out)
    np.testing.assert_array_equal(a.image.transpose(2, 0, 1), b.image)
    np.testing.assert_array_equal(b.image[0], warp_ref(b.matrix, src, *out))
    np.testing.assert_array_equal(a.corners, b.corners)
    for r in (a, b):
        assert all(x.flags.writeable for x in r)

def test_interleaved_float_and_planar_agree():
    rng = np.random.default_rng(11)
    rgb = rng.integers(0, 256, (150, 160, 3), dtype=np.uint8)
    planar = np.ascontiguousarray(rgb.transpose(2, 0, 1))
    tp = [(38.2946, 51.6963), (73.5318, 51.5014), (56.0252, 71.7366),
          (41.5493, 92.3655), (70.7299, 92.2041)]
    # Turned, scaled and shifted, so that the window lies inside the source.
    lm = [(0.75 * x - 0.1 * y + 35.5, 0.1 * x + 0.75 * y + 20.25) for x, y in tp]
    a = vb.imageNormByShapeRGB(rgb, lm, tp, (112, 112))
    b = vb.imageNormByShape(planar, lm, tp, (112, 112))
    c = vb.imageNormByShapeFloat(planar.astype(F), lm, tp, (112, 112))
    np.testing.assert_array_equal(a.matrix, b.matrix)
    np.testing.assert_array_equal(a.corners, c.corners)
    np.testing.assert_array_equal(a.image.transpose(2, 0, 1), b.image)
    assert a.image.shape == (112, 112, 3) and c.image.shape == (3, 112, 112)
    # The float blend, truncated, is the byte value (no extrapolation here).
    np.testing.assert_array_equal(c.image.astype(np.int64), b.image)
    for p in range(3):
        np.testing.assert_array_equal(b.image[p], warp_ref(b.matrix, planar[p], 112, 112))


def test_crops():
    plane = np.arange(100, dtype=np.uint8).reshape(10, 10)
    want = [[32, 33, 34, 35], [42, 43, 44, 45], [52, 53, 54, 55], [62, 63, 64, 65]]
    assert vb.cropImageFrom(plane, (2, 3, 4, 4), (4, 4)).tolist() == want
    f = vb.cropImageFloatFrom(plane.astype(F), (2, 3, 4, 4), (4, 4))
    assert f.dtype == np.float32 and f.tolist() == want
    five = np.stack([plane + i for i in range(5)])  # more planes than three
    crop = vb.cropImageFrom(five, (2, 3, 4, 4), (4, 4))
    assert crop.shape == (5, 4, 4) and crop[4].tolist() == (np.array(want) + 4).tolist()
    assert vb.cropImageFrom(np.zeros((0, 4, 4), np.uint8), (0, 0, 2, 2), (2, 2)).shape == (0, 2, 2)


def test_threads_give_the_same_results():
    rng = np.random.default_rng(3)
    images = [rng.integers(0, 256, (120, 100, 3), dtype=np.uint8) for _ in range(8)]
    lm = [(40, 50), (62, 49), (51, 62), (43, 75), (60, 74)]
    tp = [(38.2946, 51.6963), (73.5318, 51.5014), (56.0252, 71.7366),
          (41.5493, 92.3655), (70.7299, 92.2041)]
    serial = [vb.imageNormByShapeRGB(im, lm, tp, (112, 112)).image for im in images]
    results = [None] * len(images)

    def work(i):
        for _ in range(20):
            results[i] = vb.imageNormByShapeRGB(images[i], lm, tp, (112, 112)).image

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(images))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for s, r in zip(serial, results):
        np.testing.assert_array_equal(s, r)


def test_views_and_numpy_integers_are_accepted():
    rng = np.random.default_rng(13)
    big = rng.integers(0, 256, (130, 250, 3), dtype=np.uint8)
    view = big[5:125, 10:240:2]  # strided: copied before the call
    lm = [(40, 50), (62, 49), (51, 62), (43, 75), (60, 74)]
    tp = np.array([(38.2946, 51.6963), (73.5318, 51.5014), (56.0252, 71.7366),
                   (41.5493, 92.3655), (70.7299, 92.2041)])
    size = np.array([112, 96], np.int64)
    a = vb.imageNormByShapeRGB(view, np.array(lm, np.int16), tp, size)
    b = vb.imageNormByShapeRGB(view.copy(), lm, tp, (112, 96))
    np.testing.assert_array_equal(a.image, b.image)
    planes = np.moveaxis(view, 2, 0)  # a transposed view of planes
    c = vb.imageNormByShape(planes, lm, tp, (np.int32(112), np.uint16(96)))
    np.testing.assert_array_equal(c.image, b.image.transpose(2, 0, 1))
    # An interleaved image with up to four rows is not mistaken for planes.
    assert vb.imageNormByShape(np.zeros((3, 40, 3), np.uint8), lm, tp, (4, 4)).image.shape == (3, 4, 4)
    # A caller with many planes says so.
    assert vb.cropImageFrom(np.zeros((6, 5, 3), np.uint8), (0, 0, 2, 2), (2, 2), planes=6).shape == (6, 2, 2)


def test_point_mapping_is_the_librarys_bit_for_bit():
    from vorabase.geometry import _point_transform_c
    rng = np.random.default_rng(17)
    pts = np.concatenate([rng.normal(0, 300, (3000, 2)), rng.normal(0, 1e37, (200, 2)),
                          [[3e38, 3e38], [-3e38, 3e38], [1e-45, -1e-45], [0, -0.0]]]).astype(F)
    nans = 0
    for m in (rng.normal(0, 2, (2, 3)), [[1e37, 1e37, 3e38], [-1e37, 1e37, -3e38]],
              [[0.1, 0.2, 0.3], [1 / 3, 1 / 7, 1e-8]]):
        m = np.asarray(m, F)
        got = vb.pointTransformAffine(m, pts)
        want = _point_transform_c(m, pts)
        np.testing.assert_array_equal(got.view(np.uint32), want.view(np.uint32))
        nans += np.isnan(want).sum()
    assert nans > 0  # inf - inf reached, with the library's NaN



@pytest.mark.parametrize("pairs", [
    [(1 / 3, 0.1), (2.5e-45, 1e-46)],                      # rounding, subnormals
    [(3.4028235e38, 3.4028235677973366e38), (-0.0, 0.0)],  # rounds to the largest float32
    [(2 ** 24 + 1, 2 ** 53), (-7, 16777217)],              # ints that float32 rounds
    [(2 ** 53 + 1, 2 ** 60 + 12345), (1.5, True)],         # NumPy's own conversion
    [(3.5e38, 0), (1, 2)], [(1e308, 0), (1, 2)], [(float("nan"), 0), (1, 2)],
])
def test_point_lists_convert_as_numpy_does(pairs):
    identity = [[1, 0, 0], [0, 1, 0]]
    try:
        want = vb.pointTransformAffine(identity, np.array(pairs, np.float64))
    except ValueError as e:  # beyond float32 or NaN: the same refusal
        with pytest.raises(ValueError, match="finite numbers within float32"):
            vb.pointTransformAffine(identity, pairs)
        assert "finite numbers within float32" in str(e)
        return
    for given in (pairs, [list(p) for p in pairs], tuple(pairs)):
        got = vb.pointTransformAffine(identity, given)
        np.testing.assert_array_equal(got.view(np.uint32), want.view(np.uint32))

def test_inverse():
    m = np.array([[1.1, -0.3, 40.5], [0.3, 1.1, -20.25]], F)
    inv = vb.invertAffineTransform(m)
    p = np.array([(0, 0), (112, 0), (37.5, 80.25)], F)
    np.testing.assert_allclose(vb.pointTransformAffine(inv, vb.pointTransformAffine(m, p)), p,
                               atol=2e-4)
    assert vb.invert_affine_transform is vb.invertAffineTransform
