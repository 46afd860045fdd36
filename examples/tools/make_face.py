#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Draws the bundled example image: a simple synthetic face, turned, scaled and
shifted by a known similarity, with its five landmarks. Standard library only.

    python3 examples/tools/make_face.py examples/data
writes face.ppm (binary RGB) and face_landmarks.txt.
"""
import math
import sys

WIDTH, HEIGHT = 200, 160
# Five landmarks of the upright face in a 64 x 64 window: eye centres, nose
# tip, mouth corners. The example host uses the same template.
TEMPLATE = [(20.0, 24.0), (44.0, 24.0), (32.0, 36.0), (23.0, 47.0), (41.0, 47.0)]
ANGLE, SCALE, SHIFT = math.radians(-14.0), 1.75, (62.0, 22.0)


def to_image(x, y):
    c, s = math.cos(ANGLE), math.sin(ANGLE)
    return (SCALE * (c * x - s * y) + SHIFT[0], SCALE * (s * x + c * y) + SHIFT[1])


def to_face(u, v):
    c, s = math.cos(ANGLE), math.sin(ANGLE)
    u, v = (u - SHIFT[0]) / SCALE, (v - SHIFT[1]) / SCALE
    return (c * u + s * v, -s * u + c * v)


def inside_ellipse(x, y, cx, cy, rx, ry):
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def face_colour(x, y):
    """Colour of the upright face at window position (x, y), or None outside."""
    if inside_ellipse(x, y, 32, 33, 23, 29):
        for ex, ey in TEMPLATE[:2]:
            if inside_ellipse(x, y, ex, ey, 2.4, 2.4):
                return (30, 40, 90)
            if inside_ellipse(x, y, ex, ey, 6, 3.5):
                return (245, 245, 240)
            if inside_ellipse(x, y, ex, ey - 6, 6, 1.3):
                return (90, 60, 40)
        if abs(x - 32) <= 2.0 - (36 - y) / 8.0 and 26 <= y <= 37:
            return (200, 140, 110)
        if inside_ellipse(x, y, 32, 47, 9, 3) and not inside_ellipse(x, y, 32, 45.5, 8, 2):
            return (190, 40, 60)
        if y < 14:
            return (70, 45, 30)
        return (235, 190, 160)
    return None


def main(out_dir):
    pixels = bytearray()
    for v in range(HEIGHT):
        for u in range(WIDTH):
            x, y = to_face(u, v)
            col = face_colour(x, y)
            if col is None:
                check = ((u // 16) + (v // 16)) % 2
                col = (60 + 40 * check, 110 + u // 4, 150 + v // 4)
            pixels += bytes(col)
    with open(f"{out_dir}/face.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
        f.write(pixels)
    with open(f"{out_dir}/face_landmarks.txt", "w") as f:
        f.write("# landmarks of face.ppm in pixels: left eye, right eye, nose tip, mouth corners\n")
        for x, y in TEMPLATE:
            u, v = to_image(x, y)
            f.write(f"{u:.2f} {v:.2f}\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "examples/data")
