"""The trace-attack assessment: attacks built libraries as an outsider would,
with nothing but the library file, a key blob and chosen random inputs, and
prints which key bytes each attack recovers. The key is drawn here only to
make the blobs and to score the guesses; it is never printed or written.

Targets come as NAME=LIBRARY,KEY_ENCODINGS,KEYBLOB_TOOL[,TRACES[:BULK_TRACES]]."""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np

sys.dont_write_bytecode = True  # nothing of a run lands in the source tree
import aes  # noqa: E402
import attacks  # noqa: E402
import plot  # noqa: E402
import traces  # noqa: E402

BULK_BLOCKS = 32
CALIBRATION_VARIANTS = 3
WINDOW = 0.15
MAX_FEATURES = 256


def checkpoints_for(n):
    """Up to seven trace counts, spread evenly on a log scale over round
    numbers below n, and n itself."""
    steps = [10, 15, 20, 30, 50, 75, 100, 150, 200, 300, 500, 750, 1000, 1500, 2000, 3000, 5000,
             7500, 10000, 15000, 20000, 30000, 50000, 100000]
    below = [s for s in steps if s * 1.4 <= n]
    if len(below) > 6:
        below = [below[round(i * (len(below) - 1) / 5)] for i in range(6)]
    return below + [n]


def make_blob(target, key, direction, workdir, tag):
    path = os.path.join(workdir, tag + ".blob")
    r = subprocess.run([target["keyblob"], "--encodings", target["encodings"], "--direction",
                        direction, "--key-file", "-", "--out", path],
                       input=key.hex() + "\n", text=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise SystemExit("error: %s could not make a key blob: %s" % (target["keyblob"],
                                                                      r.stderr.strip()))
    return path


def assess_one(target, path, direction, n, key, seed, tools, workdir, jobs):
    started = time.time()
    tables = attacks.Tables()
    tag = "%s.%s.%s" % (target["name"], path, direction)
    blob = make_blob(target, key, direction, workdir, tag)
    rng = np.random.default_rng([seed, 1 if path == "bulk" else 0, 1 if direction == "decrypt" else 0])
    blocks = BULK_BLOCKS if path == "bulk" else 1
    calls = -(-n // blocks)
    inputs = rng.integers(0, 256, size=(calls * blocks, 16), dtype=np.uint8)
    outputs, recs = traces.run_traced(tools, target["library"], direction, blob, inputs.tobytes(),
                                      blocks, workdir, tag, jobs)
    segments = traces.Segments(target["library"])
    note = ""
    if path == "bulk":
        base = rng.integers(0, 256, size=(BULK_BLOCKS, 16), dtype=np.uint8)
        cal = [base.copy()]
        for lane in range(BULK_BLOCKS):
            for _ in range(CALIBRATION_VARIANTS):
                c = base.copy()
                c[lane] = rng.integers(0, 256, size=16, dtype=np.uint8)
                cal.append(c)
        _, cal_recs = traces.run_traced(tools, target["library"], direction, blob,
                                        np.concatenate(cal).tobytes(), blocks, workdir,
                                        tag + ".cal", jobs)
        lanes, shared, note = traces.attribute_lanes(cal_recs, BULK_BLOCKS, CALIBRATION_VARIANTS)
        windows, _ = traces.lane_records(recs, BULK_BLOCKS, lanes, shared, WINDOW)
        windows = [w[:n] for w in windows]
    else:
        first, last, length, cut = traces.ends(recs, WINDOW)
        windows = [first, last]
        note = "%d records per call%s" % (length, ", lengths vary" if cut else "")
    recs = None
    os.remove(blob)
    out = np.frombuffer(outputs, dtype=np.uint8).reshape(-1, 16)[:n]
    inp = inputs[:n]
    plain, cipher = (inp, out) if direction == "encrypt" else (out, inp)
    rk = aes.round_keys_128(key)
    right = [np.frombuffer(rk[0], dtype=np.uint8).astype(np.int64),
             np.frombuffer(rk[10], dtype=np.uint8).astype(np.int64)]
    known = [plain.astype(np.int64), cipher.astype(np.int64)]
    cps = checkpoints_for(n)
    perm = np.random.default_rng([seed, 7]).permutation(n)
    rows_out, sizes = [], []
    for s in range(2):
        # Each side is attacked in the rounds next to its known bytes: the
        # start of a trace for the call's input, the end for its output.
        at_start = (s == 0) == (direction == "encrypt")
        x, groups, nibbles = traces.samples(windows[0 if at_start else 1], segments,
                                            from_end=not at_start)
        keep = attacks.preselect(x, known[s], MAX_FEATURES, tables, side=s)
        sizes.append("%d/%d" % (len(keep), x.shape[1]))
        x, groups = x[:, keep], groups[keep]
        results = attacks.attack_side(x, groups, nibbles, known[s], right[s], cps, tables, s)
        # The control: the same traces against a shuffled pairing with the known bytes.
        control = attacks.attack_side(x, groups, nibbles, known[s][perm], right[s], [n], tables, s)
        for a in attacks.ATTACKS:
            series = results[a]
            n_last, ranks, _, _ = series[-1]
            # The fewest traces from which on every checkpoint had all 16.
            fewest = None
            for c, r, _, _ in reversed(series):
                if not (r == 1).all():
                    break
                fewest = c
            _, cranks, _, _ = control[a][-1]
            rows_out.append({
                "build": target["name"], "path": path, "direction": direction,
                "target": attacks.SIDES[s], "attack": a, "traces": int(n_last),
                "recovered": int((ranks == 1).sum()), "worst_rank": int(ranks.max()),
                "fewest_all16": fewest, "control_recovered": int((cranks == 1).sum()),
                "series": [[int(c), int((r == 1).sum()), rs, ws] for c, r, rs, ws in series],
            })
    took = time.time() - started
    print("%-9s %-6s %-7s N=%-6d %s; sample bits used/kept %s; %.0f s" %
          (target["name"], path, direction, n, note, " and ".join(sizes), took),
          file=sys.stderr, flush=True)
    return rows_out


def print_table(rows, out=sys.stdout):
    head = ("build", "path", "direction", "target", "attack", "N", "bytes", "worst rank",
            "all 16 from", "permuted")
    fmt = "%-9s %-6s %-9s %-17s %-12s %6s %5s %10s %-22s %8s"
    print(fmt % head, file=out)
    for r in rows:
        fewest = str(r["fewest_all16"]) if r["fewest_all16"] else "not recovered with %d" % r["traces"]
        print(fmt % (r["build"], r["path"], r["direction"], r["target"], r["attack"], r["traces"],
                     "%d/16" % r["recovered"], r["worst_rank"], fewest,
                     "%d/16" % r["control_recovered"]), file=out)


def summary(rows):
    """The table condensed for a page: per build, path and direction, each
    attack's result on both sides ("all@N": all 16 bytes from N traces, else
    the bytes recovered with all traces), and the most bytes any permuted
    control gave."""
    configs = []
    for r in rows:
        key = (r["build"], r["path"], r["direction"])
        if key not in configs:
            configs.append(key)
    names = {"cpa-bit": "CPA bit", "cpa-mask": "CPA 255 masks", "cpa-2S": "CPA 2S bit",
             "cpa-3S": "CPA 3S bit", "min-sum-rho2": "min sum rho^2", "mi-nibble": "MI nibble"}
    lines = ["| build | path | direction | traces | " + " | ".join(names[a] for a in attacks.ATTACKS)
             + " | permuted control |",
             "|" + "---|" * (5 + len(attacks.ATTACKS))]
    for key in configs:
        mine = [r for r in rows if (r["build"], r["path"], r["direction"]) == key]
        cells = []
        for a in attacks.ATTACKS:
            parts = []
            for side in attacks.SIDES:
                r = next(r for r in mine if r["attack"] == a and r["target"] == side)
                parts.append("all@%d" % r["fewest_all16"] if r["fewest_all16"] else
                             "%d/16" % r["recovered"])
            cells.append(" / ".join(parts))
        control = max(r["control_recovered"] for r in mine)
        lines.append("| %s | %s | %s | %d | %s | %d/16 |" % (key + (mine[0]["traces"],) +
                                                          (" | ".join(cells), control)))
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--target", action="append", required=True)
    ap.add_argument("--traces", type=int, help="traces per row (default: per target)")
    ap.add_argument("--path", choices=("single", "bulk", "both"), default="both")
    ap.add_argument("--direction", choices=("encrypt", "decrypt", "both"), default="both")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=6, help="valgrind processes at a time")
    ap.add_argument("--parallel", type=int, default=3, help="rows assessed at a time")
    ap.add_argument("--out", required=True, help="directory for the table, data and plot")
    ap.add_argument("--tracer", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--valgrind", default="valgrind")
    ap.add_argument("--check", action="store_true",
                    help="exit 1 unless the identity target is fully recovered by single-bit "
                         "CPA and no permuted control recovers more than 2 bytes")
    args = ap.parse_args()

    targets = []
    for given in args.target:
        name, _, rest = given.partition("=")
        parts = rest.split(",")
        if not name or len(parts) not in (3, 4):
            raise SystemExit("error: --target wants NAME=LIBRARY,ENCODINGS,KEYBLOB[,TRACES[:BULK_TRACES]]: %s" % given)
        for p in parts[:3]:
            if not os.path.exists(p):
                raise SystemExit("error: %s (for %s) does not exist" % (p, name))
        counts = (parts[3] if len(parts) == 4 else "1000").split(":")
        if not all(c.isdigit() and int(c) > 0 for c in counts) or len(counts) > 2:
            raise SystemExit("error: the traces of %s are N or SINGLE:BULK, not %s" % (name, parts[3]))
        targets.append({"name": name, "library": parts[0], "encodings": parts[1],
                        "keyblob": parts[2],
                        "traces": {"single": int(counts[0]), "bulk": int(counts[-1])}})
    os.makedirs(args.out, exist_ok=True)
    tools = {"tracer": args.tracer, "driver": args.driver, "valgrind": args.valgrind}
    key = np.random.default_rng([args.seed, 0x6B6579]).integers(0, 256, 16, dtype=np.uint8).tobytes()
    paths = ("single", "bulk") if args.path == "both" else (args.path,)
    directions = ("encrypt", "decrypt") if args.direction == "both" else (args.direction,)
    started = time.time()
    rows = []
    runs = [(t, p, d) for t in targets for p in paths for d in directions]
    parallel = max(1, min(args.parallel, len(runs)))
    jobs = max(1, args.jobs // parallel)
    with tempfile.TemporaryDirectory(prefix="qv-assess-", dir=args.out) as workdir:
        os.chmod(workdir, 0o700)
        with ProcessPoolExecutor(max_workers=parallel) as pool:
            futures = [pool.submit(assess_one, t, p, d, args.traces or t["traces"][p], key,
                                   args.seed, tools, workdir, jobs) for t, p, d in runs]
            for fut in futures:
                rows += fut.result()
    key = None
    print_table(rows)
    with open(os.path.join(args.out, "assessment.txt"), "w") as f:
        print_table(rows, f)
    with open(os.path.join(args.out, "assessment.json"), "w") as f:
        json.dump(rows, f, indent=1)
    with open(os.path.join(args.out, "assessment.md"), "w") as f:
        f.write(summary(rows))
    print()
    print(summary(rows), end="")
    svg = os.path.join(args.out, "assessment.svg")
    plot.write_svg(rows, svg)
    print("\n%d rows in %.0f s; table, data and plot in %s (assessment.txt, .md, .json, .svg)" %
          (len(rows), time.time() - started, args.out))

    if args.check:
        failed = []
        for r in rows:
            if r["control_recovered"] > 2:
                failed.append("the permuted control of %s %s %s %s %s recovered %d bytes" % (
                    r["build"], r["path"], r["direction"], r["target"], r["attack"],
                    r["control_recovered"]))
            if (r["build"] == "identity" and r["attack"] == "cpa-bit" and
                    r["target"] == attacks.SIDES[0] and r["recovered"] != 16):
                failed.append("the identity build kept %d key bytes from single-bit CPA (%s %s)" % (
                    16 - r["recovered"], r["path"], r["direction"]))
        for msg in failed:
            print("check failed: " + msg, file=sys.stderr)
        return 1 if failed else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
