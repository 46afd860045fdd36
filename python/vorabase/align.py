# SPDX-License-Identifier: Apache-2.0
"""Batch aligner: python3 -m vorabase align LANDMARKS OUT_DIR

Aligns every image listed in a landmarks file (CSV, JSON or JSON Lines) to a
five-point template and writes the crops as PNG or JPEG files.

Data safety: an output that would replace an input image or the landmarks
file is refused before any work starts, and so are existing outputs unless
--overwrite (replace them) or --skip-existing (keep them: resume a run).
Every file is written under a temporary name and renamed when complete.
The crops are the library's float warp rounded to the nearest grey level
(within one grey level of its byte warp, which truncates).
A row fails, with its reason, when its landmarks are unusable, its image
unreadable, or its window lies mostly outside the image; a mirrored
landmark order is a warning. Ctrl-C cancels the pending rows, prints the
summary and exits with status 130.
"""
import argparse
import csv
import json
import math
import multiprocessing
import os
import signal
import sys
import threading
from concurrent.futures import Future, ProcessPoolExecutor, as_completed

import numpy as np

from . import __version__
from . import _images
from .face import FITS, face_template, landmarks_to_template_matrix, warp_image_rounded
from .geometry import findSimilarityTransform

HEADER = ["path", "x1", "y1", "x2", "y2", "x3", "y3", "x4", "y4", "x5", "y5"]
# The 112 x 112 template as a list (also vorabase.TEMPLATE_112).
TEMPLATE_112 = [(38.2946, 51.6963), (73.5318, 51.5014), (56.0252, 71.7366),
                (41.5493, 92.3655), (70.7299, 92.2041)]
OUTSIDE = "_outside"  # where images from outside the landmarks file's folder go
MIN_INSIDE = 0.5      # a window with less of its area inside the image fails
MIN_SPAN = 2.0        # a window spanning fewer source pixels fails
LISTED = 10           # conflicting rows named before "and N more"
EXIT_INTERRUPTED = 130


class Job:
    def __init__(self, row, path, landmarks, out):
        self.row, self.path, self.landmarks, self.out = row, path, landmarks, out


class RowError(Exception):
    pass


# ---- options ----------------------------------------------------------------

