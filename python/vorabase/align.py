# SPDX-License-Identifier: Apache-2.0
"""Batch aligner: python3 -m vorabase align LANDMARKS.csv OUT_DIR

Aligns every image listed in a CSV file to a five-point template and writes
the aligned crops as PNG files. A bad row or an unreadable image is listed
with its reason at the end and does not stop the others; the exit status is
1 when any failed. A PNG is written to a temporary file beside its target
and renamed into place, so a target is either complete or absent.
"""
import argparse
import csv
import math
import os
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor, as_completed

import numpy as np

from .geometry import imageNormByShape, imageNormByShapeRGB

HEADER = ["path", "x1", "y1", "x2", "y2", "x3", "y3", "x4", "y4", "x5", "y5"]
# Left eye, right eye, nose tip, left and right mouth corner in a 112 x 112 window.
TEMPLATE_112 = [(38.2946, 51.6963), (73.5318, 51.5014), (56.0252, 71.7366),
                (41.5493, 92.3655), (70.7299, 92.2041)]
OUTSIDE = "_outside"  # where images from outside the CSV file's folder go
GRAY_MODES = {"1", "L", "LA", "I", "I;16", "I;16B", "I;16L", "F"}


class Job:
    def __init__(self, row, path, landmarks, out):
        self.row, self.path, self.landmarks, self.out = row, path, landmarks, out


def _size(text):
    try:
        w, h = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected WIDTHxHEIGHT, got {text!r}") from None
    if not (0 < w <= 65536 and 0 < h <= 65536):
        raise argparse.ArgumentTypeError(f"sizes must lie in 1..65536, got {text!r}")
    return w, h


def _template(text):
    try:
        v = [float(t) for t in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected ten numbers, got {text!r}") from None
    if len(v) != 10 or not all(math.isfinite(t) for t in v):
        raise argparse.ArgumentTypeError(f"expected ten finite numbers X1,Y1,...,X5,Y5, got {text!r}")
    return [(v[i], v[i + 1]) for i in range(0, 10, 2)]


def _output_path(image, base, out_dir):
    """OUT_DIR/<the image's path relative to the CSV's folder>.png; images
    outside that folder keep their whole path under OUT_DIR/_outside."""
    rel = os.path.relpath(image, base)
    if rel == os.pardir or rel.startswith(os.pardir + os.sep) or os.path.isabs(rel):
        drive, tail = os.path.splitdrive(os.path.abspath(image))
        rel = os.path.join(OUTSIDE, drive.replace(":", ""), tail.lstrip("\\/"))
    return os.path.join(out_dir, os.path.splitext(rel)[0] + ".png")


def read_jobs(csv_path, out_dir):
    """Returns (jobs, errors); errors are (row number, path, reason)."""
    base = os.path.dirname(os.path.abspath(csv_path))
    jobs, errors, seen = [], [], {}
    with open(csv_path, newline="", encoding="utf-8-sig") as f:
        reader = csv.reader(f)
        header = next(reader, None)
        if header is None or [h.strip().lower() for h in header] != HEADER:
            raise ValueError(f"{csv_path}: the first row must be {','.join(HEADER)}")
        for row in reader:
            n = reader.line_num
            if not row or all(not c.strip() for c in row):
                continue
            path = row[0].strip()
            if len(row) != len(HEADER):
                errors.append((n, path, f"expected {len(HEADER)} fields, got {len(row)}"))
                continue
            if not path:
                errors.append((n, path, "empty path"))
                continue
            try:
                v = [float(c) for c in row[1:]]
            except ValueError as e:
                errors.append((n, path, f"bad landmark: {e}"))
                continue
            if not all(math.isfinite(t) for t in v):
                errors.append((n, path, "landmarks must be finite numbers"))
                continue
            image = path if os.path.isabs(path) else os.path.join(base, path)
            out = _output_path(os.path.normpath(image), base, out_dir)
            key = os.path.normcase(os.path.abspath(out))
            if key in seen:
                errors.append((n, path, f"same output file as row {seen[key]}: {out}"))
                continue
            seen[key] = n
            jobs.append(Job(n, image, [(v[i], v[i + 1]) for i in range(0, 10, 2)], out))
    return jobs, errors


def _load(path, gray):
    from PIL import Image
    with Image.open(path) as im:
        im.load()
        if gray or im.mode in GRAY_MODES:
            return np.asarray(im.convert("L"))
        return np.asarray(im.convert("RGB"))


def _write_png(pixels, out):
    """Writes through a temporary file in the target's folder, then renames."""
    from PIL import Image
    folder = os.path.dirname(out)
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".", suffix=".png.part", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            Image.fromarray(pixels).save(f, format="PNG")
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, out)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def align_one(job, template, size, gray):
    try:
        pixels = _load(job.path, gray)
    except Exception as e:
        raise RuntimeError(f"cannot read the image: {e}") from None
    w, h = size
    if pixels.ndim == 2:
        aligned = imageNormByShape(np.ascontiguousarray(pixels), job.landmarks, template,
                                   (h, w)).image
    else:
        aligned = imageNormByShapeRGB(np.ascontiguousarray(pixels), job.landmarks, template,
                                      (h, w)).image
    try:
        _write_png(aligned, job.out)
    except Exception as e:
        raise RuntimeError(f"cannot write {job.out}: {e}") from None


