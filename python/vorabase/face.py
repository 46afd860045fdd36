# SPDX-License-Identifier: Apache-2.0
"""Five-point face templates and one-call face alignment.

The five points are, in this order: left eye, right eye, nose tip, left and
right mouth corner, as seen in the image (the person's right eye is the
image's left eye).

Which crop: two fits are common, and they give crops that differ by a few
per cent in scale and position.

- fit="template-to-landmarks" (the default, the library's own): the
  library fits the template onto the landmarks (window -> source) and warps
  with that matrix, in one call (imageNormByShape, imageNormByShapeRGB).
- fit="landmarks-to-template": the least-squares similarity that maps the
  landmarks onto the template (source -> window), as the field's common
  five-point helpers estimate it; the package inverts it and warps with the
  inverse. Use this one when a model was trained on crops made that way.

The two least-squares problems weigh the errors in different spaces, so
their solutions differ whenever the landmarks do not fit the template
exactly, which real landmarks never do.
"""
import math
from typing import NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _check
from .geometry import (Points, _F32, _warp_matrix, findSimilarityTransform,
                       imageNormByShape, imageNormByShapeFloat, imageNormByShapeRGB,
                       imageTransformAffine, invertAffineTransform, pointTransformAffine)

# The common 112 x 112 five-point template, in window pixels (x, y).
TEMPLATE_112 = np.array([(38.2946, 51.6963), (73.5318, 51.5014), (56.0252, 71.7366),
                         (41.5493, 92.3655), (70.7299, 92.2041)], _F32)
TEMPLATE_112.flags.writeable = False


def _frozen(a):
    a = np.ascontiguousarray(a, _F32)
    a.flags.writeable = False
    return a


# Presets by their usual "WxH" names: 96x112 is the 112 template moved 8 px
# left (the narrower window of the same face), 128x128 moved 8 px right and
# down (the same face with 8 px more margin on every side), 224x224 doubled.
TEMPLATE_96x112 = _frozen(TEMPLATE_112 - np.array([8, 0], _F32))
TEMPLATE_128x128 = _frozen(TEMPLATE_112 + np.array([8, 8], _F32))
TEMPLATE_224x224 = _frozen(TEMPLATE_112 * _F32(2))
PRESETS = {"112x112": TEMPLATE_112, "96x112": TEMPLATE_96x112,
           "128x128": TEMPLATE_128x128, "224x224": TEMPLATE_224x224}
FITS = ("template-to-landmarks", "landmarks-to-template")


class AlignedFace(NamedTuple):
    """The aligned image and the (2, 3) float32 window -> source matrix."""
    image: np.ndarray
    matrix: np.ndarray


def parse_size(size) -> Tuple[int, int]:
    """(width, height) of a "WxH" text or a (height, width) pair."""
    if isinstance(size, str):
        try:
            w, h = (int(v) for v in size.lower().split("x"))
        except ValueError:
            raise ValueError(f"size must be WIDTHxHEIGHT such as 112x112, got {size!r}") from None
    else:
        h, w = _check.out_shape("size", size)
    if not (0 < w <= 65536 and 0 < h <= 65536):
        raise ValueError(f"size: width and height must lie in 1..65536, got {w}x{h}")
    return w, h


def face_template(size: Union[str, Tuple[int, int]] = "112x112", padding: float = 0.0):
    """The five-point template for a window size: a preset (112x112, 96x112,
    128x128, 224x224) or, for any other size, the 112 x 112 template scaled
    to it. padding p widens the crop by p of the face's extent on every
    side: the points move towards the window centre by the factor
    1 / (1 + 2 p). Returns ((width, height), (5, 2) float32 points)."""
    w, h = parse_size(size)
    base = PRESETS.get(f"{w}x{h}")
    if base is None:
        base = TEMPLATE_112 * np.array([w / 112, h / 112], _F32)
    p = _check.finite("padding", padding)
    if not 0.0 <= p <= 10.0:
        raise ValueError(f"padding must lie in [0, 10], got {p:g}")
    if p:
        centre = np.array([w / 2, h / 2], np.float64)
        base = (centre + (base.astype(np.float64) - centre) / (1 + 2 * p)).astype(_F32)
    return (w, h), np.ascontiguousarray(base, _F32)


def landmarks_to_template_matrix(landmarks: Points, template: Points) -> np.ndarray:
    """The window -> source matrix of the landmarks -> template fit: the
    library's least-squares similarity of landmarks onto template, inverted."""
    return invertAffineTransform(findSimilarityTransform(landmarks, template))


def _bounds(matrix, w, h, sw, sh):
    """The source rows and columns the window's positions can reach (two
    samples of margin for the bilinear neighbours and truncation)."""
    c = pointTransformAffine(matrix, [(0, 0), (w, 0), (w, h), (0, h)])
    x0 = max(0, int(math.floor(c[:, 0].min())) - 2)
    y0 = max(0, int(math.floor(c[:, 1].min())) - 2)
    x1 = min(sw, int(math.floor(c[:, 0].max())) + 3)
    y1 = min(sh, int(math.floor(c[:, 1].max())) + 3)
    return x0, y0, x1, y1