def _size(text):
    try:
        face_template(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    return text


def _template(text):
    try:
        v = [float(t) for t in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected ten numbers, got {text!r}") from None
    if len(v) != 10 or not all(math.isfinite(t) for t in v):
        raise argparse.ArgumentTypeError(f"expected ten finite numbers X1,Y1,...,X5,Y5, got {text!r}")
    return [(v[i], v[i + 1]) for i in range(0, 10, 2)]


def usable_cores():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


# ---- landmarks files ----------------------------------------------------------

def _landmark_values(row):
    """Ten floats from the CSV's fields or a JSON value: [[x, y] * 5] or ten numbers."""
    if isinstance(row, (list, tuple)) and len(row) == 5 and all(
            isinstance(p, (list, tuple)) for p in row):
        row = [c for p in row for c in p]
    if not isinstance(row, (list, tuple)) or len(row) != 10:
        raise RowError("landmarks must be five x, y pairs")
    try:
        v = [float(c) for c in row]
    except (TypeError, ValueError) as e:
        raise RowError(f"bad landmark: {e}") from None
    if not all(math.isfinite(t) for t in v):
        raise RowError("landmarks must be finite numbers")
    return [(v[i], v[i + 1]) for i in range(0, 10, 2)]


def _csv_rows(f, name):
    reader = csv.reader(f)
    header = next(reader, None)
    if header is None or [h.strip().lower() for h in header] != HEADER:
        raise ValueError(f"{name}: the first row must be {','.join(HEADER)}")
    for row in reader:
        if not row or all(not c.strip() for c in row):
            continue
        path = row[0].strip()
        if len(row) != len(HEADER):
            yield reader.line_num, path, RowError(f"expected {len(HEADER)} fields, got {len(row)}")
        else:
            yield reader.line_num, path, row[1:]


def _json_item(n, item):
    if not isinstance(item, dict) or "path" not in item or "landmarks" not in item:
        return n, "", RowError('each entry must be an object with "path" and "landmarks"')
    path = item["path"]
    if not isinstance(path, str):
        return n, str(path), RowError("path must be a string")
    return n, path.strip(), item["landmarks"]


def _json_rows(f, name):
    data = json.load(f)
    if isinstance(data, dict):  # {"path": landmarks, ...}
        data = [{"path": k, "landmarks": v} for k, v in data.items()]
    if not isinstance(data, list):
        raise ValueError(f"{name}: expected a list of {{\"path\", \"landmarks\"}} objects")
    for n, item in enumerate(data, 1):
        yield _json_item(n, item)


def _jsonl_rows(f, name):
    for n, line in enumerate(f, 1):
        if not line.strip():
            continue
        try:
            item = json.loads(line)
        except ValueError as e:
            yield n, "", RowError(f"not JSON: {e}")
            continue
        yield _json_item(n, item)


def input_format(path, given=None):
    if given:
        return given
    ext = os.path.splitext(path)[1].lower()
    return {".json": "json", ".jsonl": "jsonl", ".ndjson": "jsonl"}.get(ext, "csv")


def _output_path(image, base, out_dir, fmt):
    """OUT_DIR/<the image's path relative to the landmarks file's folder>.EXT;
    images outside that folder keep their whole path under OUT_DIR/_outside."""
    rel = os.path.relpath(image, base)
    if rel == os.pardir or rel.startswith(os.pardir + os.sep) or os.path.isabs(rel):
        drive, tail = os.path.splitdrive(os.path.abspath(image))
        rel = os.path.join(OUTSIDE, drive.replace(":", ""), tail.lstrip("\\/"))
    return os.path.join(out_dir, os.path.splitext(rel)[0] + "." + fmt)


def read_jobs(landmarks_path, out_dir, fmt="png", kind=None):
    """Returns (jobs, errors); errors are (row number, path, reason)."""
    base = os.path.dirname(os.path.abspath(landmarks_path))
    rows = {"csv": _csv_rows, "json": _json_rows, "jsonl": _jsonl_rows}[
        input_format(landmarks_path, kind)]
    jobs, errors, seen = [], [], {}
    with open(landmarks_path, newline="", encoding="utf-8-sig") as f:
        for n, path, value in rows(f, landmarks_path):
            try:
                if isinstance(value, RowError):
                    raise value
                if not path:
                    raise RowError("empty path")
                landmarks = _landmark_values(value)
            except RowError as e:
                errors.append((n, path, str(e)))
                continue
            image = path if os.path.isabs(path) else os.path.join(base, path)
            out = _output_path(os.path.normpath(image), base, out_dir, fmt)
            key = os.path.normcase(os.path.realpath(out))
            if key in seen:
                errors.append((n, path, f"same output file as row {seen[key]}: {out}"))
                continue
            seen[key] = n
            jobs.append(Job(n, image, landmarks, out))
    return jobs, errors


# ---- safety checks before any work ----------------------------------------------

def _key(path):
    return os.path.normcase(os.path.realpath(path))


def _listing(items):
    shown = "; ".join(items[:LISTED])
    return shown + (f"; and {len(items) - LISTED} more" if len(items) > LISTED else "")


def input_conflicts(jobs, protected):
    """Rows whose output would replace an input image or a protected file."""
    inputs = {}
    for j in jobs:
        inputs.setdefault(_key(j.path), f"the image of row {j.row}")
    for p in protected:
        inputs[_key(p)] = p
    return [f"row {j.row}: {j.out} is {inputs[_key(j.out)]}" for j in jobs
            if _key(j.out) in inputs]


# ---- one row ------------------------------------------------------------------------

def _quad_area(q):
    x, y = q[:, 0], q[:, 1]
    return 0.5 * abs(float(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1))))


def inside_fraction(corners, width, height):
    """The share of the window's quadrilateral inside [0, width] x [0, height]
    (Sutherland-Hodgman clipping against the four edges)."""
    poly = [tuple(p) for p in np.asarray(corners, float)]
    total = _quad_area(np.array(poly))
    if not total > 0:
        return 0.0
    for axis, limit, keep_below in ((0, 0.0, False), (0, float(width), True),
                                    (1, 0.0, False), (1, float(height), True)):
        out = []
        for i, p in enumerate(poly):
            q = poly[i - 1]
            pin = p[axis] <= limit if keep_below else p[axis] >= limit
            qin = q[axis] <= limit if keep_below else q[axis] >= limit
            if pin != qin:
                t = (limit - q[axis]) / (p[axis] - q[axis])
                out.append((q[0] + t * (p[0] - q[0]), q[1] + t * (p[1] - q[1])))
            if pin:
                out.append(p)
        poly = out
        if not poly:
            return 0.0
    return _quad_area(np.array(poly)) / total


def mirrored(landmarks, template):
    """True when the best fit of the template onto the landmarks is a
    reflection: the points run the other way round (left and right swapped)."""
    a = np.asarray(landmarks, float)
    b = np.asarray(template, float)
    cov = (a - a.mean(0)).T @ (b - b.mean(0))
    return np.linalg.det(cov) < 0


