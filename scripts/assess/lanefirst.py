"""The lane-first attack on value traces of one-block calls: a build that
hides the caller's block among decoy lanes gives the lane away when some
record of the call holds the known plaintext in a 16-byte slot at a
position that depends on the lane. From each trace this reads the lane,
then attacks that lane's byte of every 16-byte span of the vectors of the
once-per-call part (state load and first round) with the per-column
attacks of attacks.py (CPA, MI on nibbles); and, needing no lane, MI pooled
over the 16 lanes of each of those vector halves. Each set of traces is
also attacked against a shuffled pairing with its plaintexts.

    lanefirst.py --library LIB --encodings FILE --keyblob TOOL --driver DRV
                 --valtrace DIR [--mode mem|reg] [--traces 100,500,1000]

The key is drawn here only to make the blob and score the guesses; it is
never printed or written."""

import argparse
import os
import sys
import tempfile
import time

import numpy as np

sys.dont_write_bytecode = True  # nothing of a run lands in the source tree
import aes  # noqa: E402
import attacks  # noqa: E402
import traces  # noqa: E402

LANES = 16  # a one-block pass of the hardened AVX2 path
MAX_FEATURES = 256


def plaintext_hits(call, block):
    """The record positions of `call` whose value holds the 16 bytes of
    `block` at a 16-byte-aligned offset."""
    pad = call.padded()
    want = np.frombuffer(block, dtype=np.uint8)
    hit = np.zeros(len(call.recs), dtype=bool)
    for k in range(0, traces.MAX_VALUE, 16):
        hit |= (call.lengths >= k + 16) & (pad[:, k : k + 16] == want[None]).all(axis=1)
    return np.flatnonzero(hit)


def find_lanes(calls, blocks, lanes=LANES):
    """Each call's lane, read from where its plaintext shows in a memory
    trace: the first record holding the plaintext reads it from lane 0 of
    the pass's buffer, where the caller's block is copied; the first one at
    another address is the lane the exchange put it in, 16 bytes per lane
    away. A call whose plaintext shows at no other address kept lane 0.
    Returns the lanes, -1 where a call shows no plaintext at all."""
    low = np.uint64((1 << 40) - 1)
    out = np.full(len(calls), -1, dtype=np.int64)
    for i, (c, b) in enumerate(zip(calls, blocks)):
        h = plaintext_hits(c, b)
        if not h.size:
            continue
        at = (c.recs[h] & low).astype(np.int64)
        away = np.abs(at - at[0])
        moved = away[(away > 0) & (away % 16 == 0) & (away < 16 * lanes)]
        out[i] = moved[0] // 16 if moved.size else 0
    return out


def learn_lanes(calls, blocks, positions, lanes=LANES):
    """Each call's lane where no address names it (register traces): the
    calls fall into classes by where their plaintext shows (the exchange's
    records differ with the lane), and a class's lane is the byte of the
    vector halves at `positions` that carries the block's input encoding,
    the byte whose low nibble is a function of the low nibble of some
    plaintext byte over the class's calls, found without the key. Returns
    the lanes, -1 for calls whose class is too small to tell (under 8 calls)
    or shows no plaintext."""
    labels = [tuple(plaintext_hits(c, b)) for c, b in zip(calls, blocks)]
    vec = positions[np.max([c.lengths[positions] for c in calls], axis=0) >= 16]
    plain = np.frombuffer(b"".join(blocks), dtype=np.uint8).reshape(-1, 16) & 0xF
    out = np.full(len(calls), -1, dtype=np.int64)
    for label in set(labels):
        sel = [i for i, l in enumerate(labels) if l == label]
        if not label or len(sel) < 8:
            continue
        v = np.stack([calls[i].padded()[vec] for i in sel]) & 0xF  # [call, record, byte]
        score = np.zeros(lanes, dtype=np.int64)
        for o in range(lanes):
            x = v[:, :, o]
            vary = (x != x[0:1]).any(axis=0)
            for j in range(16):
                seen = np.zeros((16, len(vec), 16), dtype=bool)
                seen[plain[sel, j][:, None], np.arange(len(vec))[None, :], x] = True
                score[o] += int(((seen.sum(axis=2) <= 1).all(axis=0) & vary).sum())
        if score.max() > 0:
            out[sel] = int(np.argmax(score))
    return out


