# SPDX-License-Identifier: Apache-2.0
"""Compiling an emitted network with the test driver and running it on one
target: Linux (the library vorabase loaded), and where the test leg built
them, the Windows DLL under wine and the aarch64 library under qemu.

A target is named in VORABASE_CONVERT_TARGETS (comma-separated, default
"linux"); windows needs VORABASE_WINDOWS_LIB (the folder of vorabase.dll and
its import library) and VORABASE_WINE, arm needs VORABASE_ARM_LIB (the folder
of libvorabase.so.0)."""
import os
import shutil
import subprocess

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
INCLUDE = os.path.join(HERE, "..", "..", "include")


def targets():
    return [t for t in os.environ.get("VORABASE_CONVERT_TARGETS", "linux").split(",") if t]


def _linux_lib():
    import vorabase
    return os.path.dirname(os.path.abspath(vorabase.library_path))


def run(target, net_dir, prefix, images, tmp):
    """The driver's integer outputs and meanings for images (N, C, H, W) uint8."""
    tmp = str(tmp)
    src = [os.path.join(HERE, "driver.c"), os.path.join(net_dir, "net.c")]
    flags = ["-O2", "-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic",
             f"-DPREFIX={prefix}", f"-DUPREFIX={prefix.upper()}", "-I", net_dir, "-I", INCLUDE]
    if target == "linux":
        lib = _linux_lib()
        exe = os.path.join(tmp, "driver")
        # AddressSanitizer's leak check: every buffer the network got is released.
        cmd = ["gcc"] + flags + src + ["-o", exe, "-L", lib, "-l:libvorabase.so.0",
                                       f"-Wl,-rpath,{lib}", "-fsanitize=address,undefined",
                                       "-fno-sanitize-recover=all"]
        prefix_cmd = []
    elif target == "windows":
        lib = os.environ["VORABASE_WINDOWS_LIB"]
        exe = os.path.join(tmp, "driver.exe")
        cmd = ["x86_64-w64-mingw32-gcc-posix"] + flags + src + [
            "-o", exe, os.path.join(lib, "vorabase.dll.a"), "-static-libgcc"]
        shutil.copy(os.path.join(lib, "vorabase.dll"), tmp)
        prefix_cmd = [os.environ.get("VORABASE_WINE", "/usr/lib/wine/wine64")]
    elif target == "arm":
        lib = os.environ["VORABASE_ARM_LIB"]
        exe = os.path.join(tmp, "driver-arm")
        cmd = ["aarch64-linux-gnu-gcc"] + flags + src + ["-o", exe, "-L", lib,
                                                         "-l:libvorabase.so.0"]
        prefix_cmd = ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", "-E",
                      f"LD_LIBRARY_PATH={lib}"]
    else:
        raise ValueError(f"unknown target {target!r}")
    subprocess.run(cmd, check=True)
    images = np.ascontiguousarray(images, np.uint8)
    inp, out = os.path.join(tmp, "images.bin"), os.path.join(tmp, "out.bin")
    images.tofile(inp)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0")
    env.pop("LD_PRELOAD", None)
    subprocess.run(prefix_cmd + [exe, inp, out], check=True, cwd=tmp, stdin=subprocess.DEVNULL,
                   env=env)
    raw = np.fromfile(out, np.uint8)
    n = len(images)
    per = raw.size // n // 8
    rows = raw.reshape(n, 2, per * 4)
    return (rows[:, 0].copy().view("<i4").reshape(n, per),
            rows[:, 1].copy().view("<f4").reshape(n, per))
