#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Ratio table of the benchmark's goals from its JSON output.

Usage: ratios.py RESULTS.json [--entries]

Every goal row compares a library entry with a baseline entry doing the same
work: the ratio is the median time of the baseline over the median time of
the library entry, medians over the repetitions (above 1: the library is
faster). The goal rows and the state of each family's fast code come from
the benchmark's context (vb.goal.NNN, vb.fast.FAMILY). A row whose baseline
is a oneDNN primitive names the kernel oneDNN chose (vb.impl.ENTRY), and a
table of the oneDNN entries follows the goals. --entries also lists every
entry with its median time and rate counters.
"""
import json
import statistics
import sys

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
RATES = (("bytes_per_second", "B/s"), ("MAC/s", "MAC/s"), ("pixel/s", "pixel/s"))


def base_name(run_name):
    """The entry name without the suffixes Google Benchmark appends."""
    for cut in ("/min_time:", "/real_time", "/repeats:"):
        i = run_name.find(cut)
        if i >= 0:
            run_name = run_name[:i]
    return run_name


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        runs.setdefault(base_name(b["run_name"]), []).append(b)
    return data.get("context", {}), runs


def median_time(runs, name):
    rs = runs.get(name)
    if not rs:
        return None
    return statistics.median(r["real_time"] * UNIT[r["time_unit"]] for r in rs)


def fast_note(state):
    if state in (None, "", "fast"):
        return ""
    if state == "not on this CPU":
        return " (fast path not on this CPU)"
    return " (no fast path yet)"


def goal_rows(context):
    rows = []
    for key in sorted(k for k in context if k.startswith("vb.goal.")):
        issue, what, lib, base, goal, fast = context[key].split("\t")
        rows.append((int(issue), what, lib, base, float(goal), fast))
    return sorted(rows, key=lambda r: r[0])  # stable: registration order within an issue


def human(v):
    for scale, suffix in ((1e12, "T"), (1e9, "G"), (1e6, "M"), (1e3, "k")):
        if abs(v) >= scale:
            return "%.3g%s" % (v / scale, suffix)
    return "%.3g" % v


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    context, runs = load(argv[1])
    reps = max((len(v) for v in runs.values()), default=0)
    quick = context.get("vb.quick") == "1"
    sizes = "quick (a smoke check, not the goals' sizes)" if quick else "full"
    print("CPU: %s; %d repetitions, random interleaving; sizes: %s" %
          (context.get("vb.cpu", "unknown"), reps, sizes))
    if "vb.opencv_cpu" in context:
        print("OpenCV's instruction sets (* dispatched at run time): %s" % context["vb.opencv_cpu"])
    print()
    print("| issue | goal row | ratio | goal | result |")
    print("|---|---|---|---|---|")
    met = missed = 0
    for issue, what, lib, base, goal, fast in goal_rows(context):
        tl, tb = median_time(runs, lib), median_time(runs, base)
        state = context.get("vb.fast." + fast) if fast else None
        if tl is None or tb is None:
            ratio, result = "n/a", "not measured"
        else:
            r = tb / tl
            ok = r >= goal
            ratio = "%.2f" % r
            if (float(ratio) >= goal) != ok:  # rounded onto the goal: one more digit
                ratio = "%.3f" % r
            met += ok
            missed += not ok
            result = ("met" if ok else "missed") + fast_note(state)
        impl = context.get("vb.impl." + base)
        if impl:
            what += " (kernel %s)" % impl
        print("| %d | %s | %s | >= %g | %s |" % (issue, what, ratio, goal, result))
    print()
    print("%d met, %d missed" % (met, missed))

    peers = sorted(k[len("vb.impl."):] for k in context if k.startswith("vb.impl."))
    if peers:
        print()
        print("oneDNN, one thread: the primitive alone on data in its own layout, and planar")
        print("(NCHW in and out, the reorders timed; weights reordered once beforehand)")
        print()
        print("| entry | kernel | median time | MAC/s |")
        print("|---|---|---|---|")
        for name in peers:
            t = median_time(runs, name)
            if t is None:
                continue
            macs = [r["MAC/s"] for r in runs[name] if "MAC/s" in r]
            rate = human(statistics.median(macs)) if macs else "n/a"
            print("| %s | %s | %.4g us | %s |" % (name, context["vb.impl." + name], t * 1e6, rate))
    elif context:
        print()
        print("oneDNN peers: not built (libdnnl-dev not found)")

    if "--entries" in argv[2:]:
        print()
        print("| entry | median time | rates |")
        print("|---|---|---|")
        for name in sorted(runs):
            rs = runs[name]
            t = median_time(runs, name)
            rates = []
            for counter, unit in RATES:
                vals = [r[counter] for r in rs if counter in r]
                if vals:
                    rates.append("%s %s" % (human(statistics.median(vals)), unit))
            print("| %s | %.4g us | %s |" % (name, t * 1e6, ", ".join(rates)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
