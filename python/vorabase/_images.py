# SPDX-License-Identifier: Apache-2.0
"""Reading and writing image files for the batch aligner (Pillow).

Landmarks are coordinates in the upright image, the one a viewer shows
after applying the file's EXIF orientation. A JPEG whose face is large is
decoded at 1/2, 1/4 or 1/8 of its size (libjpeg scales in the DCT, an area
average) when the crop still gets at least one source pixel per window
pixel; the landmarks move to the reduced image and the matrix back to the
full one.
"""
import math
import os
import struct
import tempfile
import zlib

import numpy as np

GRAY_MODES = {"1", "L", "LA", "La"}
SIXTEEN_BIT = {"I;16", "I;16B", "I;16L", "I;16N", "I"}
ORIENTATION = 0x0112
# A JPEG is decoded at 1/q of its size when the crop has REDUCE_FROM * q or
# more source pixels per window pixel.
REDUCE_FROM = 2.0


def _transposes():
    from PIL import Image
    t = Image.Transpose
    # orientation: (Pillow's transpose, stored (x, y) -> upright as a matrix
    # of the stored width W and height H)
    return {
        2: (t.FLIP_LEFT_RIGHT, lambda W, H: [[-1, 0, W - 1], [0, 1, 0]]),
        3: (t.ROTATE_180, lambda W, H: [[-1, 0, W - 1], [0, -1, H - 1]]),
        4: (t.FLIP_TOP_BOTTOM, lambda W, H: [[1, 0, 0], [0, -1, H - 1]]),
        5: (t.TRANSPOSE, lambda W, H: [[0, 1, 0], [1, 0, 0]]),
        6: (t.ROTATE_270, lambda W, H: [[0, -1, H - 1], [1, 0, 0]]),
        7: (t.TRANSVERSE, lambda W, H: [[0, -1, H - 1], [-1, 0, W - 1]]),
        8: (t.ROTATE_90, lambda W, H: [[0, 1, 0], [-1, 0, W - 1]]),
    }


_TRANSPOSES = None


def _affine(m):
    return np.vstack([np.asarray(m, float), [0, 0, 1]])


class Decoded:
    """pixels: the upright image (maybe reduced); to_full: 3 x 3 map from
    its coordinates to the upright full-size image's; size: (width, height)
    of the upright full-size image."""

    def __init__(self, pixels, to_full, size):
        self.pixels, self.to_full, self.size = pixels, to_full, size


