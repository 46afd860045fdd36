# SPDX-License-Identifier: Apache-2.0
"""The version comes from the C header's version macros, the one source of it;
the build writes it into the package as vorabase/_version.py."""
import os
import re

from setuptools import setup
from setuptools.command.build_py import build_py

here = os.path.dirname(os.path.abspath(__file__))


def header_version():
    header = os.path.join(here, "..", "include", "vorabase.h")
    with open(header, encoding="utf-8") as f:
        text = f.read()
    parts = []
    for p in ("MAJOR", "MINOR", "PATCH"):
        m = re.search(rf"^#define VORABASE_VERSION_{p} (\d+)", text, re.M)
        if m is None:
            raise RuntimeError(f"{header}: no VORABASE_VERSION_{p}")
        parts.append(m.group(1))
    return ".".join(parts)


VERSION = header_version()


class BuildWithVersion(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "vorabase", "_version.py")
        with open(target, "w", encoding="utf-8") as f:
            f.write("# SPDX-License-Identifier: Apache-2.0\n"
                    f"version = {VERSION!r}\n")


setup(version=VERSION, cmdclass={"build_py": BuildWithVersion})
