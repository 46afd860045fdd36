# SPDX-License-Identifier: Apache-2.0
"""python3 -m vorabase COMMAND ...; the one command is align."""
import sys

USAGE = "usage: python3 -m vorabase align LANDMARKS.csv OUT_DIR [options]  (align --help)"


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        print(USAGE)
        return 0 if argv else 2
    if argv[0] == "convert":
        from .converter import main as convert
        return convert(argv[1:])
    if argv[0] == "align":
        from .align import main as align
        return align(argv[1:])
    print(f"unknown command {argv[0]!r}\n{USAGE}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
