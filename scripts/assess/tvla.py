"""Fixed-versus-random Welch t-tests (TVLA) over memory-value traces: calls
on one fixed input and calls on random inputs, in random order, traced with
qvtrace; for every sample (record position x value byte, and each record's
address) the Welch t of the two classes. Two independent sets (other
inputs, other order, another fixed input) are tested; a sample leaks when
|t| > 4.5 in both. The traced records are only the library's and the stack
below the caller, so the caller's `in`, `iv`, blob and `out` are not among
them.

    tvla.py --library LIB --encodings FILE --keyblob TOOL --driver DRV
            --valtrace DIR [--blocks 1] [--mode ecb|cbc] [--traces 2000]

--traces is the calls per class in each set; --blocks the blocks per call
(with --mode cbc, the length of each call's chain from a zero IV). The key is
drawn here only to make the blob; it is never printed or written."""

import argparse
import concurrent.futures
import os
import sys
import tempfile
import time

import numpy as np

sys.dont_write_bytecode = True  # nothing of a run lands in the source tree
import traces  # noqa: E402

THRESHOLD = 4.5
CHUNK = 256  # calls traced and folded into the sums at a time


class Welch:
    """Running sums of the two classes' samples, each a (records x 65)
    float64 array: the 64 value bytes and the address of each record."""

    def __init__(self, records):
        self.n = np.zeros(2)
        self.s = np.zeros((2, records, traces.MAX_VALUE + 1))
        self.q = np.zeros((2, records, traces.MAX_VALUE + 1))
        self.records = records

    def add(self, call, cls):
        x = np.zeros((self.records, traces.MAX_VALUE + 1))
        x[:, : traces.MAX_VALUE] = call.padded(self.records)
        x[:, traces.MAX_VALUE] = (call.recs[: self.records] & np.uint64(0xFFFF)).astype(np.float64)
        self.n[cls] += 1
        self.s[cls] += x
        self.q[cls] += x * x

    def t(self):
        m = self.s / self.n[:, None, None]
        v = np.maximum(self.q / self.n[:, None, None] - m * m, 0) / self.n[:, None, None]
        den = np.sqrt(v[0] + v[1])
        with np.errstate(divide="ignore", invalid="ignore"):
            return np.where(den > 0, (m[0] - m[1]) / den, 0)


def one_set(args, blob, set_index, work, tools):
    """The t of every sample over one set of `args.traces` calls per class,
    and the records each call was cut to."""
    rng = np.random.default_rng([args.seed, 0x74766C61, set_index])
    call_bytes = 16 * args.blocks
    fixed = rng.integers(0, 256, call_bytes, dtype=np.uint8)
    classes = rng.permutation(np.repeat([0, 1], args.traces))
    inputs = rng.integers(0, 256, (len(classes), call_bytes), dtype=np.uint8)
    inputs[classes == 0] = fixed
    direction = "cbc-encrypt" if args.mode == "cbc" else "encrypt"
    welch, lengths = None, set()
    for at in range(0, len(classes), CHUNK):
        part = inputs[at : at + CHUNK]
        _, calls = traces.run_traced(tools, args.library, direction, blob, part.tobytes(),
                                     args.blocks, work, "tvla%d" % set_index, args.jobs,
                                     mode="mem")
        lengths.update(len(c.recs) for c in calls)
        if welch is None:
            welch = Welch(min(lengths))
        for c, cls in zip(calls, classes[at : at + CHUNK]):
            if len(c.recs) < welch.records:
                raise SystemExit("error: a call of %d records after calls of %d: the lengths "
                                 "vary, so positions do not match" % (len(c.recs), welch.records))
            welch.add(c, cls)
    return welch.t(), welch.records, sorted(lengths)


def report(t1, t2, records):
    """The largest |t| of each set and of the samples over the threshold in
    both, separately for value bytes and addresses."""
    out = {}
    for name, cols in (("values", slice(0, traces.MAX_VALUE)),
                       ("addresses", slice(traces.MAX_VALUE, traces.MAX_VALUE + 1))):
        a, b = np.abs(t1[:, cols]), np.abs(t2[:, cols])
        both = (a > THRESHOLD) & (b > THRESHOLD)
        where = np.argwhere(both)
        out[name] = {"max1": float(a.max()), "max2": float(b.max()), "both": int(both.sum()),
                     "records": sorted(set(int(r) for r, _ in where))[:12]}
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    traces.add_value_trace_arguments(ap)
    ap.add_argument("--mode", choices=("ecb", "cbc"), default="ecb")
    ap.add_argument("--blocks", type=int, default=1)
    ap.add_argument("--traces", type=int, default=2000, help="calls per class in each set")
    args = ap.parse_args()
    traces.check_value_trace_arguments(args)
    if not 1 <= args.blocks <= 4096 or args.traces < 2:
        raise SystemExit("error: --blocks is 1..4096 and --traces at least 2")
    key = np.random.default_rng([args.seed, 0x6B6579]).integers(0, 256, 16, dtype=np.uint8)
    tools = {"driver": args.driver, "valgrind": args.valgrind, "valtrace": args.valtrace}
    started = time.time()
    with tempfile.TemporaryDirectory(prefix="qv-tvla-", dir=args.workdir) as work:
        os.chmod(work, 0o700)
        blob = os.path.join(work, "key.blob")
        traces.make_encrypt_blob(args.keyblob, args.encodings, key.tobytes(), blob)
        key = None
        # The two sets are independent: each in a process of its own, half
        # the jobs each, since folding the traces into the sums is serial.
        half = argparse.Namespace(**vars(args))
        half.jobs = max(1, args.jobs // 2)
        with concurrent.futures.ProcessPoolExecutor(2) as pool:
            sets = [pool.submit(one_set, half, blob, i, work, tools) for i in (1, 2)]
            (t1, rec1, len1), (t2, rec2, len2) = (f.result() for f in sets)
    records = min(rec1, rec2)
    res = report(t1[:records], t2[:records], records)
    print("%s, %s of %d block(s), %d calls per class per set, %d records per call%s; %.0f s" %
          (args.library, args.mode, args.blocks, args.traces, records,
           "" if len(set(len1 + len2)) == 1 else " (lengths %s)" % sorted(set(len1 + len2)),
           time.time() - started))
    for name, r in res.items():
        print("%-9s max |t| set 1 %7.1f, set 2 %7.1f; samples over %.1f in both: %d%s" %
              (name, r["max1"], r["max2"], THRESHOLD, r["both"],
               " (records %s)" % r["records"] if r["both"] else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
