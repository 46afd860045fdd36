# SPDX-License-Identifier: Apache-2.0
"""The ARM benchmark's table: the driver's spans (stdout) beside the
plugin's counts, one count per span in the same order. Prints, per case,
the instructions per unit of work at every routine level the CPU has, the
instructions per call of the fastest level, and the goal."""
import sys


def main(spans_path, counts_path):
    spans = []
    for line in open(spans_path):
        if line.startswith("span\t"):
            spans.append(line.rstrip("\n").split("\t")[1:])
    counts = [int(x) for x in open(counts_path) if not x.startswith("total")]
    if len(counts) != len(spans):
        sys.exit(f"{len(spans)} spans but {len(counts)} counts")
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
            ["best /call", "best row", "goal", "result"])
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
        met += result == "met"
        missed += result == "missed"
        none += result == "no fast row yet"
        print("| " + " | ".join(cells) + " |")
    print()
    print(f"{met} met, {missed} missed, {none} without a fast row yet "
          "(instructions executed under qemu, not times)")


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
    main(sys.argv[1], sys.argv[2])
