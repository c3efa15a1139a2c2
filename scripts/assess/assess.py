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


def trace_calls(target, path, direction, blob, inputs, rng, tools, workdir, tag, jobs, mode):
    """The calls of `inputs` traced in `mode` (None: the lackey tracer's
    addresses; "mem" or "reg": qvtrace), and for the bulk path the lane
    calibration calls: a base group of blocks, then for each lane
    CALIBRATION_VARIANTS calls with only that lane's block changed."""
    blocks = BULK_BLOCKS if path == "bulk" else 1
    outputs, recs = traces.run_traced(tools, target["library"], direction, blob,
                                      inputs.tobytes(), blocks, workdir, tag, jobs, mode)
    cal_recs = None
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
                                        tag + ".cal", jobs, mode)
    return outputs, recs, cal_recs


def sample_sets(kind, path, calls, cal_calls, segments, n):
    """For each window (the start, then the end of the calls), the samples
    of `kind` ("address": addresses and the values of constant-table loads;
    "value" and "register": the recorded values) as (bits, their nibble
    groups, nibble columns, pooled histograms or None), with a note on the
    records."""
    value_calls = calls if kind != "address" or (calls and isinstance(calls[0], traces.ValueCall)) \
        else None
    if kind == "address":
        recs = [c.recs for c in calls] if value_calls else calls
        cal = ([c.recs for c in cal_calls] if value_calls else cal_calls) if cal_calls else None
        if path == "bulk":
            lanes, shared, note = traces.attribute_lanes(cal, BULK_BLOCKS, CALIBRATION_VARIANTS)
            windows, _ = traces.lane_records(recs, BULK_BLOCKS, lanes, shared, WINDOW)
            windows = [w[:n] for w in windows]
        else:
            first, last, length, cut = traces.ends(recs, WINDOW)
            windows = [first, last]
            note = "%d records per call%s" % (length, ", lengths vary" if cut else "")
        return [traces.samples(w, segments, from_end=(i == 1)) + (None,)
                for i, w in enumerate(windows)], note
    if path == "bulk":
        # Per lane, the values of the records that change with that lane's
        # block only (in the order of the call, as for addresses); the
        # records that change with several lanes' blocks (vectors holding
        # several lanes) go to mi-pooled, which needs no lane.
        lanes, shared, note = traces.attribute_lanes(traces.value_keys(cal_calls), BULK_BLOCKS,
                                                     CALIBRATION_VARIANTS)
        positions = traces.lane_positions(BULK_BLOCKS, lanes, np.zeros(0, np.int64), WINDOW)
        # Vectors holding several lanes give each lane its own bytes where
        # every lane owns as many bytes of the vector.
        vec_pos, vec_off = traces.byte_lanes(cal_calls, BULK_BLOCKS, CALIBRATION_VARIANTS, shared)
        note += ", %d vectors split by lane" % len(vec_pos)
        out = []
        for i, pos in enumerate(positions):
            rows = traces.byte_lane_rows(calls, vec_pos, vec_off, BULK_BLOCKS, from_end=(i == 1))
            own = traces.value_rows(calls, pos, BULK_BLOCKS, from_end=(i == 1))
            x, groups, nibbles = traces.bit_samples(np.concatenate([own, rows], axis=1)[:n])
            hists = traces.shared_histograms(calls, shared, BULK_BLOCKS, from_end=(i == 1))
            out.append((x, groups, nibbles, hists[:n]))
        return out, note
    else:
        first, last, length, cut = traces.ends_positions(traces.value_keys(calls), WINDOW)
        positions, blocks = [first, last], 1
        note = "%d records per call%s" % (length, ", lengths vary" if cut else "")
    out = []
    for i, pos in enumerate(positions):
        x, groups, nibbles, hists = traces.value_samples(calls, pos, blocks, from_end=(i == 1))
        out.append((x[:n], groups, nibbles[:n], hists[:n]))
    return out, note


def assess_one(target, path, direction, n, key, seed, tools, workdir, jobs, kinds):
    started = time.time()
    tables = attacks.Tables()
    tag = "%s.%s.%s" % (target["name"], path, direction)
    blob = make_blob(target, key, direction, workdir, tag)
    rng = np.random.default_rng([seed, 1 if path == "bulk" else 0, 1 if direction == "decrypt" else 0])
    blocks = BULK_BLOCKS if path == "bulk" else 1
    calls = -(-n // blocks)
    inputs = rng.integers(0, 256, size=(calls * blocks, 16), dtype=np.uint8)
    segments = traces.Segments(target["library"])
    # Address and value samples come from one memory trace when qvtrace is
    # there; register values from a second run.
    mode_of = {"address": "mem" if tools.get("valtrace") else None, "value": "mem",
               "register": "reg"}
    taken, outputs = {}, None
    for kind in kinds:
        mode = mode_of[kind]
        if mode not in taken:
            cal_rng = np.random.default_rng([seed, 2, 1 if direction == "decrypt" else 0])
            out_bytes, recs, cal = trace_calls(target, path, direction, blob, inputs, cal_rng,
                                               tools, workdir, "%s.%s" % (tag, mode), jobs, mode)
            if outputs is not None and out_bytes != outputs:
                raise SystemExit("error: %s gave other outputs under another tracer" % tag)
            outputs = out_bytes
            taken[mode] = (recs, cal)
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
    rows_out = []
    for kind in kinds:
        sizes = []
        sets, note = sample_sets(kind, path, *taken[mode_of[kind]], segments, n)
        for s in range(2):
            # Each side is attacked in the rounds next to its known bytes: the
            # start of a trace for the call's input, the end for its output.
            at_start = (s == 0) == (direction == "encrypt")
            x, groups, nibbles, hists = sets[0 if at_start else 1]
            keep = attacks.preselect(x, known[s], MAX_FEATURES, tables, side=s)
            sizes.append("%d/%d" % (len(keep), x.shape[1]))
            x, groups = x[:, keep], groups[keep]
            results = attacks.attack_side(x, groups, nibbles, known[s], right[s], cps, tables, s,
                                          hists)
            # The control: the same traces against a shuffled pairing with the known bytes.
            control = attacks.attack_side(x, groups, nibbles, known[s][perm], right[s], [n],
                                          tables, s, hists)
            for a in results:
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
                    "build": target["name"], "trace": kind, "path": path, "direction": direction,
                    "target": attacks.SIDES[s], "attack": a, "traces": int(n_last),
                    "recovered": int((ranks == 1).sum()), "worst_rank": int(ranks.max()),
                    "fewest_all16": fewest, "control_recovered": int((cranks == 1).sum()),
                    "series": [[int(c), int((r == 1).sum()), rs, ws] for c, r, rs, ws in series],
                })
        print("%-9s %-8s %-6s %-7s N=%-6d %s; sample bits used/kept %s; %.0f s" %
              (target["name"], kind, path, direction, n, note, " and ".join(sizes),
               time.time() - started), file=sys.stderr, flush=True)
    return rows_out