def once_per_call(calls, blocks):
    """The record positions of the part of the calls that runs once per
    call: from the first record to the first of the middle rounds' table
    lookups, the first load at an address that changes from call to call
    on the stack (where a build looks up a masked copy of the table that it
    made there) or else outside it; where there is none, as in register
    traces, to 15 % of the records past the last record that holds a call's
    plaintext (the state load)."""
    n = min(len(c.recs) for c in calls)
    recs = np.stack([c.recs[:n] for c in calls])
    kinds = (recs[0] >> np.uint64(48)) & np.uint64(3)
    stack = ((recs[0] >> np.uint64(50)) & np.uint64(1)).astype(bool)
    vary = (recs != recs[0:1]).any(axis=0) & (kinds == traces.KIND_LOAD)
    table = np.flatnonzero(vary & stack)
    if not table.size:
        table = np.flatnonzero(vary & ~stack)
    if table.size:
        return np.arange(int(table[0]))
    last = max([int(h[-1]) for h in (plaintext_hits(c, b) for c, b in zip(calls, blocks))
                if h.size] or [0])
    return np.arange(min(n, last + 1 + int(np.ceil(0.15 * n))))


def lane_rows(calls, lanes, positions):
    """Per call, its lane's byte of every 16-byte span of the records at
    `positions` at least 16 bytes long, and every byte of the shorter ones:
    a (calls x bytes) array."""
    lengths = np.max([c.lengths[positions] for c in calls], axis=0)
    cols = []
    for p, w in zip(positions, lengths):
        cols += [(p, k, w >= 16) for k in range(0, int(w), 16 if w >= 16 else 1)]
    rows = np.zeros((len(calls), len(cols)), dtype=np.uint8)
    for i, c in enumerate(calls):
        vals = c.padded()
        lane = max(int(lanes[i]), 0)
        for j, (p, k, vec) in enumerate(cols):
            rows[i, j] = vals[p, k + lane if vec else k]
    return rows


def pooled_histograms(calls, positions):
    """The low- and high-nibble histograms of every 16-byte span of the
    vector records at `positions`, as a (calls x groups x 16) uint8 array
    without the groups that never change or repeat another group (a reload
    of what was stored)."""
    vec = positions[np.max([c.lengths[positions] for c in calls], axis=0) >= 16]
    spans = traces.MAX_VALUE // 16
    h = np.zeros((len(calls), len(vec), spans, 2, 16), dtype=np.uint8)
    for i, c in enumerate(calls):
        v = c.padded()[vec].reshape(len(vec), spans, 16)
        for half, nib in enumerate((v & 0xF, v >> 4)):
            h[i, :, :, half] = (nib[..., None] == np.arange(16)).sum(axis=2)
    # Spans past a record's end hold zeros in every call and drop out here.
    h = h.reshape(len(calls), -1, 16)
    flat = h.transpose(1, 0, 2).reshape(h.shape[1], -1)
    vary = (h != h[0:1]).any(axis=(0, 2))
    _, keep = np.unique(flat[vary], axis=0, return_index=True)
    return h[:, np.flatnonzero(vary)[np.sort(keep)]]


def pooled_attack(hists, known, right, checkpoints, tables, batch=128):
    """mi-pooled (attacks.pooled_mutual_information) over every group of
    `hists`, a batch of groups at a time, each key byte's score for a guess
    the largest over the groups: bytes recovered at each checkpoint."""
    best = np.full((len(checkpoints), 16, 256), -np.inf)
    for lo in range(0, hists.shape[1], batch):
        h = hists[:, lo : lo + batch]
        k = h.shape[1]
        sums = np.zeros((16, 256, k * 16), dtype=np.float32)
        done = 0
        for ci, n in enumerate(checkpoints):
            for j in range(16):
                attacks.sums_of(h[done:n].reshape(n - done, k * 16), known[done:n, j], sums[j])
                mi = attacks.pooled_mutual_information(sums[j].reshape(256, k, 16),
                                                       tables.nibble_of[0])
                best[ci, j] = np.maximum(best[ci, j], mi.max(axis=0))
            done = n
    return [(n, int((attacks.rank_of(best[ci], right) == 1).sum()))
            for ci, n in enumerate(checkpoints)]


def attack(x, groups, nibbles, hists, known, right, checkpoints, perm, tables):
    """attacks.attack_side on side 0 with a shuffled-pairing control at the
    last checkpoint: {attack: (series of (n, bytes recovered), control)}."""
    res = attacks.attack_side(x, groups, nibbles, known, right, checkpoints, tables, 0, hists)
    ctl = attacks.attack_side(x, groups, nibbles, known[perm], right, [checkpoints[-1]], tables,
                              0, hists)
    return {a: ([(n, int((r == 1).sum())) for n, r, _, _ in res[a]],
                int((ctl[a][-1][1] == 1).sum())) for a in res}


