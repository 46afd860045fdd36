# SPDX-License-Identifier: Apache-2.0
"""python3 -m vorabase align on a small set made here: colour and gray
images, two of the same name in different folders, an absolute path, broken
rows, a missing and a corrupt image, and a target that cannot be written."""
import os
import subprocess
import sys

import numpy as np
import pytest

import vorabase as vb
from vorabase.align import TEMPLATE_112

Image = pytest.importorskip("PIL.Image")

LM = [(40.0, 50.0), (62.0, 49.0), (51.0, 62.0), (43.0, 75.0), (60.0, 74.0)]
ROW = ",".join(f"{x},{y}" for x, y in LM)


def run_align(args, cwd):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.dirname(vb.__file__)), env.get("PYTHONPATH", "")])
    return subprocess.run([sys.executable, "-m", "vorabase", "align", *args], cwd=cwd,
                          env=env, capture_output=True, text=True)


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
    # A directory where the output file should go: the rename fails.
    (tmp_path / "out" / "bad" / "blocked.png").mkdir(parents=True)
    Image.fromarray(gray).save(data / "bad" / "blocked.png")
    rows = [
        "path,x1,y1,x2,y2,x3,y3,x4,y4,x5,y5",
        f"a/face.png,{ROW}",
        f"b/face.png,{ROW}",
        f"a/photo.jpg,{ROW}",
        f"{outside},{ROW}",
        "a/short.png,1,2,3",
        f"a/words.png,{ROW.replace('62.0', 'sixty', 1)}",
        f"a/nan.png,{ROW.replace('51.0', 'nan', 1)}",
        f"missing/none.png,{ROW}",
        f"bad/corrupt.jpg,{ROW}",
        f"bad/blocked.png,{ROW}",
        f"./a/face.png,{ROW}",
    ]
    (data / "landmarks.csv").write_text("\n".join(rows) + "\n")
    return tmp_path, colour, gray


def test_aligner_writes_good_images_and_lists_the_bad(dataset):
    root, colour, gray = dataset
    r = run_align(["data/landmarks.csv", "out", "--workers", "3"], root)
    assert r.returncode == 1, r.stdout + r.stderr
    out = root / "out"
    written = sorted(str(p.relative_to(out)) for p in out.rglob("*") if p.is_file())
    assert written == ["_outside" + str(root / "elsewhere" / "far.png"),
                       "a/face.png", "a/photo.png", "b/face.png"]
    assert "aligned 4 of 11 images" in r.stdout

    # Colour stays colour, gray stays gray, and the pixels are the library's.
    a = np.asarray(Image.open(out / "a" / "face.png"))
    b = np.asarray(Image.open(out / "b" / "face.png"))
    assert a.shape == (112, 112, 3) and b.shape == (112, 112)
    np.testing.assert_array_equal(a, vb.imageNormByShapeRGB(colour, LM, TEMPLATE_112, (112, 112)).image)
    np.testing.assert_array_equal(b, vb.imageNormByShape(gray, LM, TEMPLATE_112, (112, 112)).image)

    err = r.stderr
    for row, words in [(6, "expected 11 fields, got 4"), (7, "bad landmark"),
                       (8, "landmarks must be finite"), (9, "cannot read the image"),
                       (10, "cannot read the image"), (11, "cannot write"),
                       (12, "same output file as row 2")]:
        line = next((ln for ln in err.splitlines() if ln.strip().startswith(f"row {row}:")), "")
        assert words in line, err
    assert "7 failed" in err
    # Nothing half-written is left behind.
    assert not [p for p in out.rglob("*.part")]


def test_aligner_gray_size_and_template(dataset):
    root, colour, _ = dataset
    # With the byte-order mark some spreadsheets write.
    (root / "one.csv").write_text("\ufeffpath,x1,y1,x2,y2,x3,y3,x4,y4,x5,y5\n"
                                  f"data/a/face.png,{ROW}\n", encoding="utf-8")
    r = run_align(["one.csv", "o1", "--gray", "--size", "56x64"], root)
    assert r.returncode == 0, r.stderr
    img = np.asarray(Image.open(root / "o1" / "data" / "a" / "face.png"))
    assert img.shape == (64, 56)
    tp = "1,1,20,1,10,10,2,20,19,20"
    r = run_align(["one.csv", "o2", "--template", tp, "--size", "24x24"], root)
    assert r.returncode == 0, r.stderr
    img = np.asarray(Image.open(root / "o2" / "data" / "a" / "face.png"))
    pts = [(1, 1), (20, 1), (10, 10), (2, 20), (19, 20)]
    np.testing.assert_array_equal(img, vb.imageNormByShapeRGB(colour, LM, pts, (24, 24)).image)


@pytest.mark.parametrize("args,words", [
    (["--size", "0x10"], "sizes must lie in 1..65536"),
    (["--template", "1,2,3"], "expected ten finite numbers"),
    (["--workers", "0"], "--workers must be at least 1"),
])
def test_aligner_bad_options(dataset, args, words):
    root = dataset[0]
    r = run_align(["data/landmarks.csv", "out", *args], root)
    assert r.returncode == 2 and words in r.stderr


def test_aligner_bad_header(tmp_path):
    (tmp_path / "x.csv").write_text("file,a,b\nimg.png,1,2\n")
    r = run_align(["x.csv", "out"], tmp_path)
    assert r.returncode == 2 and "the first row must be path,x1,y1" in r.stderr
    assert not (tmp_path / "out").exists()
