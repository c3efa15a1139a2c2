#!/usr/bin/env python3
"""Summarises a quvelora_ab_bench JSON file: the throughput of library A (old)
and library B (new) for every function, key size and buffer size, the ratio
B/A of their medians (above 1: B is faster), the spread of each side's
repetitions, and the geometric means of the ratios.

usage: bench_ab_report.py RESULTS.json
"""
import json
import math
import sys
from collections import defaultdict

FUNCTIONS = ("ecb_encrypt", "ecb_decrypt", "cbc_encrypt", "cbc_decrypt",
             "ecb_encrypt_pkcs7", "ecb_decrypt_pkcs7", "cbc_encrypt_pkcs7", "cbc_decrypt_pkcs7")
SIDES = ("A", "B")
MIB = 1 << 20
SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(path):
    """The run's context, the median real time in ns per (function, key
    bits, size, side), the coefficient of variation of each, and the number
    of repetitions."""
    with open(path) as f:
        data = json.load(f)
    medians, cvs, single = {}, {}, {}
    repetitions = 1
    for b in data["benchmarks"]:
        parts = b.get("run_name", b["name"]).split("/")
        if len(parts) != 4 or parts[3] not in SIDES:
            continue
        key = (parts[0], int(parts[1][3:]), int(parts[2]), parts[3])
        aggregate = b.get("aggregate_name")
        if aggregate == "median":
            medians[key] = b["real_time"] * SCALE[b.get("time_unit", "ns")]
            repetitions = max(repetitions, int(b.get("repetitions", 1)))
        elif aggregate == "cv":
            cvs[key] = b["real_time"]
        elif b.get("run_type", "iteration") == "iteration":
            single.setdefault(key, b["real_time"] * SCALE[b.get("time_unit", "ns")])
    # A run without repetitions has no aggregates: fall back to the one run.
    for k, t in single.items():
        medians.setdefault(k, t)
    return data.get("context", {}), medians, cvs, repetitions


def mbps(size, ns):
    return size / ns * 1e3


def fmt_size(n):
    if n >= MIB:
        return f"{n // MIB} MiB"
    if n >= 1024:
        return f"{n // 1024} KiB"
    return f"{n} B"


def geomean(values):
    values = [v for v in values if v > 0]
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else None


def report(context, medians, cvs, repetitions):
    def side(s):
        label = context.get(f"label_{s}", "?")
        path = context.get(f"library_{s}", "?")
        return label if label == path else f"{label}  [{path}]"

    lines = [
        "A/B throughput, B (new) against A (old), one process, interleaved repetitions",
        f"  A (old): {side('a')}",
        f"  B (new): {side('b')}",
        f"  medians of {repetitions} repetition(s); B/A > 1 means B is faster; "
        f"cv: spread of a side's repetitions",
        "",
        f"{'function':<18} {'key':>4} {'size':>8} {'A MB/s':>10} {'B MB/s':>10} {'B/A':>7} "
        f"{'cv A':>7} {'cv B':>7}",
    ]
    rows = defaultdict(dict)
    for (fn, bits, size, side), t in medians.items():
        rows[(fn, bits, size)][side] = t
    order = {f: i for i, f in enumerate(FUNCTIONS)}
    ratios = {}
    for row in sorted(rows, key=lambda r: (order.get(r[0], 99), r[1], r[2])):
        fn, bits, size = row
        a, b = rows[row].get("A"), rows[row].get("B")
        cells = [f"{mbps(size, t):10.2f}" if t else f"{'-':>10}" for t in (a, b)]
        ratio = a / b if a and b else None
        if ratio is not None:
            ratios[row] = ratio
        spread = [f"{100 * cvs[(fn, bits, size, s)]:6.1f}%" if (fn, bits, size, s) in cvs
                  else f"{'-':>7}" for s in SIDES]
        ratio_cell = f"{ratio:7.3f}" if ratio is not None else f"{'-':>7}"
        lines.append(f"{fn:<18} {bits:>4} {fmt_size(size):>8} {' '.join(cells)} {ratio_cell} "
                     f"{' '.join(spread)}")
    if ratios:
        lines += ["", "Geometric mean of B/A:"]
        for size in sorted({r[2] for r in ratios}):
            g = geomean([v for r, v in ratios.items() if r[2] == size])
            lines.append(f"  {fmt_size(size):>8}  {g:.3f}")
        lines.append(f"  {'all':>8}  {geomean(list(ratios.values())):.3f}")
    else:
        lines += ["", "No case was measured on both sides."]
    return lines


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    print("\n".join(report(*load(argv[1]))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
