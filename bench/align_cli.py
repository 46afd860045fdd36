# SPDX-License-Identifier: Apache-2.0
"""The batch aligner against the OpenCV + scikit-image script (align_script.py).

Makes a data set (the bundled photograph's face at 0.3x to 3x, turned up to
40 degrees, in photographs of 320x240 to 1920x1080, PNG and JPEG, gray and
colour, plus broken rows), then times both tools over it with the same
number of workers, each the median of --reps whole runs (a run includes
starting Python), and compares their crops with the crop of the original
photograph (landmarks -> template fit, bilinear): the mean absolute
difference per image, median and 90th percentile. Then the package's Python
overhead per call and alignment throughput on 1 to 4 threads.

The landmarks file lists every photograph --repeat times (through links to
the data folder, so that every row has an output of its own), which makes
the runs long enough that start-up is a small part of them.

Usage: python3 bench/align_cli.py BUILD_DIR [--images N] [--repeat K] [--workers 1,4]
       [--reps 3]
(with vorabase importable and its library found; scripts/bench-align.sh
sets that up).
"""
import argparse
import csv
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

import cv2
import numpy as np
from PIL import Image

import vorabase as vb

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "examples", "data")
SIZES = [(320, 240), (640, 480), (800, 600), (1024, 768), (1280, 720), (1920, 1080)]
TEMPLATE = vb.TEMPLATE_112.astype(float)


def similarity(scale, angle, tx, ty):
    c, s = scale * np.cos(angle), scale * np.sin(angle)
    return np.array([[c, -s, tx], [s, c, ty]])