def run(args):
    tables = attacks.Tables()
    counts = sorted(int(c) for c in args.traces.split(","))
    n = counts[-1]
    key = np.random.default_rng([args.seed, 0x6B6579]).integers(0, 256, 16, dtype=np.uint8)
    rng = np.random.default_rng([args.seed, 0x6C616E65])
    inputs = rng.integers(0, 256, size=(n, 16), dtype=np.uint8)
    tools = {"driver": args.driver, "valgrind": args.valgrind, "valtrace": args.valtrace}
    started = time.time()
    with tempfile.TemporaryDirectory(prefix="qv-lanefirst-", dir=args.workdir) as work:
        os.chmod(work, 0o700)
        blob = os.path.join(work, "key.blob")
        traces.make_encrypt_blob(args.keyblob, args.encodings, key.tobytes(), blob)
        _, calls = traces.run_traced(tools, args.library, "encrypt", blob, inputs.tobytes(), 1,
                                     work, "lf", args.jobs, mode=args.mode,
                                     records=args.records)
    right = np.frombuffer(aes.round_keys_128(key.tobytes())[0], dtype=np.uint8).astype(np.int64)
    key = None
    known = inputs.astype(np.int64)
    blocks = [b.tobytes() for b in inputs]
    positions = once_per_call(calls, blocks)
    # Register writes carry no address: there the lane is learnt per class of
    # calls from the bytes that carry the input encoding.
    lanes = (find_lanes(calls, blocks) if args.mode == "mem" and not args.learn_lanes else
             learn_lanes(calls, blocks, positions))
    found = int((lanes >= 0).sum())
    rows = lane_rows(calls, lanes, positions) if found else np.zeros((n, 0), np.uint8)
    x, groups, nibbles = traces.bit_samples(rows)
    keep = attacks.preselect(x, known, MAX_FEATURES, tables, side=0)
    hists = pooled_histograms(calls, positions)
    perm = np.random.default_rng([args.seed, 7]).permutation(n)
    print("%s, %s traces: lane shown in %d/%d calls, once-per-call part %d "
          "records, %d lane bytes, %d sample bits kept of %d, %d pooled groups; %.0f s" %
          (args.library, args.mode, found, n, len(positions), rows.shape[1], len(keep),
           x.shape[1], hists.shape[1], time.time() - started), file=sys.stderr, flush=True)
    results = {}
    if x.shape[1]:
        per = attack(x[:, keep], groups[keep], nibbles, None, known, right, counts, perm, tables)
        results.update({"lane-first " + a: v for a, v in per.items()})
    if hists.shape[1] and not args.no_pooled:
        control = pooled_attack(hists, known[perm], right, [n], tables)[-1][1]
        results["pooled over lanes"] = (pooled_attack(hists, known, right, counts, tables),
                                        control)
    return results, found, n


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    traces.add_value_trace_arguments(ap)
    ap.add_argument("--mode", choices=("mem", "reg"), default="mem")
    ap.add_argument("--traces", default="100,500,1000", help="checkpoints, comma-separated")
    ap.add_argument("--learn-lanes", action="store_true",
                    help="learn the lanes as for register traces in memory traces too")
    ap.add_argument("--no-pooled", action="store_true", help="the lane-first attack only")
    ap.add_argument("--records", type=int, default=None,
                    help="keep only the first N records of each call (memory for many traces)")
    ap.add_argument("--expect-lane", choices=("shown", "hidden"),
                    help="exit 1 unless the lane-first attack recovers all 16 bytes (shown), or "
                    "(hidden) no trace shows the lane or the attack recovers at most 2, and "
                    "the attack pooled over lanes at most 2, at the last checkpoint; and no "
                    "control more than 2")
    args = ap.parse_args()
    traces.check_value_trace_arguments(args)
    results, found, n = run(args)
    counts = [c for c, _ in next(iter(results.values()))[0]] if results else []
    print("| attack (%s traces) | %s | permuted control |" %
          (args.mode, " | ".join("N=%d" % c for c in counts)))
    print("|---|" + "---|" * (len(counts) + 1))
    for name, (series, control) in results.items():
        print("| %s | %s | %d/16 |" % (name, " | ".join("%d/16" % b for _, b in series), control))
    if args.expect_lane:
        best = max((s[-1][1] for k, (s, _) in results.items() if k.startswith("lane-first")),
                   default=0)
        worst_control = max((c for _, c in results.values()), default=0)
        pooled = results.get("pooled over lanes", ([(0, 0)], 0))[0][-1][1]
        ok = worst_control <= 2 and (best == 16 if args.expect_lane == "shown" else
                                     (found == 0 or best <= 2) and pooled <= 2)
        if not ok:
            print("check failed: lane-first best %d/16, pooled %d/16, controls up to %d/16, "
                  "lane shown in %d/%d calls" % (best, pooled, worst_control, found, n),
                  file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
