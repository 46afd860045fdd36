# SPDX-License-Identifier: Apache-2.0
"""Time per image of the example networks: the integer network as emitted C
through the library, against the float ONNX model through OpenCV's dnn
module (cv2.dnn.readNetFromONNX), both on one thread.

    /usr/bin/python3 bench/convert_vs_opencv.py TIMING_DIR

TIMING_DIR holds convert_timing_NAME (bench/convert_timing.c built with the
network's net.c; scripts/bench-convert.sh builds them). OpenCV is timed from
Python one image per forward() (a host's usual call, Python's call overhead
included) and, as its best case, on the whole held-out set in one batch.
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "python"))
NETS = [("digits", "digits_test.txt", 8), ("faces", "faces_test.txt", 25)]


def held_out(name, side):
    rows = [line.split() for line in open(os.path.join(ROOT, "examples", "data", name))
            if not line.startswith("#")][1:]
    return np.array([r[2:] for r in rows], np.uint8).reshape(-1, 1, side, side)


def per_image(fn, n, seconds=1.0):
    """Seconds per call of fn(i), i cycling over n, for about seconds."""
    for i in range(min(n, 20)):
        fn(i)
    count, start = 0, time.perf_counter()
    while True:
        for i in range(n):
            fn(i)
        count += n
        spent = time.perf_counter() - start
        if spent >= seconds:
            return spent / count


def main(timing_dir):
    import cv2
    import vorabase
    cv2.setNumThreads(1)
    rows = []
    for name, data, side in NETS:
        x = held_out(data, side)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "images.bin")
            x.tofile(path)
            out = subprocess.run([os.path.join(timing_dir, f"convert_timing_{name}"), path],
                                 check=True, capture_output=True, text=True).stdout.split()
        c_us = float(out[0]) / 1000
        runner = vorabase.nn.load(os.path.join(ROOT, "examples", "models", name))
        py_us = per_image(lambda i: runner(x[i]), len(x), 0.5) * 1e6
        net = cv2.dnn.readNetFromONNX(os.path.join(ROOT, "examples", "models", name + ".onnx"))
        blobs = (x / 255.0).astype(np.float32)

        def one(i):
            net.setInput(blobs[i:i + 1])
            net.forward()
        cv_us = per_image(one, len(x)) * 1e6
        net.setInput(blobs)
        net.forward()
        start, reps = time.perf_counter(), 0
        while time.perf_counter() - start < 1.0:
            net.setInput(blobs)
            net.forward()
            reps += 1
        cv_batch_us = (time.perf_counter() - start) / (reps * len(x)) * 1e6
        rows.append((name, side, c_us, py_us, cv_us, cv_batch_us))
    print("time per image, one thread (us)")
    print(f"{'network':<8} {'input':>7} {'vorabase C':>11} {'vorabase Py':>12} "
          f"{'OpenCV 1 image':>15} {'OpenCV batch':>13} {'OpenCV 1 / C':>13}")
    for name, side, c_us, py_us, cv_us, cvb in rows:
        print(f"{name:<8} {f'{side}x{side}':>7} {c_us:>11.2f} {py_us:>12.1f} {cv_us:>15.2f} "
              f"{cvb:>13.2f} {cv_us / c_us:>12.1f}x")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: convert_vs_opencv.py TIMING_DIR")
    main(sys.argv[1])
