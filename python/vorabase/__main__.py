# SPDX-License-Identifier: Apache-2.0
"""python3 -m vorabase COMMAND ...: each command is a module with a main(argv)."""
import importlib
import sys

# command: (module, one line of help)
COMMANDS = {
    "align": ("vorabase.align", "align images to a five-point face template"),
    "convert": ("vorabase.converter", "convert a trained ONNX model to the library's integer layers"),
}


def usage():
    lines = ["usage: python3 -m vorabase COMMAND [options]   (COMMAND --help)", "commands:"]
    lines += [f"  {name:10s} {text}" for name, (_, text) in COMMANDS.items()]
    return "\n".join(lines)


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        print(usage())
        return 0 if argv else 2
    if argv[0] == "--version":
        from . import __version__
        print(f"vorabase {__version__}")
        return 0
    if argv[0] not in COMMANDS:
        print(f"unknown command {argv[0]!r}\n{usage()}", file=sys.stderr)
        return 2
    return importlib.import_module(COMMANDS[argv[0]][0]).main(argv[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
