#!/usr/bin/env python3
"""Summarises a quvelora_ab_bench JSON file: for every function, key size and
buffer size the throughput of library A (old) and library B (new) and the
ratio B/A (above 1: B is faster), with the geometric means of the ratios.

The headline ratio is the median over the repetitions of the runs in which A
and B took turns in one loop, so that the machine's other work slowed both
alike; the MB/s are each side's in the run that gave that ratio.
"apart" is the ratio of the medians of A and B each timed on its own, with
all repetitions of all cases in random order: on a busy machine it is the
noisier of the two.

usage: bench_ab_report.py RESULTS.json
"""
import json
import math
import statistics
import sys
from collections import defaultdict

from bench_units import FUNCTIONS, MIB, fmt_size, mbps

SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(path):
    """The run's context, the number of repetitions, and per (function, key
    bits, size) what was measured: "A" and "B", the median time in ns of
    each side on its own; "ratio", the median ratio of the paired runs;
    "a_ns" and "b_ns", each side's time per call in the paired run that gave
    that ratio; "cv", the spread of the paired runs' ratios."""
    with open(path) as f:
        data = json.load(f)
    times = defaultdict(lambda: defaultdict(list))
    pairs = defaultdict(list)
    for b in data["benchmarks"]:
        parts = b.get("run_name", b["name"]).split("/")
        if (len(parts) != 4 or b.get("run_type", "iteration") != "iteration"
                or b.get("error_occurred")):
            continue
        row = (parts[0], int(parts[1][3:]), int(parts[2]))
        if parts[3] in ("A", "B"):
            times[row][parts[3]].append(b["real_time"] * SCALE[b.get("time_unit", "ns")])
        elif parts[3] == "pair" and "b_over_a" in b:
            pairs[row].append((b["b_over_a"], b["a_ns_per_call"], b["b_ns_per_call"]))
    rows = defaultdict(dict)
    repetitions = 1
    for row, sides in times.items():
        for side, ts in sides.items():
            rows[row][side] = statistics.median(ts)
            repetitions = max(repetitions, len(ts))
    for row, runs in pairs.items():
        # The run whose ratio is the median, so that its MB/s match it.
        ratio, a_ns, b_ns = sorted(runs)[(len(runs) - 1) // 2]
        ratios = [r for r, _, _ in runs]
        rows[row].update(ratio=ratio, a_ns=a_ns, b_ns=b_ns,
                         cv=statistics.pstdev(ratios) / statistics.mean(ratios))
        repetitions = max(repetitions, len(runs))
    return data.get("context", {}), repetitions, rows


def geomean(values):
    values = [v for v in values if v > 0]
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else None


def report(context, repetitions, rows):
    def side(s):
        label = context.get(f"label_{s}", "?")
        path = context.get(f"library_{s}", "?")
        return label if label == path else f"{label}  [{path}]"

    lines = [
        "A/B throughput of two builds of the library in one process",
        f"  A (old): {side('a')}",
        f"  B (new): {side('b')}",
        f"  medians of {repetitions} repetition(s); a ratio above 1 means B is faster",
        "  B/A:   A and B taking turns in one loop; MB/s from the run with that ratio",
        "  cv:    spread of the ratios of those runs",
        "  apart: A and B each timed on its own, in random order",
        "",
        f"{'function':<18} {'key':>4} {'size':>8} {'A MB/s':>10} {'B MB/s':>10} {'B/A':>7} "
        f"{'cv':>7} {'apart':>7}",
    ]
    order = {f: i for i, f in enumerate(FUNCTIONS)}
    ratios, apart = {}, {}
    for row in sorted(rows, key=lambda r: (order.get(r[0], 99), r[1], r[2])):
        fn, bits, size = row
        m = rows[row]
        if "ratio" in m:
            ratios[row] = m["ratio"]
        if "A" in m and "B" in m:
            apart[row] = m["A"] / m["B"]
        a_ns, b_ns = m.get("a_ns", m.get("A")), m.get("b_ns", m.get("B"))
        cells = [f"{mbps(size, t):10.2f}" if t else f"{'-':>10}" for t in (a_ns, b_ns)]
        cells.append(f"{ratios[row]:7.3f}" if row in ratios else f"{'-':>7}")
        cells.append(f"{100 * m['cv']:6.1f}%" if "cv" in m else f"{'-':>7}")
        cells.append(f"{apart[row]:7.3f}" if row in apart else f"{'-':>7}")
        lines.append(f"{fn:<18} {bits:>4} {fmt_size(size):>8} {' '.join(cells)}")
    if not ratios and not apart:
        return lines + ["", "No case was measured on both sides."]

    def means(select):
        return " ".join(f"{g:7.3f}" if g else f"{'-':>7}"
                        for g in (geomean([v for k, v in r.items() if select(k)])
                                  for r in (ratios, apart)))

    lines += ["", f"Geometric means {'B/A':>7} {'apart':>7}"]
    for size in sorted({k[2] for k in list(ratios) + list(apart)}):
        lines.append(f"  {fmt_size(size):>13} {means(lambda k: k[2] == size)}")
    lines.append(f"  {'all':>13} {means(lambda k: True)}")
    return lines


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    print("\n".join(report(*load(argv[1]))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