class Settings:
    def __init__(self, template, size, fit, gray, fmt, quality, fsync, reduce):
        self.template, self.size, self.fit, self.gray = template, size, fit, gray
        self.fmt, self.quality, self.fsync, self.reduce = fmt, quality, fsync, reduce


def _check_window(matrix, size, image_size):
    """Refuses a window that spans almost nothing or lies mostly outside."""
    w, h = size
    span = math.hypot(matrix[0, 0], matrix[1, 0]) * max(w, h)
    if not span >= MIN_SPAN:
        raise RowError(f"the window spans {span:.3g} source pixels (landmarks almost equal)")
    win = np.array([(0, 0), (w, 0), (w, h), (0, h)], float)
    corners = win @ matrix[:, :2].T + matrix[:, 2]
    inside = inside_fraction(corners, *image_size)
    if inside < MIN_INSIDE:
        where = "outside the image" if inside == 0 else \
            f"{100 * (1 - inside):.0f} % outside the image"
        raise RowError(f"the window lies {where} {image_size[0]} x {image_size[1]} "
                       f"(corners {np.round(corners, 1).tolist()})")
    return (*corners.min(axis=0), *corners.max(axis=0))


_cancelled = threading.Event()  # a process-shared event in worker processes


_settings = None  # the run's Settings, given to each worker process once


def _init_worker(event, settings):
    # Ctrl-C reaches the whole process group: the main process alone acts on it.
    global _cancelled, _settings
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _cancelled, _settings = event, settings


def align_one(job, s=None):
    """Aligns and writes one row; returns (matrix, corners, warnings) with the
    matrix and corners in the upright full-size image's pixels, or None when
    the run was cancelled first."""
    if _cancelled.is_set():
        return None
    s = s or _settings
    w, h = s.size
    try:
        if s.fit == "landmarks-to-template":
            first = landmarks_to_template_matrix(job.landmarks, s.template)
        else:  # the estimate the library makes inside its alignment call
            first = findSimilarityTransform(s.template, job.landmarks)
    except ValueError as e:
        raise RowError(str(e)) from None
    first = first.astype(float)
    scale = math.hypot(first[0, 0], first[1, 0]) if s.reduce else 1.0
    try:
        img = _images.load(job.path, s.gray, scale,
                           lambda size: _check_window(first, s.size, size))
    except RowError:
        raise
    except Exception as e:
        raise RowError(f"cannot read the image: {e}") from None
    # Landmarks into the decoded (maybe reduced) image.
    back = np.linalg.inv(img.to_full)
    lm = np.asarray(job.landmarks, float) @ back[:2, :2].T + back[:2, 2]
    try:
        if s.fit == "landmarks-to-template":
            m = landmarks_to_template_matrix(lm, s.template)
        else:
            m = findSimilarityTransform(s.template, lm)
        aligned, m = warp_image_rounded(img.pixels, m, (h, w))
    except ValueError as e:
        raise RowError(str(e)) from None
    full = img.to_full[:2, :2] @ m[:, :2].astype(float)
    matrix = np.hstack([full, (img.to_full[:2, :2] @ m[:, 2] + img.to_full[:2, 2])[:, None]])
    win = np.array([(0, 0), (w, 0), (w, h), (0, h)], float)
    corners = win @ matrix[:, :2].T + matrix[:, 2]
    warnings = []
    if mirrored(job.landmarks, s.template):
        warnings.append("the landmarks are mirrored (left and right swapped?): the crop is "
                        "the face turned, not flipped")
    if _cancelled.is_set():
        return None
    try:
        _images.write_atomic(_images.encode(aligned, s.fmt, s.quality), job.out, s.fsync)
    except Exception as e:
        raise RowError(f"cannot write {job.out}: {e}") from None
    return matrix, corners, warnings


# ---- the run ------------------------------------------------------------------------

def _progress(total):
    if not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="image", file=sys.stderr)


def _pool(workers, count, settings):
    """Worker processes (decoding holds Python's lock for much of its time,
    so threads would wait on each other), or None for one worker."""
    global _cancelled, _settings
    workers = min(workers, max(count, 1))
    if workers <= 1:
        _cancelled, _settings = threading.Event(), settings
        return None, _cancelled
    methods = multiprocessing.get_all_start_methods()
    ctx = multiprocessing.get_context("fork" if "fork" in methods else None)
    event = ctx.Event()
    pool = ProcessPoolExecutor(workers, mp_context=ctx, initializer=_init_worker,
                               initargs=(event, settings))
    pool.submit(int).result()  # starts the processes now
    return pool, event


