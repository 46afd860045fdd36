# SPDX-License-Identifier: Apache-2.0
"""python3 -m vorabase align on data sets made here: colour and gray images,
two of the same name in different folders, an absolute path, broken rows,
a missing and a corrupt image, a target that cannot be written; then a
hostile set (EXIF orientation, 16 bits, windows far outside, identical and
mirrored landmarks), outputs that would replace inputs, a resumed run, the
other landmark formats and a Ctrl-C."""
import json
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import vorabase as vb
from vorabase.align import TEMPLATE_112, inside_fraction

Image = pytest.importorskip("PIL.Image")

LM = [(40.0, 50.0), (62.0, 49.0), (51.0, 62.0), (43.0, 75.0), (60.0, 74.0)]
ROW = ",".join(f"{x},{y}" for x, y in LM)
HEAD = "path,x1,y1,x2,y2,x3,y3,x4,y4,x5,y5"


def row(points):
    return ",".join(f"{x},{y}" for x, y in points)


def run_align(args, cwd, **kw):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.dirname(vb.__file__)), env.get("PYTHONPATH", "")])
    return subprocess.run([sys.executable, "-m", "vorabase", "align", *args], cwd=cwd,
                          env=env, capture_output=True, text=True, **kw)


def line_of(err, n):
    return next((ln for ln in err.splitlines() if f"row {n}:" in ln), "")


def near(got, want):
    """The aligner rounds where the byte warp truncates: 0 or +1 grey level."""
    d = got.astype(int) - want
    assert d.min() >= 0 and d.max() <= 1 and d.mean() > 0.2, (d.min(), d.max(), d.mean())


def files(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file())


@pytest.fixture
def dataset(tmp_path):
    rng = np.random.default_rng(5)
    data = tmp_path / "data"
    for sub in ("a", "b", "bad"):
        (data / sub).mkdir(parents=True)
    colour = rng.integers(0, 256, (120, 100, 3), dtype=np.uint8)
    gray = rng.integers(0, 256, (90, 110), dtype=np.uint8)
    Image.fromarray(colour).save(data / "a" / "face.png")
    Image.fromarray(gray).save(data / "b" / "face.png")
    Image.fromarray(colour).save(data / "a" / "photo.jpg", quality=95)
    outside = tmp_path / "elsewhere" / "far.png"
    outside.parent.mkdir()
    Image.fromarray(colour).save(outside)
    (data / "bad" / "corrupt.jpg").write_bytes(b"\xff\xd8\xff\xe0" + bytes(range(256)) * 4)
    # A file where the output's folder should go: the write fails.
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "blocked").write_text("not a folder")
    (data / "blocked").mkdir()
    Image.fromarray(gray).save(data / "blocked" / "x.png")
    rows = [
        HEAD,
        f"a/face.png,{ROW}",
        f"b/face.png,{ROW}",
        f"a/photo.jpg,{ROW}",
        f"{outside},{ROW}",
        "a/short.png,1,2,3",
        f"a/words.png,{ROW.replace('62.0', 'sixty', 1)}",
        f"a/nan.png,{ROW.replace('51.0', 'nan', 1)}",
        f"missing/none.png,{ROW}",
        f"bad/corrupt.jpg,{ROW}",
        f"blocked/x.png,{ROW}",
        f"./a/face.png,{ROW}",
    ]
    (data / "landmarks.csv").write_text("\n".join(rows) + "\n")
    return tmp_path, colour, gray


def test_aligner_writes_good_images_and_lists_the_bad(dataset):
    root, colour, gray = dataset
    r = run_align(["data/landmarks.csv", "out", "--workers", "3"], root)
    assert r.returncode == 1, r.stdout + r.stderr
    out = root / "out"
    assert files(out) == ["_outside" + str(root / "elsewhere" / "far.png"),
                          "a/face.png", "a/photo.png", "b/face.png", "blocked"]
    assert "aligned 4 of 11 images" in r.stdout

    # Colour stays colour, gray stays gray, and the pixels are the library's
    # (its float warp rounded: within one grey level of the byte warp).
    a = np.asarray(Image.open(out / "a" / "face.png"))
    b = np.asarray(Image.open(out / "b" / "face.png"))
    assert a.shape == (112, 112, 3) and b.shape == (112, 112)
    near(a, vb.imageNormByShapeRGB(colour, LM, TEMPLATE_112, (112, 112)).image)
    near(b, vb.imageNormByShape(gray, LM, TEMPLATE_112, (112, 112)).image)

    for n, words in [(6, "expected 11 fields, got 4"), (7, "bad landmark"),
                     (8, "landmarks must be finite"), (9, "cannot read the image"),
                     (10, "cannot read the image"), (11, "cannot write"),
                     (12, "same output file as row 2")]:
        assert words in line_of(r.stderr, n), r.stderr
    assert "7 failed" in r.stderr
    assert not [p for p in out.rglob("*.part")]