def make_dataset(folder, count, seed=1):
    """Writes the images and landmarks.csv; returns the reference crop of
    the original photograph and the names of the gray images."""
    rng = np.random.default_rng(seed)
    face = cv2.imread(os.path.join(DATA, "astronaut.png"))  # BGR
    lm = np.loadtxt(os.path.join(DATA, "astronaut_landmarks.txt"))
    fh, fw = face.shape[:2]
    os.makedirs(folder, exist_ok=True)
    rows = [["path"] + [f"{a}{i}" for i in range(1, 6) for a in "xy"]]
    grays = set()
    for i in range(count):
        w, h = SIZES[rng.integers(len(SIZES))]
        # Smooth background: PNG sizes like photographs', not like noise.
        small = rng.integers(0, 256, (h // 16 + 1, w // 16 + 1, 3), dtype=np.uint8)
        img = cv2.resize(small, (w, h), interpolation=cv2.INTER_CUBIC)
        scale = float(np.exp(rng.uniform(np.log(0.3), np.log(3.0))))
        scale = min(scale, 0.95 * min(w, h) / (1.5 * fw))  # the face fits
        angle = np.radians(rng.uniform(-40, 40))
        # The face's centre somewhere its whole square fits.
        r = scale * fw * 0.75
        cx, cy = rng.uniform(r, w - r), rng.uniform(r, h - r)
        m = similarity(scale, angle, 0, 0)
        m[:, 2] = [cx, cy] - m[:, :2] @ [fw / 2, fh / 2]
        src, warp = face, m
        if scale < 1:
            # Shrunk first by area averaging, so that the warp does not alias:
            # shrunk pixel x_s = (x + 0.5) * scale - 0.5 of the original's x.
            src = cv2.resize(face, None, fx=scale, fy=scale, interpolation=cv2.INTER_AREA)
            k = m[:, :2] / scale
            warp = np.hstack([k, (m[:, 2] - k @ ([0.5 * (scale - 1)] * 2))[:, None]])
        cv2.warpAffine(src, warp, (w, h), img, flags=cv2.INTER_LINEAR,
                       borderMode=cv2.BORDER_TRANSPARENT)
        points = lm @ m[:, :2].T + m[:, 2]
        gray = rng.random() < 0.3
        ext = ".jpg" if rng.random() < 0.6 else ".png"
        name = f"{i:04d}{ext}"
        if gray:
            grays.add(name)
        pixels = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY) if gray else img
        cv2.imwrite(os.path.join(folder, name), pixels, [cv2.IMWRITE_JPEG_QUALITY, 92])
        rows.append([name] + [f"{v:.3f}" for v in points.ravel()])
    # Broken rows: a missing image, a NaN landmark, a window far outside.
    rows.append(["missing.jpg"] + rows[1][1:])
    rows.append([rows[1][0].replace(".", "_nan.")] + ["nan"] + rows[1][2:])
    with open(os.path.join(folder, "landmarks.csv"), "w", newline="") as f:
        csv.writer(f).writerows(rows)
    from skimage.transform import SimilarityTransform
    t = SimilarityTransform()
    t.estimate(lm, TEMPLATE)
    ref = cv2.warpAffine(face, t.params[:2], (112, 112), flags=cv2.INTER_LINEAR)
    return ref, grays


def timed(cmd, env, reps):
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        r = subprocess.run(cmd, env=env, capture_output=True, text=True)
        times.append(time.perf_counter() - start)
        if r.returncode not in (0, 1):
            raise RuntimeError(f"{cmd} failed: {r.stderr[-2000:]}")
    return statistics.median(times)


def accuracy(out_dir, names, ref, grays):
    """Mean absolute difference of each crop against the reference crop, in
    grey levels for the gray images (the script writes them as colour)."""
    ref_gray = cv2.cvtColor(ref, cv2.COLOR_BGR2GRAY).astype(float)
    ref = ref.astype(float)
    mads = []
    for n in names:
        crop = cv2.imread(os.path.join(out_dir, os.path.splitext(n)[0] + ".png"),
                          cv2.IMREAD_UNCHANGED)
        if crop is None:
            continue
        if n in grays and crop.ndim == 3:
            crop = cv2.cvtColor(crop, cv2.COLOR_BGR2GRAY)
        if crop.ndim == 2:
            mads.append(np.abs(crop - ref_gray).mean())
        else:
            mads.append(np.abs(crop - ref).mean())
    return np.median(mads), np.percentile(mads, 90), len(mads)


def overhead(reps=20000):
    """Wrapper time minus the bare ctypes call with the same arguments."""
    from vorabase._lib import lib
    rows = []
    src = np.zeros((4, 4), np.uint8)
    m = np.array([[1, 0, 0], [0, 1, 0]], np.float32)
    rec = m.ravel()[[0, 1, 3, 4, 2, 5]].copy()
    dst = np.empty((4, 4), np.uint8)
    a, s, d = rec.ctypes.data, src.ctypes.data, dst.ctypes.data

    def bare_warp():
        lib.imageTransformAffine(a, s, 4, 4, d, 4, 4)

    rgb = np.zeros((8, 8, 3), np.uint8)
    lm = (TEMPLATE / 14).astype(np.float32)
    tp = TEMPLATE.astype(np.float32) / 28
    out = np.empty((4, 4, 3), np.uint8)
    corners = np.empty((4, 2), np.float32)
    args = (rgb.ctypes.data, 8, 8, lm.ctypes.data, 5, out.ctypes.data, 4, 4, tp.ctypes.data,
            corners.ctypes.data)

    def bare_norm():
        lib.freeMemory(lib.imageNormByShapeRGB(*args))

    def bare_noop():
        lib.freeMemory(None)

    lml = [tuple(p) for p in lm.tolist()]
    for name, call, bare in [
            ("imageTransformAffine 4x4 -> 4x4", lambda: vb.imageTransformAffine(m, src, (4, 4)),
             bare_warp),
            ("imageNormByShapeRGB 8x8 -> 4x4, arrays", lambda: vb.imageNormByShapeRGB(
                rgb, lm, tp, (4, 4)), bare_norm),
            ("imageNormByShapeRGB 8x8 -> 4x4, lists", lambda: vb.imageNormByShapeRGB(
                rgb, lml, tp, (4, 4)), bare_norm)]:
        t_call = min(timeit(call, reps) for _ in range(5))
        t_bare = min(timeit(bare, reps) for _ in range(5))
        t_noop = min(timeit(bare_noop, reps) for _ in range(5))
        rows.append((name, t_call, t_bare, t_call - t_bare, t_noop))
    return rows


def timeit(fn, n):
    start = time.perf_counter()
    for _ in range(n):
        fn()
    return (time.perf_counter() - start) / n * 1e6


def threads(count=4000):
    """Alignments per second, 640x480 -> 112x112, on 1 to 4 threads."""
    rng = np.random.default_rng(2)
    img = rng.integers(0, 256, (480, 640, 3), dtype=np.uint8)
    lm = TEMPLATE * 1.7 + [200, 120]
    rates = []
    for n in (1, 2, 4):
        def work():
            for _ in range(count // n):
                vb.imageNormByShapeRGB(img, lm, TEMPLATE, (112, 112))
        ts = [threading.Thread(target=work) for _ in range(n)]
        start = time.perf_counter()
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        rates.append((n, count / (time.perf_counter() - start)))
    return rates


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--images", type=int, default=300)
    ap.add_argument("--workers", default="1,4")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--repeat", type=int, default=4)
    args = ap.parse_args()
    data = os.path.join(args.build, "data")
    shutil.rmtree(data, ignore_errors=True)
    ref, grays = make_dataset(data, args.images)
    names = [f"{i:04d}" for i in range(args.images)]
    names = [n + e for n in names for e in (".jpg", ".png")
             if os.path.exists(os.path.join(data, n + e))]
    rep = os.path.join(args.build, "repeated")
    shutil.rmtree(rep, ignore_errors=True)
    os.makedirs(rep)
    with open(os.path.join(data, "landmarks.csv")) as f:
        rows = f.read().splitlines()
    links = [f"r{k}" for k in range(args.repeat)]
    for k in links:
        os.symlink(os.path.abspath(data), os.path.join(rep, k))
    csv_path = os.path.join(rep, "landmarks.csv")
    with open(csv_path, "w") as f:
        f.write("\n".join(rows[:1] + [f"{k}/{r}" for k in links for r in rows[1:]]) + "\n")
    count = args.images * args.repeat
    env = dict(os.environ)
    py = sys.executable
    script = os.path.join(HERE, "align_script.py")
    empty = os.path.join(args.build, "empty.csv")
    with open(empty, "w") as f:
        f.write("path,x1,y1,x2,y2,x3,y3,x4,y4,x5,y5\n")

    lines = [f"{args.images} photographs listed {args.repeat} times ({count} rows), median of "
             f"{args.reps} runs; start-up: the same command on an empty landmarks file; MAD: "
             "mean absolute difference against the original photograph's crop, grey levels",
             "",
             "| workers | tool | run s | images/s | start-up s | images/s less start-up "
             "| MAD median | MAD p90 |", "|---|---|---|---|---|---|---|---|"]
    summary = []
    for workers in (int(w) for w in args.workers.split(",")):
        results = {}
        tools = {
            "script, threads": [py, script, csv_path, "{out}", str(workers), "thread"],
            "script, processes": [py, script, csv_path, "{out}", str(workers), "process"],
            "vorabase align": [py, "-m", "vorabase", "align", csv_path, "{out}", "--workers",
                               str(workers), "--fit", "landmarks-to-template", "--overwrite"],
        }
        runs, empties, outs = {}, {}, {}
        for tool, cmd in tools.items():
            out = os.path.join(args.build, "out", tool.replace(", ", "-").replace(" ", "-"))
            shutil.rmtree(out, ignore_errors=True)
            outs[tool] = out
            runs[tool] = [c.replace("{out}", out) for c in cmd]
            timed(runs[tool], env, 1)  # writes the outputs; the timed runs overwrite them
        # Tools in turn within each repetition: the machine's drift meets all alike.
        times = {tool: [] for tool in tools}
        starts = {tool: [] for tool in tools}
        for _ in range(args.reps):
            for tool, run in runs.items():
                times[tool].append(timed(run, env, 1))
                starts[tool].append(timed([c.replace(csv_path, empty) for c in run], env, 1))
        for tool in tools:
            t, start = statistics.median(times[tool]), statistics.median(starts[tool])
            med, p90, n = accuracy(os.path.join(outs[tool], links[0]), names, ref, grays)
            rate = count / t
            net = count / (t - start)
            results[tool] = (rate, net)
            lines.append(f"| {workers} | {tool} | {t:.2f} | {rate:.0f} | {start:.2f} | "
                         f"{net:.0f} | {med:.2f} | {p90:.2f} |")
        best = max(results[k][0] for k in results if k.startswith("script"))
        best_net = max(results[k][1] for k in results if k.startswith("script"))
        ours, ours_net = results["vorabase align"]
        summary.append(f"- {workers} workers: vorabase align / the faster script = "
                       f"{ours / best:.2f} (whole runs), {ours_net / best_net:.2f} "
                       "(less start-up)")

    lines.append("")
    lines += summary
    lines += ["", "| call | wrapper us | bare ctypes call us | overhead us | empty ctypes call us |",
              "|---|---|---|---|---|"]
    for name, t_call, t_bare, over, noop in overhead():
        lines.append(f"| {name} | {t_call:.2f} | {t_bare:.2f} | {over:.2f} | {noop:.2f} |")
    lines += ["", "| threads | 640x480 -> 112x112 alignments/s |", "|---|---|"]
    for n, rate in threads():
        lines.append(f"| {n} | {rate:.0f} |")
    text = "\n".join(lines)
    print(text)
    with open(os.path.join(args.build, "results.md"), "w") as f:
        f.write(text + "\n")


if __name__ == "__main__":
    main()