def to_8_bits(a):
    """16-bit samples scaled to 0..255 with rounding, not clipped."""
    a = np.clip(a.astype(np.int64), 0, 65535)
    return ((a * 255 + 32767) // 65535).astype(np.uint8)


def _orientation(im):
    """The EXIF orientation, 1 when absent or unreadable. A PNG's EXIF block
    is read only when it precedes the pixels (Pillow would decode the whole
    image to look for one after them)."""
    from PIL import Image
    try:
        if im.format == "PNG":
            raw = im.info.get("exif")
            if not raw:
                return 1
            exif = Image.Exif()
            exif.load(raw)
        else:
            exif = im.getexif()
        value = int(exif.get(ORIENTATION, 1))
    except Exception:
        return 1
    return value if value in _TRANSPOSES else 1


def _translate(x, y):
    return _affine([[1, 0, x], [0, 1, y]])


def load(path, gray=False, scale=1.0, check=None):
    """Decodes path upright; scale is the crop's source pixels per window
    pixel, which allows a reduced decode when it is 2 * REDUCE_FROM or more.
    check, when given, is called with the upright (width, height) before
    decoding and returns the window's bounding box (x0, y0, x1, y1) in those
    pixels: only that region (with a margin) is converted, and a PNG is
    decoded only down to its last row."""
    global _TRANSPOSES
    from PIL import Image
    if _TRANSPOSES is None:
        _TRANSPOSES = _transposes()
    with Image.open(path) as im:
        W, H = im.size
        orientation = _orientation(im)
        turned = orientation in (5, 6, 7, 8)
        size = (H, W) if turned else (W, H)
        box = check(size) if check is not None else None
        r = 1
        if im.format == "JPEG" and scale >= REDUCE_FROM * 2:
            want = next(q for q in (8, 4, 2) if scale >= REDUCE_FROM * q)
            mode = "L" if gray or im.mode == "L" else "RGB"
            im.draft(mode, (max(1, W // want), max(1, H // want)))
            w2, h2 = im.size
            r = next((q for q in (8, 4, 2, 1) if -(-W // q) == w2 and -(-H // q) == h2), 1)
        wr, hr = im.size
        uw, uh = (hr, wr) if turned else (wr, hr)
        to_full = _to_full(orientation, W, H, wr, hr, r)
        region = (0, 0, uw, uh)
        if box is not None:
            # Four samples of margin: bilinear neighbours, truncation, rounding.
            q = np.array([(box[0], box[1], 1), (box[2], box[1], 1), (box[2], box[3], 1),
                          (box[0], box[3], 1)]) @ np.linalg.inv(to_full).T
            region = (max(0, int(math.floor(q[:, 0].min())) - 4),
                      max(0, int(math.floor(q[:, 1].min())) - 4),
                      min(uw, int(math.ceil(q[:, 0].max())) + 5),
                      min(uh, int(math.ceil(q[:, 1].max())) + 5))
            if region[2] <= region[0] or region[3] <= region[1]:
                region = (0, 0, uw, uh)
        tile = im.tile
        if (orientation == 1 and region[3] < hr and im.format == "PNG" and
                not im.info.get("interlace") and len(tile) == 1 and
                tuple(tile[0][1]) == (0, 0, wr, hr)):
            # PNG rows come in order: stop after the last one needed, and skip
            # reading the chunks after it.
            im.tile = [(tile[0][0], (0, 0, wr, region[3])) + tuple(tile[0][2:])]
            im.load_end = lambda: None
        im.load()
        if orientation != 1:
            im = im.transpose(_TRANSPOSES[orientation][0])
        if region != (0, 0, uw, uh):
            im = im.crop(region)
            to_full = to_full @ _translate(region[0], region[1])
        if r == 1 and scale >= REDUCE_FROM * 2 and im.mode in ("L", "RGB", "RGBA", "LA"):
            # Other formats (and JPEGs without draft): the same box average.
            q = next(q for q in (8, 4, 2) if scale >= REDUCE_FROM * q)
            im = im.reduce(q)
            to_full = to_full @ np.linalg.inv(_reduction(q))
        pixels = _pixels(im, gray)
    return Decoded(pixels, to_full, size)


def _reduction(r):
    """Full -> reduced: reduced pixel i covers full pixels r*i .. r*i + r - 1."""
    return _affine([[1 / r, 0, (1 / r - 1) / 2], [0, 1 / r, (1 / r - 1) / 2]])


def _to_full(orientation, W, H, wr, hr, r):
    """Upright reduced -> stored reduced -> stored full -> upright full."""
    if orientation == 1:
        return np.linalg.inv(_reduction(r))
    matrix = _TRANSPOSES[orientation][1]
    return (_affine(matrix(W, H)) @ np.linalg.inv(_reduction(r)) @
            np.linalg.inv(_affine(matrix(wr, hr))))


def _pixels(im, gray):
    mode = im.mode
    if mode in SIXTEEN_BIT:
        a = to_8_bits(np.asarray(im))
        return a
    if mode in ("RGB", "L") and not (gray and mode == "RGB"):
        return np.asarray(im)
    if gray or mode in GRAY_MODES:
        return np.asarray(im.convert("L"))
    return np.asarray(im.convert("RGB"))


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(pixels, level=1):
    """An 8-bit gray, RGB or RGBA PNG: every row with the Sub filter, then
    zlib at level 1 (about 15 % larger than Pillow's level 6 at a seventh
    of the time, and a third of Pillow's level 1)."""
    h, w = pixels.shape[:2]
    c = 1 if pixels.ndim == 2 else pixels.shape[2]
    rows = np.ascontiguousarray(pixels).reshape(h, w * c)
    f = np.empty((h, w * c + 1), np.uint8)
    f[:, 0] = 1  # Sub: each byte minus the one a pixel to its left, modulo 256
    f[:, 1:c + 1] = rows[:, :c]
    np.subtract(rows[:, c:], rows[:, :-c], out=f[:, c + 1:])
    colour = {1: 0, 3: 2, 4: 6}[c]
    return (b"\x89PNG\r\n\x1a\n" +
            _chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, colour, 0, 0, 0)) +
            _chunk(b"IDAT", zlib.compress(f.tobytes(), level)) + _chunk(b"IEND", b""))


def encode(pixels, fmt, quality):
    if fmt == "png":
        return png(pixels)
    import io
    from PIL import Image
    buf = io.BytesIO()
    Image.fromarray(pixels).save(buf, format="JPEG", quality=quality)
    return buf.getvalue()


def write_atomic(data, out, fsync=False):
    """Writes through a temporary file in the target's folder and renames
    it into place, so a target is either complete or absent."""
    folder = os.path.dirname(out) or "."
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".", suffix=".part", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            if fsync:
                f.flush()
                os.fsync(f.fileno())
        os.replace(tmp, out)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
