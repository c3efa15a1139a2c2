#!/usr/bin/env python3
"""Summarises a quvelora_bench JSON file: throughput of every function next to
the reference engine and OpenSSL, the ratios, the performance targets, and
an SVG chart of throughput against buffer size.

usage: bench_report.py RESULTS.json [--chart OUT.svg]
"""
import json
import math
import sys
from collections import defaultdict

from bench_units import FUNCTIONS, MIB, fmt_size, mbps

ENGINES = ("quvelora", "reference", "openssl")


def load(path):
    """Median real time in ns per (function, key bits, size, engine)."""
    with open(path) as f:
        data = json.load(f)
    medians, single = {}, {}
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"])
        parts = name.split("/")
        if len(parts) != 4:
            continue
        key = (parts[0], int(parts[1][3:]), int(parts[2]), parts[3])
        t = b["real_time"] * scale[b.get("time_unit", "ns")]
        if b.get("aggregate_name") == "median":
            medians[key] = t
        elif b.get("run_type", "iteration") == "iteration":
            single.setdefault(key, t)
    # A run without repetitions has no aggregates: fall back to the one run.
    for k, t in single.items():
        medians.setdefault(k, t)
    return data.get("context", {}), medians


def table(medians):
    rows = defaultdict(dict)
    for (fn, bits, size, engine), t in medians.items():
        rows[(fn, bits, size)][engine] = t
    order = {f: i for i, f in enumerate(FUNCTIONS)}
    lines = [f"{'function':<18} {'key':>4} {'size':>8} {'quvelora':>10} {'reference':>10} "
             f"{'openssl':>10} {'x ref':>7} {'x openssl':>10}   (MB/s, medians)"]
    for (fn, bits, size) in sorted(rows, key=lambda r: (order.get(r[0], 99), r[1], r[2])):
        r = rows[(fn, bits, size)]
        q, ref, ossl = (r.get(e) for e in ENGINES)
        cells = [f"{mbps(size, t):10.2f}" if t else f"{'-':>10}" for t in (q, ref, ossl)]
        x_ref = f"{ref / q:7.2f}" if q and ref else f"{'-':>7}"
        x_ossl = f"{ossl / q:10.4f}" if q and ossl else f"{'-':>10}"
        lines.append(f"{fn:<18} {bits:>4} {fmt_size(size):>8} {' '.join(cells)} {x_ref} {x_ossl}")
    return lines