def print_table(rows, out=sys.stdout):
    head = ("build", "trace", "path", "direction", "target", "attack", "N", "bytes", "worst rank",
            "all 16 from", "permuted")
    fmt = "%-9s %-8s %-6s %-9s %-17s %-12s %6s %5s %10s %-22s %8s"
    print(fmt % head, file=out)
    for r in rows:
        fewest = str(r["fewest_all16"]) if r["fewest_all16"] else "not recovered with %d" % r["traces"]
        print(fmt % (r["build"], r["trace"], r["path"], r["direction"], r["target"], r["attack"],
                     r["traces"],
                     "%d/16" % r["recovered"], r["worst_rank"], fewest,
                     "%d/16" % r["control_recovered"]), file=out)


def summary(rows):
    """The table condensed for a page: per build, trace kind, path and
    direction, each attack's result on both sides ("all@N": all 16 bytes
    from N traces, else the bytes recovered with all traces; "-" where the
    attack does not apply to the kind), and the most bytes any permuted
    control gave."""
    configs = []
    for r in rows:
        key = (r["build"], r["trace"], r["path"], r["direction"])
        if key not in configs:
            configs.append(key)
    names = {"cpa-bit": "CPA bit", "cpa-mask": "CPA 255 masks", "cpa-2S": "CPA 2S bit",
             "cpa-3S": "CPA 3S bit", "min-sum-rho2": "min sum rho^2", "mi-nibble": "MI nibble",
             "mi-pooled": "MI pooled over lanes"}
    lines = ["| build | trace | path | direction | traces | " +
             " | ".join(names[a] for a in attacks.ATTACKS) + " | permuted control |",
             "|" + "---|" * (6 + len(attacks.ATTACKS))]
    for key in configs:
        mine = [r for r in rows if (r["build"], r["trace"], r["path"], r["direction"]) == key]
        cells = []
        for a in attacks.ATTACKS:
            parts = []
            for side in attacks.SIDES:
                r = next((r for r in mine if r["attack"] == a and r["target"] == side), None)
                parts.append("-" if r is None else "all@%d" % r["fewest_all16"]
                             if r["fewest_all16"] else "%d/16" % r["recovered"])
            cells.append(" / ".join(parts))
        control = max(r["control_recovered"] for r in mine)
        lines.append("| %s | %s | %s | %s | %d | %s | %d/16 |" % (key + (mine[0]["traces"],) +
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
    ap.add_argument("--valtrace", help="the directory holding valgrind's files and qvtrace "
                    "(VALGRIND_LIB for the value tracer); without it only addresses are traced")
    ap.add_argument("--kinds", default=None,
                    help="comma-separated trace kinds: address, value, register (default: "
                         "address, and with --valtrace all three)")
    ap.add_argument("--check", action="store_true",
                    help="exit 1 unless the identity target is fully recovered by single-bit "
                         "CPA on address and value traces and no permuted control recovers "
                         "more than 2 bytes")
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
    tools = {"tracer": args.tracer, "driver": args.driver, "valgrind": args.valgrind,
             "valtrace": args.valtrace}
    kinds = (args.kinds.split(",") if args.kinds else
             ["address", "value", "register"] if args.valtrace else ["address"])
    for k in kinds:
        if k not in ("address", "value", "register"):
            raise SystemExit("error: --kinds takes address, value and register, not %s" % k)
        if k != "address" and not args.valtrace:
            raise SystemExit("error: %s traces need --valtrace (qvtrace's directory)" % k)
    if args.valtrace and not os.path.exists(os.path.join(args.valtrace, "qvtrace-amd64-linux")):
        raise SystemExit("error: %s holds no qvtrace-amd64-linux" % args.valtrace)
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
                                   args.seed, tools, workdir, jobs, kinds) for t, p, d in runs]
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
                failed.append("the permuted control of %s %s %s %s %s %s recovered %d bytes" % (
                    r["build"], r["trace"], r["path"], r["direction"], r["target"], r["attack"],
                    r["control_recovered"]))
            if (r["build"] == "identity" and r["attack"] == "cpa-bit" and
                    r["trace"] in ("address", "value") and
                    r["target"] == attacks.SIDES[0] and r["recovered"] != 16):
                failed.append("the identity build kept %d key bytes from single-bit CPA on %s "
                              "traces (%s %s)" % (16 - r["recovered"], r["trace"], r["path"],
                                                  r["direction"]))
        for msg in failed:
            print("check failed: " + msg, file=sys.stderr)
        return 1 if failed else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