def warp_image(image: np.ndarray, matrix, size: Tuple[int, int]) -> np.ndarray:
    """imageTransformAffine (matrix: window -> source) on every channel of an
    (H, W) or interleaved (H, W, C) uint8 image; returns (height, width) or
    (height, width, C) for size = (height, width), each channel identical to
    imageTransformAffine on that channel's full plane. Only the source region
    the window reaches is copied out; the translation moves by the region's
    integer origin, which leaves every fixed-point position as it was."""
    m = np.array(matrix, _F32)
    _warp_matrix(m, "matrix")
    image = _check.array("image", image, np.uint8, ndim=(2, 3))
    h, w = _check.out_shape("size", size)
    sh, sw = image.shape[:2]
    x0, y0, x1, y1 = _bounds(m, w, h, sw, sh)
    if x1 - x0 < 2 or y1 - y0 < 2 or (x0 == 0 and y0 == 0 and x1 == sw and y1 == sh):
        x0 = y0 = 0
        x1, y1 = sw, sh
    local = m.copy()
    # tx >= x0 >= 0 (the window's corner (0, 0) lies in the region), so
    # tx - x0 is exact in float32, and so is its fixed-point value.
    local[0, 2] -= _F32(x0)
    local[1, 2] -= _F32(y0)
    region = image[y0:y1, x0:x1]
    if image.ndim == 2:
        return imageTransformAffine(local, region, (h, w))
    out = np.empty((h, w, image.shape[2]), np.uint8)
    for c in range(image.shape[2]):
        out[:, :, c] = imageTransformAffine(local, np.ascontiguousarray(region[:, :, c]), (h, w))
    return out


def warp_image_rounded(image: np.ndarray, matrix, size: Tuple[int, int]):
    """warp_image, with the library's float warp rounded to the nearest grey
    level instead of the byte warp's truncated blend (which lies half a grey
    level lower on average). Only the source region the window reaches is
    converted to float; the window's corners and their images under the
    matrix (moved with the region) give the library the transform back, to
    float32 rounding. Returns (pixels, the window -> image matrix used)."""
    m = np.asarray(matrix, np.float64)
    image = _check.array("image", image, np.uint8, ndim=(2, 3))
    h, w = _check.out_shape("size", size)
    sh, sw = image.shape[:2]
    x0, y0, x1, y1 = _bounds(m.astype(_F32), w, h, sw, sh)
    if x1 - x0 < 2 or y1 - y0 < 2:
        x0 = y0 = 0
        x1, y1 = sw, sh
    region = image[y0:y1, x0:x1]
    if image.ndim == 3:
        planes = np.ascontiguousarray(region.transpose(2, 0, 1), dtype=_F32)
    else:
        planes = region.astype(_F32)
    corners = np.array([(0, 0), (w, 0), (w, h), (0, h)], np.float64)
    local = corners @ m[:, :2].T + m[:, 2] - (x0, y0)
    r = imageNormByShapeFloat(planes, local, corners, (h, w),
                              planes=planes.shape[0] if planes.ndim == 3 else None)
    out = np.clip(np.rint(r.image), 0, 255).astype(np.uint8)
    if image.ndim == 3:
        out = np.ascontiguousarray(out.transpose(1, 2, 0))
    used = r.matrix.copy()
    used[:, 2] += (_F32(x0), _F32(y0))
    return out, used


def align_face(image: np.ndarray, landmarks: Points,
               size: Union[str, Tuple[int, int]] = "112x112",
               fit: str = "template-to-landmarks", padding: float = 0.0,
               template: Optional[Points] = None) -> AlignedFace:
    """Aligns a face to a five-point template in one call.

    image: (H, W) gray or (H, W, 3) interleaved uint8 pixels, as Pillow and
    OpenCV give them (any view is accepted; it is copied where needed).
    landmarks: (5, 2) points in image pixels (left eye, right eye, nose tip,
    left and right mouth corner). size: "WxH" (presets 112x112, 96x112,
    128x128, 224x224; other sizes scale the 112 template) or a (height,
    width) pair. template: points of your own instead of the preset's.
    fit: "template-to-landmarks" or "landmarks-to-template" (see the module
    help). Returns AlignedFace(image, matrix) with the (2, 3) window ->
    source matrix (invertAffineTransform maps window points back)."""
    (w, h), tp = face_template(size, padding)
    if template is not None:
        tp = _check.points("template", template)
    if fit not in FITS:
        raise ValueError(f"fit must be one of {', '.join(FITS)}, got {fit!r}")
    if not isinstance(image, np.ndarray) or image.ndim not in (2, 3):
        raise ValueError(f"image must be an (H, W) or (H, W, 3) uint8 array, got "
                         f"{getattr(image, 'shape', type(image).__name__)}")
    if image.ndim == 3 and image.shape[2] != 3:
        raise ValueError(f"image must be (H, W) or (H, W, 3); got {image.shape} (drop the "
                         "alpha channel: image[:, :, :3])")
    if fit == "template-to-landmarks":
        if image.ndim == 2:
            r = imageNormByShape(image, landmarks, tp, (h, w))
        else:
            r = imageNormByShapeRGB(image, landmarks, tp, (h, w))
        return AlignedFace(r.image, r.matrix)
    m = landmarks_to_template_matrix(landmarks, tp)
    return AlignedFace(warp_image(image, m, (h, w)), m)