def test_aligner_gray_size_and_template(dataset):
    root, colour, _ = dataset
    # With the byte-order mark some spreadsheets write.
    (root / "one.csv").write_text(f"\ufeff{HEAD}\ndata/a/face.png,{ROW}\n", encoding="utf-8")
    r = run_align(["one.csv", "o1", "--gray", "--size", "56x64"], root)
    assert r.returncode == 0, r.stderr
    img = np.asarray(Image.open(root / "o1" / "data" / "a" / "face.png"))
    assert img.shape == (64, 56)
    tp = "1,1,20,1,10,10,2,20,19,20"
    r = run_align(["one.csv", "o2", "--template", tp, "--size", "24x24"], root)
    assert r.returncode == 0, r.stderr
    img = np.asarray(Image.open(root / "o2" / "data" / "a" / "face.png"))
    pts = [(1, 1), (20, 1), (10, 10), (2, 20), (19, 20)]
    near(img, vb.imageNormByShapeRGB(colour, LM, pts, (24, 24)).image)
    # The field's fit and the 128 preset: the package's align_face, as written.
    r = run_align(["one.csv", "o3", "--fit", "landmarks-to-template", "--size", "128x128",
                   "--padding", "0.1"], root)
    assert r.returncode == 0, r.stderr
    img = np.asarray(Image.open(root / "o3" / "data" / "a" / "face.png"))
    want = vb.align_face(colour, LM, "128x128", fit="landmarks-to-template", padding=0.1).image
    near(img, want)


@pytest.fixture
def hostile(tmp_path):
    """A face-like image placed in bigger photographs of several kinds."""
    rng = np.random.default_rng(9)
    face = np.asarray(Image.open(os.path.join(os.path.dirname(__file__), "..", "..", "examples",
                                              "data", "astronaut.png")).convert("RGB"))
    lm = np.loadtxt(os.path.join(os.path.dirname(__file__), "..", "..", "examples", "data",
                                 "astronaut_landmarks.txt"))
    d = tmp_path / "in"
    d.mkdir()
    # Orientation 6: stored turned, shown upright; the landmarks are upright.
    turned = Image.fromarray(np.ascontiguousarray(np.rot90(face, 1)))  # 90 degrees anticlockwise
    exif = Image.Exif()
    exif[0x0112] = 6
    turned.save(d / "exif6.jpg", quality=98, exif=exif)
    Image.fromarray(face).save(d / "upright.jpg", quality=98)
    # 16 bits: gray 0..65535.
    g16 = (face[:, :, 1].astype(np.uint16) * 257)
    Image.fromarray(g16).save(d / "deep.png")
    # A large JPEG whose face is 4x larger: decoded at a reduced size.
    big = np.asarray(Image.fromarray(face).resize((1024, 1024), Image.BICUBIC))
    Image.fromarray(big).save(d / "big.jpg", quality=95)
    for i in range(5):
        Image.fromarray(rng.integers(0, 256, (200, 300, 3), dtype=np.uint8)).save(d / f"noise{i}.png")
    mirror = lm[[1, 0, 2, 4, 3]]
    rows = [HEAD,
            f"exif6.jpg,{row(lm)}",
            f"upright.jpg,{row(lm)}",
            f"deep.png,{row(lm)}",
            f"big.jpg,{row(lm * 4 + 1.5)}",
            f"noise0.png,{row(lm + 50000)}",        # the window 50 000 px away
            f"noise1.png,{row(lm + [200, 0])}",     # mostly right of the image
            f"noise2.png,{row([(100, 100)] * 5)}",  # five identical points
            f"noise3.png,{row(lm / 1e4 + 5)}",      # a window of a few hundredths of a pixel
            f"noise4.png,{row(mirror)}",            # left and right swapped
            ]
    (d / "lm.csv").write_text("\n".join(rows) + "\n")
    return tmp_path, face, lm


def test_hostile_data_set(hostile):
    root, face, lm = hostile
    r = run_align(["in/lm.csv", "out", "--workers", "2"], root)
    assert r.returncode == 1, r.stderr
    out = root / "out"

    def crop(name):
        return np.asarray(Image.open(out / name)).astype(int)

    upright = crop("upright.png")
    assert np.abs(crop("exif6.png") - upright).mean() < 2  # not a crop of the background
    deep = crop("deep.png")
    near(deep, vb.align_face(np.ascontiguousarray(face[:, :, 1]), lm).image)
    # The reduced decode still gives the face, as sharp as the script's.
    assert np.abs(crop("big.png") - upright).mean() < 6

    assert "outside the image" in line_of(r.stderr, 6), r.stderr
    assert "% outside the image" in line_of(r.stderr, 7), r.stderr
    assert "all points are equal" in line_of(r.stderr, 8), r.stderr
    assert "the window spans" in line_of(r.stderr, 9), r.stderr
    assert "4 failed" in r.stderr
    warn = line_of(r.stderr, 10)
    assert "warning" in warn and "mirrored" in warn, r.stderr
    assert "aligned 5 of 9 images" in r.stdout