def write_matrices(path, results):
    """Each aligned row's window -> image matrix and window corners, by row."""
    rows = sorted(results.items())
    if input_format(path) in ("json", "jsonl"):
        lines = [json.dumps({"row": r, "path": j.path, "output": j.out,
                             "matrix": np.round(m, 7).tolist(),
                             "corners": np.round(c, 4).tolist()}) for r, (j, m, c) in rows]
        data = "\n".join(lines) + ("\n" if lines else "")
    else:
        head = ["row", "path", "output", "a00", "a01", "tx", "a10", "a11", "ty",
                "x1", "y1", "x2", "y2", "x3", "y3", "x4", "y4"]
        import io
        buf = io.StringIO()
        wr = csv.writer(buf, lineterminator="\n")
        wr.writerow(head)
        for r, (j, m, c) in rows:
            wr.writerow([r, j.path, j.out] + [f"{v:.7g}" for v in m.ravel()] +
                        [f"{v:.6g}" for v in c.ravel()])
        data = buf.getvalue()
    _images.write_atomic(data.encode("utf-8"), path)


def parser():
    ap = argparse.ArgumentParser(
        prog="python3 -m vorabase align",
        description="Align the images listed in LANDMARKS to a five-point template and "
                    "write the crops under OUT_DIR, at each image's path relative to the "
                    "landmarks file (images outside its folder go under OUT_DIR/"
                    f"{OUTSIDE}/ with their full path). Landmarks are pixel coordinates in "
                    "the upright image (after its EXIF orientation).")
    ap.add_argument("landmarks", metavar="LANDMARKS",
                    help="CSV with the header row " + ",".join(HEADER) + " (then one row per "
                         "image: its path, relative to the file or absolute, and its "
                         "landmarks: left eye, right eye, nose tip, left and right mouth "
                         "corner, as seen in the image); or JSON (.json: a list of "
                         '{"path": ..., "landmarks": [[x, y], ...]}) or JSON Lines '
                         "(.jsonl: one such object per line)")
    ap.add_argument("out_dir", metavar="OUT_DIR")
    ap.add_argument("--version", action="version", version=f"vorabase {__version__}")
    ap.add_argument("--input-format", choices=("csv", "json", "jsonl"),
                    help="the landmarks file's format (default: from its extension; CSV)")
    ap.add_argument("--size", type=_size, default="112x112", metavar="WxH",
                    help="window size (default 112x112). 96x112, 128x128 and 224x224 follow "
                         "the field's conventions (the 112 template moved 8 px left, moved "
                         "8 px right and down, doubled); other sizes scale the 112 template")
    ap.add_argument("--template", type=_template, metavar="X1,Y1,...,X5,Y5",
                    help="the five template points in window pixels")
    ap.add_argument("--padding", type=float, default=0.0, metavar="P",
                    help="widen the crop by P of the face's extent on every side (default 0)")
    ap.add_argument("--fit", choices=FITS, default=FITS[0],
                    help="template-to-landmarks (default, the library's fit) or "
                         "landmarks-to-template (the similarity of the landmarks onto the "
                         "template, inverted: the crop of the field's common five-point "
                         "helpers)")
    ap.add_argument("--gray", action="store_true", help="write gray images even from colour ones")
    ap.add_argument("--format", dest="fmt", choices=("png", "jpg"), default="png",
                    help="output format (default png, compression level 1)")
    ap.add_argument("--quality", type=int, default=95, help="JPEG quality 1..100 (default 95)")
    ap.add_argument("--matrices", metavar="FILE",
                    help="write each aligned row's window -> image matrix and window corners "
                         "(CSV, or JSON Lines when FILE ends in .json or .jsonl)")
    group = ap.add_mutually_exclusive_group()
    group.add_argument("--overwrite", action="store_true",
                       help="replace output files that exist (never an input)")
    group.add_argument("--skip-existing", action="store_true",
                       help="keep output files that exist and align only the others")
    ap.add_argument("--fsync", action="store_true",
                    help="flush every file to the disk before renaming it into place")
    ap.add_argument("--full-decode", action="store_true",
                    help="never decode a JPEG at a reduced size")
    ap.add_argument("--workers", type=int, default=usable_cores(),
                    help="processes aligning at once (default: the cores this process "
                         "may use, %(default)s here)")
    return ap


