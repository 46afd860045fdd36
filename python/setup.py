# SPDX-License-Identifier: Apache-2.0
"""The version comes from the C header's version macros, the one source of it;
the build writes it into the package as vorabase/_version.py.

The library goes inside the package, so that `import vorabase` needs no
environment variable:
  - a libvorabase.so.0 (vorabase.dll) already beside the package sources is
    taken as it is;
  - else, in the repository, CMake builds it (Release, library only, in
    build/python-package; VORABASE_JOBS sets the parallel jobs);
  - VORABASE_PYTHON_SYSTEM_LIBRARY=1 builds a package without it, which then
    loads libvorabase.so.0 through the system loader.
A package that carries the library is a platform wheel (py3-none-<platform>:
ctypes only, so any Python 3 of that platform).
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(here)
BESIDE = ("vorabase.dll",) if sys.platform == "win32" else ("libvorabase.so.0",)


def header_version():
    header = os.path.join(repo, "include", "vorabase.h")
    with open(header, encoding="utf-8") as f:
        text = f.read()
    parts = []
    for p in ("MAJOR", "MINOR", "PATCH"):
        m = re.search(rf"^#define VORABASE_VERSION_{p} (\d+)", text, re.M)
        if m is None:
            raise RuntimeError(f"{header}: no VORABASE_VERSION_{p}")
        parts.append(m.group(1))
    return ".".join(parts)


def library_source():
    """'beside', 'cmake' or None: where the bundled library comes from."""
    if any(os.path.isfile(os.path.join(here, "vorabase", n)) for n in BESIDE):
        return "beside"
    if os.environ.get("VORABASE_PYTHON_SYSTEM_LIBRARY") == "1":
        return None
    if os.path.isfile(os.path.join(repo, "CMakeLists.txt")) and shutil.which("cmake"):
        return "cmake"
    return None


VERSION = header_version()
SOURCE = library_source()


def cmake_library():
    build = os.path.join(repo, "build", "python-package")
    jobs = os.environ.get("VORABASE_JOBS") or str(os.cpu_count() or 2)
    subprocess.check_call(["cmake", "-S", repo, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                           "-DVORABASE_BUILD_TESTS=OFF", "-DVORABASE_BUILD_EXAMPLES=OFF"],
                          stdout=subprocess.DEVNULL)
    subprocess.check_call(["cmake", "--build", build, "-j", jobs, "--target", "vorabase"],
                          stdout=subprocess.DEVNULL)
    for sub in ("lib", "bin"):
        for name in BESIDE:
            path = os.path.join(build, sub, name)
            if os.path.exists(path):
                return path, name
    raise RuntimeError(f"the CMake build in {build} made no {' or '.join(BESIDE)}")


class BuildPy(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "vorabase")
        with open(os.path.join(target, "_version.py"), "w", encoding="utf-8") as f:
            f.write("# SPDX-License-Identifier: Apache-2.0\n"
                    f"version = {VERSION!r}\n")
        if SOURCE == "cmake":
            path, name = cmake_library()
            # The file itself, not the link: wheels hold no symbolic links.
            shutil.copyfile(os.path.realpath(path), os.path.join(target, name))


class WithLibrary(Distribution):
    def has_ext_modules(self):
        return SOURCE is not None


cmdclass = {"build_py": BuildPy}
try:
    from wheel.bdist_wheel import bdist_wheel

    class PlatformWheel(bdist_wheel):
        def get_tag(self):
            python, abi, plat = super().get_tag()
            return ("py3", "none", plat) if SOURCE is not None else (python, abi, plat)

    cmdclass["bdist_wheel"] = PlatformWheel
except ImportError:  # no wheel package: pip installs without a wheel
    pass

setup(version=VERSION, cmdclass=cmdclass, distclass=WithLibrary)
