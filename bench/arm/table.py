# SPDX-License-Identifier: Apache-2.0
"""The ARM benchmark's table: the driver's spans (stdout) beside the
plugin's counts, one count per span in the same order. Prints, per case,
the instructions per unit of work at every routine level the CPU has, the
instructions per call of the fastest level, and the goal; with
--xnnpack CPU SPANS COUNTS (once per qemu CPU model), XNNPACK's figures on
the same shapes beside the convolutions and dense layers, and with
--xnnpack-dis the kernels it chose, named from its library's disassembly."""
import re
import sys


def read_spans(spans_path, counts_path):
    spans = []
    for line in open(spans_path):
        if line.startswith("span\t"):
            spans.append(line.rstrip("\n").split("\t")[1:])
    counts = [int(x) for x in open(counts_path) if not x.startswith("total")]
    if len(counts) != len(spans):
        sys.exit(f"{spans_path}: {len(spans)} spans but {len(counts)} counts")
    return spans, counts


def read_xnnpack(runs, dis_path):
    """{(cpu, type): {shape: per MAC}} and {(cpu, type): kernel classes}."""
    code = disassembly(dis_path) if dis_path else {}
    per, kinds = {}, {}
    for cpu, spans_path, counts_path in runs:
        try:
            spans, counts = read_spans(spans_path, counts_path)
        except SystemExit as e:  # XNNPACK's columns are optional
            print(f"XNNPACK under -cpu {cpu}: left out ({e})")
            continue
        overhead = counts[0]
        for (shape, typ, macs, kernels), n in zip(spans[1:], counts[1:]):
            per.setdefault((cpu, typ), {})[shape] = max(n - overhead, 0) / float(macs)
            # The first code pointer is the operator's main micro-kernel.
            first = kernels.split(",")[0]
            if first.startswith("+") and code:
                kinds.setdefault((cpu, typ), set()).add(kernel_class(code, int(first[1:], 16)))
    return per, kinds


def disassembly(path):
    """Address -> mnemonic, from objdump -d --no-show-raw-insn."""
    code = {}
    for line in open(path):
        m = re.match(r"\s+([0-9a-f]+):\s+(\S+)", line)
        if m:
            code[int(m.group(1), 16)] = m.group(2)
    return code


def kernel_class(code, start):
    """The arithmetic of the kernel at start, up to its first return."""
    seen = set()
    addr = start
    while addr in code and code[addr] != "ret":
        seen.add(code[addr])
        addr += 4
    for ops, name in ((("sdot",), "sdot (dot-product)"),
                      (("smlal", "smlal2", "smull", "smull2"), "smull/smlal (ARMv8.0 NEON)"),
                      (("fmla",), "fmla (NEON fused multiply-add)")):
        if seen & set(ops):
            return name
    return "?"


def shape_of(name):
    m = (re.search(r"(\d+->\d+,\d+,k\d+s\d+p\d+)", name) or
         re.match(r"net_layer_linear (\d+->\d+) ", name))
    return m.group(1) if m else None


def main(spans_path, counts_path, xnn_runs=(), xnn_dis=None):
    spans, counts = read_spans(spans_path, counts_path)
    xnn, kinds = read_xnnpack(xnn_runs, xnn_dis)
    xnn_cols = [(cpu, typ) for typ in ("qs8", "f32") for cpu, _, _ in xnn_runs if (cpu, typ) in xnn]
    overhead = counts[0]  # the markers around an empty call
    cases = {}
    order = []
    levels_seen = []
    for (family, name, level, units, unit, goal, row), n in zip(spans[1:], counts[1:]):
        key = (family, name)
        if key not in cases:
            cases[key] = {"unit": unit, "units": float(units), "goal": goal, "levels": {},
                          "rows": {}}
            order.append(key)
        cases[key]["levels"][level] = max(n - overhead, 0)
        cases[key]["rows"][level] = row
        if level not in levels_seen:
            levels_seen.append(level)
    head = (["case", "unit"] + [f"{lv} /unit" for lv in levels_seen] +
            ["best /call", "best row", "goal", "result"] +
            [f"XNNPACK {typ} {cpu} /unit" for cpu, typ in xnn_cols])
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    met = missed = none = 0
    for key in order:
        c = cases[key]
        per = {lv: c["levels"][lv] / c["units"] for lv in c["levels"]}
        fast = [lv for lv in levels_seen if lv in per and lv != "generic"]
        best = min(per, key=lambda lv: per[lv])
        cells = [key[1], c["unit"]]
        for lv in levels_seen:
            cells.append(fmt(per[lv]) if lv in per else "")
        cells.append(str(c["levels"][best]))
        cells.append(c["rows"][best])
        goal, result = judge(c["goal"], per, fast, c["rows"])
        cells += [goal, result]
        shape = shape_of(key[1]) if key[0] in ("conv_i32", "conv_u8", "dense") else None
        for col in xnn_cols:
            v = xnn[col].get(shape) if shape else None
            cells.append(fmt(v) if v is not None else "")
        met += result == "met"
        missed += result == "missed"
        none += result == "no fast row yet"
        print("| " + " | ".join(cells) + " |")
    print()
    print(f"{met} met, {missed} missed, {none} without a fast row yet "
          "(instructions executed under qemu, not times)")
    if xnn_cols:
        print()
        print("XNNPACK (instructions per MAC, one thread, operators set up outside the span) chose, "
              "by the arithmetic of its main micro-kernels:")
        for cpu, typ in xnn_cols:
            k = ", ".join(sorted(kinds.get((cpu, typ), {"?"})))
            print(f"- {typ} under -cpu {cpu}: {k} kernels")


def fmt(v):
    if v >= 100:
        return f"{v:.0f}"
    if v >= 10:
        return f"{v:.1f}"
    return f"{v:.2f}"


def judge(goal, per, fast, rows):
    """The goal's text and whether the fastest non-generic level meets it."""
    if goal == "-" or not fast:
        return ("-" if goal == "-" else goal), ("no fast level" if goal != "-" else "")
    got = min(per[lv] for lv in fast)
    gen = per.get("generic")
    # Every level chose the generic level's row (or the driver does not ask
    # the list, "-"): no fast row on this target yet. A small call that
    # stays generic on purpose has the goal "generic" and is judged below.
    if goal != "generic" and all(rows.get(lv) == rows.get("generic") for lv in fast):
        goal = goal.replace("max:", "<= ")
        return goal, "no fast row yet"
    if goal.startswith("max:"):
        limit = float(goal[4:])
        return f"<= {goal[4:]}", "met" if got <= limit else "missed"
    if goal == "half":
        goal = "frac:0.5"
    if goal.startswith("frac:"):
        f = float(goal[5:])
        return f"<= {f:g} x generic", "met" if got <= f * gen else "missed"
    if goal == "generic":
        return "<= generic", "met" if got <= gen else "missed"
    return goal, "?"


if __name__ == "__main__":
    args = sys.argv[1:]
    runs, dis, rest = [], None, []
    while args:
        a = args.pop(0)
        if a == "--xnnpack":
            runs.append((args[0], args[1], args[2]))
            del args[:3]
        elif a == "--xnnpack-dis":
            dis = args.pop(0)
        else:
            rest.append(a)
    main(rest[0], rest[1], runs, dis)