def main(argv=None):
    ap = parser()
    args = ap.parse_args(argv)
    if args.workers < 1:
        ap.error("--workers must be at least 1")
    if not 1 <= args.quality <= 100:
        ap.error("--quality must lie in 1..100")
    try:
        (w, h), template = face_template(args.size, args.padding)
    except ValueError as e:
        ap.error(str(e))
    if args.template:
        template = np.array(args.template, np.float32)
    try:
        import PIL  # noqa: F401  (fail early, not once per image)
    except ImportError:
        print("the aligner needs Pillow (Debian: python3-pil)", file=sys.stderr)
        return 2
    try:
        jobs, errors = read_jobs(args.landmarks, args.out_dir, args.fmt, args.input_format)
    except (OSError, ValueError, UnicodeDecodeError, csv.Error) as e:
        print(f"cannot read {args.landmarks}: {e}", file=sys.stderr)
        return 2

    protected = [args.landmarks] + ([args.matrices] if args.matrices else [])
    conflicts = input_conflicts(jobs, protected)
    if args.matrices and _key(args.matrices) in {_key(j.path) for j in jobs} | {
            _key(args.landmarks)}:
        conflicts.append(f"--matrices {args.matrices} is an input")
    if conflicts:
        print(f"refusing to write over inputs ({len(conflicts)} rows); choose another "
              f"OUT_DIR: {_listing(conflicts)}", file=sys.stderr)
        return 2
    existing = [j for j in jobs if os.path.lexists(j.out)]
    skipped = 0
    if existing and args.skip_existing:
        kept = {id(j) for j in existing}
        jobs = [j for j in jobs if id(j) not in kept]
        skipped = len(existing)
    elif existing and not args.overwrite:
        names = [f"row {j.row}: {j.out}" for j in existing]
        print(f"{len(existing)} output files exist already; pass --overwrite to replace them "
              f"or --skip-existing to keep them: {_listing(names)}", file=sys.stderr)
        return 2

    settings = Settings(template, (w, h), args.fit, args.gray, args.fmt, args.quality,
                        args.fsync, not args.full_decode)
    total = len(jobs) + len(errors)
    done, warnings, results = 0, [], {}
    interrupted = False
    # The workers first: the progress bar may start a thread, and a fork copies none.
    pool, event = _pool(args.workers, len(jobs), settings)
    bar = _progress(len(jobs))

    def collect(fut, job):
        nonlocal done
        try:
            r = fut.result()
        except RowError as e:
            errors.append((job.row, job.path, str(e)))
        except Exception as e:  # a fault of ours: reported, the run goes on
            errors.append((job.row, job.path, f"{type(e).__name__}: {e}"))
        else:
            if r is None:  # cancelled before writing
                return
            done += 1
            matrix, corners, warn = r
            results[job.row] = (job, matrix, corners)
            warnings.extend((job.row, job.path, t) for t in warn)
        if bar is not None:  # failures counted with the rows refused on reading
            if errors:
                bar.set_postfix_str(f"{len(errors)} failed", refresh=False)
            bar.update(1)

    pending = {}
    try:
        if pool is None:  # one worker: this process, no start-up or transfer costs
            for j in jobs:
                fut = Future()
                pending[fut] = j
                try:
                    fut.set_result(align_one(j))
                except Exception as e:
                    fut.set_exception(e)
                collect(fut, pending.pop(fut))
        else:
            for j in jobs:
                pending[pool.submit(align_one, j)] = j
            for fut in as_completed(list(pending)):
                collect(fut, pending.pop(fut))
    except KeyboardInterrupt:
        interrupted = True
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # a second Ctrl-C: no traceback
        event.set()
        for fut in pending:
            fut.cancel()
    finally:
        # Running rows finish their file or discard it; nothing is half-written.
        if pool is not None:
            pool.shutdown(wait=True, cancel_futures=True)
    for fut, job in pending.items():
        if fut.done() and not fut.cancelled():
            collect(fut, job)
    if bar is not None:
        bar.close()
    if args.matrices:
        try:
            write_matrices(args.matrices, results)
        except OSError as e:
            errors.append((0, args.matrices, f"cannot write the matrices: {e}"))

    extra = f", {skipped} kept from before" if skipped else ""
    if interrupted:
        extra += f", {total - done - len(errors)} not done"
    print(f"{'interrupted: ' if interrupted else ''}aligned {done} of {total} images into "
          f"{args.out_dir}{extra}")
    for row, path, text in sorted(warnings):
        print(f"  warning: row {row}: {path}: {text}", file=sys.stderr)
    if errors:
        print(f"{len(errors)} failed:", file=sys.stderr)
        for row, path, reason in sorted(errors, key=lambda e: e[0]):
            print(f"  row {row}: {path}: {reason}", file=sys.stderr)
    if interrupted:
        return EXIT_INTERRUPTED
    return 1 if errors else 0