def test_inside_fraction():
    square = [(0, 0), (10, 0), (10, 10), (0, 10)]
    for shift, want in [((0, 0), 1.0), ((5, 0), 0.5), ((5, 5), 0.25), ((20, 0), 0.0),
                        ((-5, 0), 0.5)]:
        q = np.array(square, float) + shift
        assert inside_fraction(q, 10, 10) == pytest.approx(want)
    diamond = [(5, -5), (15, 5), (5, 15), (-5, 5)]
    assert inside_fraction(diamond, 10, 10) == pytest.approx(0.5)


def test_inputs_are_never_overwritten(dataset):
    root, colour, gray = dataset
    data = root / "data"
    before = {p: p.read_bytes() for p in data.rglob("*") if p.is_file()}
    # The output folder is the input folder: a/face.png would replace itself.
    for args, words in [(["data", "--overwrite"], "row 2: data/a/face.png is the image of row 2"),
                        (["data"], "row 3: data/b/face.png is the image of row 3"),
                        (["o", "--matrices", "data/landmarks.csv"], "--matrices data/landmarks.csv"),
                        (["o", "--matrices", "data/a/face.png"], "--matrices data/a/face.png")]:
        r = run_align(["data/landmarks.csv", *args], root)
        assert r.returncode == 2, r.stdout + r.stderr
        assert "refusing to write over inputs" in r.stderr and words in r.stderr, r.stderr
    assert {p: p.read_bytes() for p in data.rglob("*") if p.is_file()} == before
    assert not (root / "o").exists()


def test_existing_outputs_refused_kept_or_replaced(dataset):
    root = dataset[0]
    (root / "two.csv").write_text(f"{HEAD}\ndata/a/face.png,{ROW}\ndata/b/face.png,{ROW}\n")
    assert run_align(["two.csv", "o"], root).returncode == 0
    first = root / "o" / "data" / "a" / "face.png"
    first.write_bytes(b"old")
    (root / "o" / "data" / "b" / "face.png").unlink()
    r = run_align(["two.csv", "o"], root)
    assert r.returncode == 2 and "1 output files exist already" in r.stderr
    assert "row 2:" in r.stderr and first.read_bytes() == b"old"
    r = run_align(["two.csv", "o", "--skip-existing"], root)
    assert r.returncode == 0 and "aligned 1 of 1 images" in r.stdout and "1 kept" in r.stdout
    assert first.read_bytes() == b"old" and (root / "o" / "data" / "b" / "face.png").exists()
    r = run_align(["two.csv", "o", "--overwrite"], root)
    assert r.returncode == 0 and first.read_bytes() != b"old"


def test_json_formats_jpeg_and_matrices(dataset):
    root, colour, _ = dataset
    entries = [{"path": "data/a/face.png", "landmarks": [list(p) for p in LM]},
               {"path": "data/b/face.png", "landmarks": [c for p in LM for c in p]}]
    (root / "l.json").write_text(json.dumps(entries))
    (root / "l.jsonl").write_text("\n".join(json.dumps(e) for e in entries) + "\n{bad\n")
    (root / "l.csv").write_text(f"{HEAD}\ndata/a/face.png,{ROW}\ndata/b/face.png,{ROW}\n")
    r = run_align(["l.csv", "c", "--matrices", "m.csv"], root)
    assert r.returncode == 0, r.stderr
    r = run_align(["l.json", "j", "--matrices", "m.jsonl"], root)
    assert r.returncode == 0, r.stderr
    r = run_align(["l.jsonl", "k"], root)
    assert r.returncode == 1 and "not JSON" in line_of(r.stderr, 3)
    for d in ("j", "k"):
        assert (root / d / "data/a/face.png").read_bytes() == (root / "c/data/a/face.png").read_bytes()

    # The matrix maps the template onto the landmarks, the corners are the window's.
    lines = (root / "m.csv").read_text().splitlines()
    assert lines[0].startswith("row,path,output,a00,a01,tx,a10,a11,ty,x1,y1")
    m = np.array(lines[1].split(",")[3:9], float).reshape(2, 3)
    want = vb.imageNormByShapeRGB(colour, LM, TEMPLATE_112, (112, 112))
    np.testing.assert_allclose(m, want.matrix, rtol=1e-6, atol=1e-5)
    np.testing.assert_allclose(np.array(lines[1].split(",")[9:], float).reshape(4, 2),
                               want.corners, rtol=1e-5)
    rec = [json.loads(t) for t in (root / "m.jsonl").read_text().splitlines()]
    assert [x["row"] for x in rec] == [1, 2]
    np.testing.assert_allclose(rec[0]["matrix"], want.matrix, rtol=1e-6, atol=1e-5)

    r = run_align(["l.csv", "q", "--format", "jpg", "--quality", "90"], root)
    assert r.returncode == 0, r.stderr
    with Image.open(root / "q/data/a/face.jpg") as im:
        assert im.format == "JPEG" and im.size == (112, 112)


