# SPDX-License-Identifier: Apache-2.0
"""Face templates, the two fits of align_face and the region warp."""
import os

import numpy as np
import pytest

import vorabase as vb

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "data")
F = np.float32


def photograph():
    Image = pytest.importorskip("PIL.Image")
    rgb = np.asarray(Image.open(os.path.join(DATA, "astronaut.png")).convert("RGB"))
    lm = np.loadtxt(os.path.join(DATA, "astronaut_landmarks.txt"), dtype=F)
    return rgb, lm


def umeyama(src, dst):
    """The least-squares similarity src -> dst in double precision, (2, 3)."""
    src, dst = np.asarray(src, float), np.asarray(dst, float)
    ms, md = src.mean(0), dst.mean(0)
    s, d = src - ms, dst - md
    cov = d.T @ s / len(src)
    u, sv, vt = np.linalg.svd(cov)
    e = np.diag([1, np.sign(np.linalg.det(u @ vt))])
    r = u @ e @ vt
    scale = (sv * np.diag(e)).sum() / (s ** 2).sum(1).mean()
    return np.hstack([scale * r, (md - scale * r @ ms)[:, None]])


def bilinear(img, fwd, h, w):
    """Window pixel (x, y) from the source at inverse(fwd)(x, y), bilinear in
    double precision, rounded (what a float warp of the field does)."""
    a = np.vstack([fwd, [0, 0, 1]])
    inv = np.linalg.inv(a)[:2]
    ys, xs = np.mgrid[0:h, 0:w]
    sx = inv[0, 0] * xs + inv[0, 1] * ys + inv[0, 2]
    sy = inv[1, 0] * xs + inv[1, 1] * ys + inv[1, 2]
    x0, y0 = np.floor(sx).astype(int), np.floor(sy).astype(int)
    fx, fy = (sx - x0)[..., None], (sy - y0)[..., None]
    im = img.astype(float)
    v = ((im[y0, x0] * (1 - fx) + im[y0, x0 + 1] * fx) * (1 - fy) +
         (im[y0 + 1, x0] * (1 - fx) + im[y0 + 1, x0 + 1] * fx) * fy)
    return np.round(v)


def test_landmarks_to_template_is_the_fields_crop():
    rgb, lm = photograph()
    ours = vb.align_face(rgb, lm, fit="landmarks-to-template")
    want = bilinear(rgb, umeyama(lm, vb.TEMPLATE_112), 112, 112)
    assert np.abs(ours.image - want).mean() <= 1.0
    # The library's own fit is another crop: 4 % larger scale here.
    own = vb.align_face(rgb, lm)
    assert np.abs(own.image - want).mean() > 5
    scale = np.hypot(*own.matrix[:, 0]) / np.hypot(*ours.matrix[:, 0])
    assert 0.94 < scale < 0.97
    # Gray images take the same route.
    gray = np.ascontiguousarray(rgb[:, :, 1])
    np.testing.assert_array_equal(vb.align_face(gray, lm, fit="landmarks-to-template").image,
                                  ours.image[:, :, 1])


def test_region_warp_is_the_full_plane_warp():
    rgb, lm = photograph()
    rng = np.random.default_rng(23)
    # Inside, across the top-left and bottom-right edges, turned, mirrored.
    for m in ([[1.1, -0.2, 60.3], [0.2, 1.1, 40.7]], [[0.9, 0.1, -20.5], [-0.1, 0.9, -9.25]],
              [[2.5, 0.3, 400.1], [-0.3, 2.5, 380.6]], [[-1, 0, 300.5], [0, 1, 100.25]],
              rng.normal(0, 1, (2, 3)) + [[0, 0, 200], [0, 0, 200]]):
        got = vb.warp_image(rgb, m, (96, 112))
        for c in range(3):
            full = vb.imageTransformAffine(m, np.ascontiguousarray(rgb[:, :, c]), (96, 112))
            np.testing.assert_array_equal(got[:, :, c], full)


def test_presets_and_padding():
    assert vb.TEMPLATE_112.shape == (5, 2) and not vb.TEMPLATE_112.flags.writeable
    np.testing.assert_array_equal(vb.TEMPLATE_128x128, vb.TEMPLATE_112 + F(8))
    np.testing.assert_array_equal(vb.TEMPLATE_96x112[:, 0], vb.TEMPLATE_112[:, 0] - F(8))
    (w, h), tp = vb.face_template("56x64")
    assert (w, h) == (56, 64)
    np.testing.assert_allclose(tp, vb.TEMPLATE_112 * [0.5, 64 / 112], rtol=1e-6)
    _, padded = vb.face_template("112x112", padding=0.25)
    np.testing.assert_allclose(padded, 56 + (vb.TEMPLATE_112 - 56) / 1.5, rtol=1e-6)

    rgb, lm = photograph()
    a = vb.align_face(rgb, lm, size="112x112", fit="landmarks-to-template").image.astype(int)
    b = vb.align_face(rgb, lm, size="128x128", fit="landmarks-to-template").image.astype(int)
    assert b.shape == (128, 128, 3)
    # The same face with 8 more pixels on every side.
    assert np.abs(b[8:120, 8:120] - a).mean() < 1
    c = vb.align_face(rgb, lm, size=(112, 96))  # (height, width) like the other sizes
    assert c.image.shape == (112, 96, 3)
