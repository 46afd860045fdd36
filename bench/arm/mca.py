# SPDX-License-Identifier: Apache-2.0
"""Cycle estimates of the NEON kernels' hot loops: compiles each given
source for aarch64 with the library's flags to assembly, finds in every
function its innermost loops (a label, straight-line code, a branch back to
the label), keeps the longest of each function, and prints llvm-mca's block
reciprocal throughput (cycles per iteration) for each CPU model. The hot
loop of a function is its loop without calls with the most vector
arithmetic (the gathers and copies around the kernels are left out);
functions with the same loop (template instances) share a line. Estimates
of a scheduling model, not measurements.

Usage: mca.py LLVM_MCA CXX 'FLAGS' CPU[,CPU...] SOURCE...
"""
import re
import subprocess
import sys

BRANCH = re.compile(r"\s+(b\.?(?:eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)|b|cbz|cbnz|tbz|tbnz)\s+(.*)")


def functions(asm):
    """(mangled name, lines, arch) for every function of an assembly file."""
    name, body, arch, out = None, [], "armv8-a", []
    for line in asm.splitlines():
        m = re.match(r"\s+\.arch\s+(\S+)", line)
        if m:
            arch = m.group(1)
        m = re.match(r"([A-Za-z_][\w.$]*):", line)
        if m and not m.group(1).startswith(".L"):
            if name:
                out.append((name, body, farch))
            name, body, farch = m.group(1), [], arch
            continue
        if name:
            # Inline assembly comes at column 0 after its first line.
            body.append("\t" + line.strip())
    if name:
        out.append((name, body, farch))
    return out


def loops(body):
    """The single-block loops of a function: their instructions."""
    found = []
    for i, line in enumerate(body):
        m = BRANCH.match(line)
        if not m:
            continue
        target = m.group(2).split(",")[-1].strip()
        # A numeric label of inline assembly: "1b" is the "1:" above.
        target = re.sub(r"^(\d+)b$", r"\1", target)
        # Back to the nearest label above with nothing but instructions between.
        j = i - 1
        while j >= 0 and not re.match(r"\s*(\.L\w+|\d+):", body[j]):
            if BRANCH.match(body[j]):
                j = -1
                break
            j -= 1
        if j < 0 or body[j].strip() != target + ":":
            continue
        insns = [l for l in body[j + 1:i + 1]
                 if re.match(r"\s+[a-z]", l) and not re.match(r"\s+\.", l)]
        found.append(insns)
    return found


def short(pretty):
    """A demangled name without its return type, namespace and arguments."""
    pretty = pretty.replace("(anonymous namespace)::", "").replace("vb::", "")
    depth, cut = 0, len(pretty)
    for i, ch in enumerate(pretty):
        depth += ch == "<"
        depth -= ch == ">"
        if ch == "(" and depth == 0:
            cut = i
            break
    name = re.sub(r"\([^<>]*?\)::\{lambda\([^)]*\)#(\d+)\}", r"::lambda#\1", pretty[:cut])
    # The return type: the text before the last space outside template brackets.
    depth, start = 0, 0
    for i, ch in enumerate(name):
        depth += ch == "<"
        depth -= ch == ">"
        if ch == " " and depth == 0:
            start = i + 1
    name = name[start:]
    # Lambdas in the template arguments say nothing to a reader: keep the first.
    m = re.match(r"([\w:]+<[^,<>]+),.*lambda.*>$", name)
    return f"{m.group(1)}, ...>" if m else name


# Cores without the dot-product instructions: no estimate for loops of them.
NO_DOT = ("cortex-a53", "cortex-a57", "cortex-a72", "cortex-a73")


MOVES = re.compile(r"(ld|st)\w*|mov\w*|ins|dup|umov|smov|fmov")


def vector_ops(insns):
    """The loop's vector arithmetic: {mnemonic: count}, loads, stores and moves left out."""
    ops = {}
    for i in insns:
        parts = i.split(None, 1)
        if len(parts) == 2 and re.search(r"\bv\d+\.", parts[1]) and not MOVES.fullmatch(parts[0]):
            ops[parts[0]] = ops.get(parts[0], 0) + 1
    return ops


def hot_loop(body):
    best = None
    for insns in loops(body):
        if any(re.match(r"\s+blr?\s", i) for i in insns):
            continue
        n = sum(vector_ops(insns).values())
        if n and (best is None or n > best[0]):
            best = (n, insns)
    return best[1] if best else None


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True)
    return out.stdout.splitlines() if out.returncode == 0 else names


def rthroughput(mca, cpu, arch, insns):
    attrs = "+neon" + ("" if "dotprod" not in arch else ",+dotprod")
    src = "".join(i.split("//")[0] + "\n" for i in insns)
    r = subprocess.run([mca, "-mtriple=aarch64-linux-gnu", f"-mcpu={cpu}", f"-mattr={attrs}",
                        "-iterations=100"], input=src, capture_output=True, text=True)
    m = re.search(r"Block RThroughput:\s+([\d.]+)", r.stdout)
    return float(m.group(1)) if m else None


def main(mca, cxx, flags, cpus, sources):
    cpus = cpus.split(",")
    print("| file | function | loop: instructions, most frequent vector ops | " +
          " | ".join(f"{c} cycles/iteration" for c in cpus) + " |")
    print("|---|---|---|" + "---|" * len(cpus))
    for source in sources:
        r = subprocess.run([cxx] + flags.split() + ["-S", "-o", "-", source],
                           capture_output=True, text=True)
        if r.returncode != 0:
            print(f"{source}: does not compile: {r.stderr.strip()[:200]}", file=sys.stderr)
            continue
        rows, by_loop = [], {}
        for name, body, arch in functions(r.stdout):
            insns = hot_loop(body)
            if insns is None:
                continue
            if sum(vector_ops(insns).values()) < 4:
                continue  # a gather or copy loop around the kernels
            key = tuple(re.sub(r"\.L\w+", ".L", i.split("//")[0].strip()) for i in insns)
            if key in by_loop:
                by_loop[key][0].append(name)
            else:
                by_loop[key] = ([name], arch, insns)
                rows.append(key)
        for key in rows:
            names, arch, insns = by_loop[key]
            pretty = sorted(set(short(n) for n in demangle(names)))
            label = pretty[0] + (f" (and {len(pretty) - 1} like it)" if len(pretty) > 1 else "")
            ops = vector_ops(insns)
            top = ", ".join(f"{n} {op}" for op, n in sorted(ops.items(), key=lambda kv: -kv[1])[:3])
            cells = []
            for cpu in cpus:
                if cpu in NO_DOT and ("sdot" in ops or "udot" in ops):
                    cells.append("no sdot")
                    continue
                t = rthroughput(mca, cpu, arch, insns)
                cells.append(f"{t:.2f}" if t is not None else "n/a")
            print(f"| {source.split('/')[-1]} | {label} | {len(insns)}: {top} | " + " | ".join(cells) + " |")

if __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