@pytest.mark.parametrize("workers", ["1", "2"])
def test_ctrl_c_stops_cleanly(tmp_path, workers):
    """The second image is a FIFO, so the run waits there until the test has
    pressed Ctrl-C; then the FIFO gets its bytes if a worker still waits on
    it. The other rows name missing files."""
    data = tmp_path / "d"
    data.mkdir()
    rng = np.random.default_rng(1)
    Image.fromarray(rng.integers(0, 256, (120, 100), dtype=np.uint8)).save(data / "0.png")
    os.mkfifo(data / "1.png")
    rows = [HEAD] + [f"{i}.png,{ROW}" for i in range(40)]
    (data / "lm.csv").write_text("\n".join(rows) + "\n")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.dirname(vb.__file__)), env.get("PYTHONPATH", "")])
    p = subprocess.Popen([sys.executable, "-m", "vorabase", "align", "d/lm.csv", "o",
                          "--workers", workers], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    first = tmp_path / "o" / "0.png"
    deadline = time.time() + 30
    while not first.exists() and time.time() < deadline:
        time.sleep(0.05)
    time.sleep(0.5)
    p.send_signal(signal.SIGINT)
    time.sleep(0.5)
    try:  # a worker process still waiting on the FIFO gets its bytes
        fd = os.open(data / "1.png", os.O_WRONLY | os.O_NONBLOCK)
        os.write(fd, b"not an image")
        os.close(fd)
    except OSError:  # nobody reads it any more
        pass
    out, err = p.communicate(timeout=30)
    assert p.returncode == 130, out + err
    assert "Traceback" not in err
    assert "interrupted: aligned 1 of 40 images" in out
    assert files(tmp_path / "o") == ["0.png"]  # nothing half-written, nothing after


def test_version_and_bad_options(dataset):
    root = dataset[0]
    r = run_align(["--version"], root)
    assert r.returncode == 0 and r.stdout.strip() == f"vorabase {vb.__version__}"
    for args, words in [(["--size", "0x10"], "must lie in 1..65536"),
                        (["--size", "12"], "size must be WIDTHxHEIGHT"),
                        (["--template", "1,2,3"], "expected ten finite numbers"),
                        (["--workers", "0"], "--workers must be at least 1"),
                        (["--quality", "0"], "--quality must lie in 1..100"),
                        (["--padding", "nan"], "padding must be finite"),
                        (["--overwrite", "--skip-existing"], "not allowed with"),
                        (["--fit", "affine"], "invalid choice")]:
        r = run_align(["data/landmarks.csv", "out", *args], root)
        assert r.returncode == 2 and words in r.stderr, (args, r.stderr)


def test_aligner_bad_header(tmp_path):
    (tmp_path / "x.csv").write_text("file,a,b\nimg.png,1,2\n")
    r = run_align(["x.csv", "out"], tmp_path)
    assert r.returncode == 2 and "the first row must be path,x1,y1" in r.stderr
    assert not (tmp_path / "out").exists()


def test_progress_bar_counts_failures(dataset):
    pytest.importorskip("tqdm")
    import pty
    root = dataset[0]
    try:
        master, slave = pty.openpty()
    except OSError as e:  # a chroot or container without /dev/pts
        pytest.skip(f"no pseudo-terminal here: {e}")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.dirname(vb.__file__)), env.get("PYTHONPATH", "")])
    p = subprocess.Popen([sys.executable, "-m", "vorabase", "align", "data/landmarks.csv", "out",
                          "--workers", "1"], cwd=root, env=env, stdout=subprocess.DEVNULL,
                         stderr=slave)
    os.close(slave)
    text = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal closed with the process
            break
        if not chunk:
            break
        text += chunk
    os.close(master)
    assert p.wait(timeout=60) == 1
    bar = text.decode(errors="replace")
    # The 4 rows refused on reading, then the missing, corrupt and unwritable images.
    assert "7/7" in bar and "image/s, 7 failed]" in bar, bar
