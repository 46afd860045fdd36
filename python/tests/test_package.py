# SPDX-License-Identifier: Apache-2.0
"""Where the package finds the library, its version, and its exports."""
import os
import re
import shutil
import subprocess
import sys

import pytest

import vorabase as vb

PACKAGE = os.path.dirname(os.path.abspath(vb.__file__))
HEADER = os.path.join(os.path.dirname(__file__), "..", "..", "include", "vorabase.h")


def run_import(env_changes, package_parent):
    env = {k: v for k, v in os.environ.items()
           if k not in ("VORABASE_LIBRARY", "LD_LIBRARY_PATH", "VORABASE_TEST_INSTALLED")}
    env.update(env_changes)
    code = "import vorabase; print(vorabase.library_path)"
    return subprocess.run([sys.executable, "-c", code], cwd=package_parent, env=env,
                          capture_output=True, text=True)


@pytest.fixture
def package_copy(tmp_path):
    """A copy of the package without any library beside it."""
    shutil.copytree(PACKAGE, tmp_path / "vorabase",
                    ignore=shutil.ignore_patterns("__pycache__", "libvorabase.so*", "*.dll"))
    return tmp_path


@pytest.mark.skipif(sys.platform == "win32", reason="the Linux file names")
def test_search_order(package_copy, tmp_path):
    beside = package_copy / "vorabase" / "libvorabase.so.0"
    shutil.copy(vb.library_path, beside)
    elsewhere = tmp_path / "other" / "libvorabase.so.0"
    elsewhere.parent.mkdir()
    shutil.copy(vb.library_path, elsewhere)

    r = run_import({"VORABASE_LIBRARY": str(elsewhere)}, package_copy)
    assert r.returncode == 0 and r.stdout.strip() == str(elsewhere), r.stderr
    r = run_import({}, package_copy)
    assert r.returncode == 0 and r.stdout.strip() == str(beside), r.stderr
    beside.unlink()
    r = run_import({"LD_LIBRARY_PATH": str(elsewhere.parent)}, package_copy)
    assert r.returncode == 0 and r.stdout.strip() == "libvorabase.so.0", r.stderr


def test_explicit_library_that_cannot_load(package_copy, tmp_path):
    r = run_import({"VORABASE_LIBRARY": str(tmp_path / "missing.so")}, package_copy)
    assert r.returncode != 0
    assert "VORABASE_LIBRARY names a file that cannot be loaded" in r.stderr
    assert "missing.so" in r.stderr


def test_version_is_the_headers():
    with open(HEADER, encoding="utf-8") as f:
        text = f.read()
    parts = [re.search(rf"^#define VORABASE_VERSION_{p} (\d+)", text, re.M).group(1)
             for p in ("MAJOR", "MINOR", "PATCH")]
    assert vb.__version__ == ".".join(parts)


def test_every_export_is_wrapped():
    root = os.path.join(os.path.dirname(__file__), "..", "..", "src")
    names = set()
    for sub in os.listdir(root):
        path = os.path.join(root, sub, "exports.txt")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                names |= {ln.strip() for ln in f if re.fullmatch(r"[A-Za-z_]\w*", ln.strip())}
    assert len(names) == 33
    # freeMemory is called by the wrappers on every returned buffer.
    missing = [n for n in names - {"freeMemory"} if not callable(getattr(vb, n, None))]
    assert missing == []