def _progress(total):
    if not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="image", file=sys.stderr)


def main(argv=None):
    ap = argparse.ArgumentParser(
        prog="python3 -m vorabase align",
        description="Align the images listed in LANDMARKS.csv to a five-point template and "
                    "write them as PNG files under OUT_DIR, at each image's path relative "
                    "to the CSV file (images outside its folder go under OUT_DIR/"
                    f"{OUTSIDE}/ with their full path).")
    ap.add_argument("landmarks", metavar="LANDMARKS.csv",
                    help="header row " + ",".join(HEADER) + ", then one row per image: its "
                         "path (relative to the CSV file or absolute) and its landmarks: left "
                         "eye, right eye, nose tip, left and right mouth corner, as seen in "
                         "the image")
    ap.add_argument("out_dir", metavar="OUT_DIR")
    ap.add_argument("--size", type=_size, default=(112, 112), metavar="WxH",
                    help="window size (default 112x112); without --template the 112 x 112 "
                         "template is scaled to it")
    ap.add_argument("--template", type=_template, metavar="X1,Y1,...,X5,Y5",
                    help="the five template points in window pixels")
    ap.add_argument("--gray", action="store_true", help="write gray images even from colour ones")
    ap.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                    help="threads aligning at once (default: the number of cores)")
    args = ap.parse_args(argv)
    if args.workers < 1:
        ap.error("--workers must be at least 1")
    w, h = args.size
    template = args.template or [(x * w / 112, y * h / 112) for x, y in TEMPLATE_112]

    try:
        import PIL  # noqa: F401  (fail early, not once per image)
    except ImportError:
        print("the aligner needs Pillow (Debian: python3-pil)", file=sys.stderr)
        return 2
    try:
        jobs, errors = read_jobs(args.landmarks, args.out_dir)
    except (OSError, ValueError, UnicodeDecodeError, csv.Error) as e:
        print(f"cannot read {args.landmarks}: {e}", file=sys.stderr)
        return 2

    done = 0
    bar = _progress(len(jobs))
    with ThreadPoolExecutor(max_workers=args.workers) as pool:
        futures = {pool.submit(align_one, j, template, (w, h), args.gray): j for j in jobs}
        for fut in as_completed(futures):
            job = futures[fut]
            try:
                fut.result()
                done += 1
            except Exception as e:
                errors.append((job.row, job.path, str(e)))
            if bar is not None:
                bar.update(1)
    if bar is not None:
        bar.close()

    print(f"aligned {done} of {done + len(errors)} images into {args.out_dir}")
    if errors:
        print(f"{len(errors)} failed:", file=sys.stderr)
        for row, path, reason in sorted(errors, key=lambda e: e[0]):
            print(f"  row {row}: {path}: {reason}", file=sys.stderr)
        return 1
    return 0