def targets(medians):
    lines = ["", "Targets (ratios of medians from this run):"]
    ok_all = True

    def check(label, value, limit, at_least):
        nonlocal ok_all
        if value is None:
            lines.append(f"  {label:<62} not measured")
            return
        ok = value >= limit if at_least else value <= limit
        ok_all = ok_all and ok
        rel = ">=" if at_least else "<="
        lines.append(f"  {label:<62} {value:6.2f}  (target {rel} {limit})  "
                     f"{'ok' if ok else 'MISSED'}")

    def ratio(fn, bits):
        q = medians.get((fn, bits, MIB, "quvelora"))
        r = medians.get((fn, bits, MIB, "reference"))
        return r / q if q and r else None

    for bits in (128, 192, 256):
        check(f"ECB AES-{bits} encryption, 1 MiB, x reference", ratio("ecb_encrypt", bits), 6, True)
    for bits in (128, 192, 256):
        check(f"CBC AES-{bits} decryption, 1 MiB, x reference", ratio("cbc_decrypt", bits), 6, True)
    check("CBC AES-128 encryption, 1 MiB, x reference", ratio("cbc_encrypt", 128), 1.5, True)
    for bits in (128, 192, 256):
        short = medians.get(("ecb_encrypt", bits, 16, "quvelora"))
        serial = medians.get(("cbc_encrypt", bits, MIB, "quvelora"))
        value = short / (serial / (MIB // 16)) if short and serial else None
        check(f"16-byte ECB AES-{bits} call / one block of 1 MiB CBC encryption", value, 1.3,
              False)
    lines.append("  all targets met" if ok_all else "  some targets MISSED")
    return lines


def chart(medians, path, context):
    """Log-log chart of AES-128 throughput against buffer size."""
    series = []
    colours = {"ecb_encrypt": "#1f77b4", "cbc_encrypt": "#d62728", "cbc_decrypt": "#2ca02c"}
    dashes = {"quvelora": "", "reference": "6,4", "openssl": "2,3"}
    for fn in colours:
        for engine in ENGINES:
            pts = sorted((size, mbps(size, t)) for (f, bits, size, e), t in medians.items()
                         if f == fn and bits == 128 and e == engine)
            if pts:
                series.append((fn, engine, pts))
    if not series:
        return
    w, h, left, right, top, bottom = 900, 560, 80, 230, 50, 60
    xs = [s for _, _, pts in series for s, _ in pts]
    ys = [v for _, _, pts in series for _, v in pts]
    x0, x1 = math.log10(min(xs)), math.log10(max(xs))
    y0, y1 = math.floor(math.log10(min(ys))), math.ceil(math.log10(max(ys)))
    x1 = x1 if x1 > x0 else x0 + 1

    def px(size):
        return left + (math.log10(size) - x0) / (x1 - x0) * (w - left - right)

    def py(v):
        return top + (y1 - math.log10(v)) / (y1 - y0) * (h - top - bottom)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
           f'viewBox="0 0 {w} {h}" font-family="sans-serif" font-size="13">',
           f'<rect width="{w}" height="{h}" fill="white"/>',
           f'<text x="{left}" y="28" font-size="16">AES-128 throughput against buffer size '
           f'(MB/s, log scales, medians)</text>']
    for e in range(int(y0), int(y1) + 1):
        y = py(10 ** e)
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{w - right}" y2="{y:.1f}" '
                   f'stroke="#ddd"/>')
        out.append(f'<text x="{left - 8}" y="{y + 4:.1f}" text-anchor="end">{10 ** e:g}</text>')
    for size in sorted(set(xs)):
        x = px(size)
        out.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{h - bottom}" stroke="#eee"/>')
        out.append(f'<text x="{x:.1f}" y="{h - bottom + 18}" text-anchor="middle">'
                   f'{fmt_size(size)}</text>')
    out.append(f'<rect x="{left}" y="{top}" width="{w - left - right}" '
               f'height="{h - top - bottom}" fill="none" stroke="#444"/>')
    out.append(f'<text x="{(left + w - right) / 2}" y="{h - 16}" text-anchor="middle">'
               f'buffer size</text>')
    for i, (fn, engine, pts) in enumerate(series):
        d = " ".join(f"{px(s):.1f},{py(v):.1f}" for s, v in pts)
        dash = f' stroke-dasharray="{dashes[engine]}"' if dashes[engine] else ""
        out.append(f'<polyline points="{d}" fill="none" stroke="{colours[fn]}" '
                   f'stroke-width="2"{dash}/>')
        ly = top + 10 + 20 * i
        lx = w - right + 15
        out.append(f'<line x1="{lx}" y1="{ly}" x2="{lx + 30}" y2="{ly}" stroke="{colours[fn]}" '
                   f'stroke-width="2"{dash}/>')
        out.append(f'<text x="{lx + 36}" y="{ly + 4}">{fn} {engine}</text>')
    cpu = context.get("mhz_per_cpu")
    note = f"{context.get('num_cpus', '?')} CPUs at {cpu} MHz" if cpu else ""
    if note:
        out.append(f'<text x="{w - right + 15}" y="{h - bottom}" font-size="11" '
                   f'fill="#666">{note}</text>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    context, medians = load(argv[1])
    print("\n".join(table(medians) + targets(medians)))
    if "--chart" in argv:
        path = argv[argv.index("--chart") + 1]
        chart(medians, path, context)
        print(f"\nChart written to {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
