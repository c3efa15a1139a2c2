"""Taking traces: the driver's calls under valgrind, through the lackey-based
tracer (addresses) or the project's own tool qvtrace (addresses and values of
loads and stores, or register writes), in parallel pieces, and turning the
records into per-block sample matrices."""

import os
import struct
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

MAGIC = 0x31656361727476
VALUE_MAGIC = 0x32656361727476
KIND_LOAD, KIND_STORE, KIND_MODIFY = 1, 2, 3
MAX_VALUE = 64  # value bytes qvtrace keeps per record
VALUE_MODES = {"mem": 1, "reg": 2}


class ValueCall:
    """One call of a qvtrace trace: its records (as the lackey tracer's, the
    kind 3 meaning a register write), the value bytes of all records and
    where each record's bytes start."""

    def __init__(self, recs, vals):
        self.recs = recs
        self.vals = vals
        lengths = np.minimum((recs >> np.uint64(40)) & np.uint64(0xFF), MAX_VALUE).astype(np.int64)
        self.lengths = lengths
        self.starts = np.concatenate([[0], np.cumsum(lengths)[:-1]]).astype(np.int64)
        if lengths.sum() != len(vals):
            raise SystemExit("error: a trace call has %d value bytes for records of %d" %
                             (len(vals), int(lengths.sum())))

    def head(self, n):
        """The call cut to its first `n` records, in arrays of its own (not
        views into the trace file's bytes)."""
        n = min(n, len(self.recs))
        end = int(self.starts[n - 1] + self.lengths[n - 1]) if n else 0
        return ValueCall(self.recs[:n].copy(), self.vals[:end].copy())

    def matrix(self, positions, widths):
        """The value bytes of the records at `positions`, each padded with
        zeros (or cut) to its entry of `widths`, side by side in one row."""
        out = np.zeros(int(widths.sum()), dtype=np.uint8)
        at = np.concatenate([[0], np.cumsum(widths)[:-1]])
        lens = np.minimum(self.lengths[positions], widths)
        for k in range(int(widths.max()) if len(widths) else 0):
            sel = lens > k
            out[at[sel] + k] = self.vals[self.starts[positions[sel]] + k]
        return out

    def padded(self, n=None):
        """The value bytes of the first `n` records (all by default) as an
        (n x 64) array, zeros after each record's bytes."""
        n = len(self.recs) if n is None else n
        pad = np.zeros((n, MAX_VALUE), dtype=np.uint8)
        lengths, starts = self.lengths[:n], self.starts[:n]
        for k in range(int(lengths.max()) if n else 0):
            sel = lengths > k
            pad[sel, k] = self.vals[starts[sel] + k]
        return pad

    def digests(self):
        """A 64-bit digest of each record's value bytes, so that a record
        whose value changes from call to call counts as varying even when
        its address does not."""
        return (self.padded().astype(np.uint64) * _WEIGHTS[None, :]).sum(axis=1, dtype=np.uint64)


_WEIGHTS = np.random.default_rng(0x71767472).integers(1, 1 << 63, MAX_VALUE, dtype=np.uint64) | np.uint64(1)


class Segments:
    """The file-backed loaded segments of an ELF shared object: what an
    attacker reads the values of constant-table loads from."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = np.frombuffer(f.read(), dtype=np.uint8)
        raw = self.data.tobytes()
        if raw[:4] != b"\x7fELF" or raw[4] != 2:
            raise SystemExit("error: %s is not a 64-bit ELF library" % path)
        phoff, = struct.unpack_from("<Q", raw, 0x20)
        phentsize, phnum = struct.unpack_from("<HH", raw, 0x36)
        self.segs = []
        for i in range(phnum):
            p_type, _, p_offset, p_vaddr, _, p_filesz, _, _ = struct.unpack_from(
                "<IIQQQQQQ", raw, phoff + i * phentsize)
            if p_type == 1:  # PT_LOAD
                self.segs.append((p_vaddr, p_filesz, p_offset))

    def values(self, offsets, sizes):
        """The first four bytes (little-endian) loaded at each library offset,
        0 where the bytes are not in the file."""
        value = np.zeros(offsets.shape, dtype=np.uint32)
        for vaddr, filesz, foff in self.segs:
            inside = (offsets >= vaddr) & (offsets + np.minimum(sizes, 4) <= vaddr + filesz)
            if not inside.any():
                continue
            fo = (offsets[inside] - vaddr + foff).astype(np.int64)
            sz = sizes[inside]
            v = np.zeros(fo.shape, dtype=np.uint32)
            for i in range(4):
                b = self.data[np.minimum(fo + i, len(self.data) - 1)].astype(np.uint32)
                v |= np.where(sz > i, b, 0) << (8 * i)
            value[inside] = v
        return value


def read_trace(path):
    """The calls of a trace file: a list of uint64 record arrays."""
    with open(path, "rb") as f:
        raw = f.read()
    header = np.frombuffer(raw, dtype=np.uint64, count=6)
    if int(header[0]) != MAGIC:
        raise SystemExit("error: %s is not a trace file" % path)
    calls, pos = [], 48
    while pos < len(raw):
        n, = struct.unpack_from("<I", raw, pos)
        pos += 4
        calls.append(np.frombuffer(raw, dtype=np.uint64, count=n, offset=pos))
        pos += 8 * n
    return calls


_paths_said = set()
_paths_lock = threading.Lock()


def say_path(stderr):
    """Prints the driver's line naming the bulk path it exercised, once per
    distinct line in each process of the assessment: valgrind's CPU has no
    AVX-512, so it is AVX2 at most."""
    for line in stderr.splitlines():
        if not line.startswith("driver: bulk path"):
            continue
        with _paths_lock:
            if line in _paths_said:
                continue
            _paths_said.add(line)
        print(line, flush=True)


def read_value_trace(path, mode, records=None):
    """The calls of a qvtrace trace file, as ValueCall objects, each cut to
    its first `records` records when that is given."""
    with open(path, "rb") as f:
        raw = f.read()
    header = np.frombuffer(raw, dtype=np.uint64, count=7)
    if int(header[0]) != VALUE_MAGIC or int(header[1]) != VALUE_MODES[mode]:
        raise SystemExit("error: %s is not a qvtrace %s trace file" % (path, mode))
    calls, pos = [], 56
    while pos < len(raw):
        n, m = struct.unpack_from("<II", raw, pos)
        pos += 8
        recs = np.frombuffer(raw, dtype=np.uint64, count=n, offset=pos)
        pos += 8 * n
        call = ValueCall(recs, np.frombuffer(raw, dtype=np.uint8, count=m, offset=pos))
        calls.append(call.head(records) if records else call)
        pos += m
    return calls


def run_traced(tools, library, direction, blob, inputs, blocks, workdir, tag, jobs, mode=None,
               records=None):
    """Runs the calls of `inputs` (bytes, a whole number of calls of `blocks`
    blocks) under valgrind in up to `jobs` pieces; returns the outputs and
    the list of record arrays, one per call. With `mode` ("mem" or "reg")
    the calls run under qvtrace (tools["valtrace"] the directory holding it,
    set as VALGRIND_LIB) and come back as ValueCall objects, cut to their
    first `records` records when that is given."""
    call_bytes = 16 * blocks
    calls = len(inputs) // call_bytes
    pieces = max(1, min(jobs, calls // 8 or 1))
    bounds = [calls * i // pieces for i in range(pieces + 1)]

    def piece(i):
        base = os.path.join(workdir, "%s.%d" % (tag, i))
        with open(base + ".in", "wb") as f:
            f.write(inputs[bounds[i] * call_bytes : bounds[i + 1] * call_bytes])
        driver = [tools["driver"], library, direction, blob, base + ".in", base + ".out", str(blocks)]
        if mode:
            # The driver waits for one byte before its first call: the
            # tool has its spans by then.
            cmd = [tools["valgrind"], "--tool=qvtrace", "--mode=" + mode,
                   "--out=" + base + ".trace"] + driver
            env = dict(os.environ, VALGRIND_LIB=tools["valtrace"])
            r = subprocess.run(cmd, input="g", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True, env=env)
        else:
            cmd = [tools["tracer"], base + ".trace", tools["valgrind"]] + driver
            r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            raise SystemExit("error: tracing %s failed: %s" % (library, r.stderr.strip()[-2000:]))
        say_path(r.stderr)
        with open(base + ".out", "rb") as f:
            out = f.read()
        recs = (read_value_trace(base + ".trace", mode, records) if mode else
                read_trace(base + ".trace"))
        for ext in (".in", ".out", ".trace"):
            os.remove(base + ext)
        if len(recs) != bounds[i + 1] - bounds[i]:
            raise SystemExit("error: %d calls traced of %d" % (len(recs), bounds[i + 1] - bounds[i]))
        return out, recs

    with ThreadPoolExecutor(max_workers=pieces) as pool:
        results = list(pool.map(piece, range(pieces)))
    return b"".join(r[0] for r in results), [c for r in results for c in r[1]]


def ends(calls, fraction):
    """The first and the last `fraction` of every call's records that follow
    the data, as two (calls x records) arrays: the rounds next to the call's
    input and output. A record follows the data when its position in the
    call holds another access (address, size or kind) in some call; records
    that are the same in every call (blob unmasking, copies, a hardened
    build's shuffling) can carry no sample, and counting them would push the
    rounds out of the windows. When the calls differ in length, positions
    cannot be matched, and the windows are the first and last records of
    each call, each aligned on its own end. Also returns the shortest
    call's length and whether the lengths differed."""
    first, last, n, cut = ends_positions(calls, fraction)
    return (np.stack([c[p] for c, p in zip(calls, first)]),
            np.stack([c[p] for c, p in zip(calls, last)]), n, cut)


def ends_positions(calls, fraction):
    """The record positions of ends' two windows, as two (calls x records)
    arrays, with the shortest call's length and whether the lengths
    differed."""
    n = min(len(c) for c in calls)
    cut = any(len(c) != n for c in calls)
    if cut:
        w = min(n, max(1, int(np.ceil(fraction * n))))
        return (np.stack([np.arange(w) for c in calls]),
                np.stack([np.arange(len(c) - w, len(c)) for c in calls]), n, cut)
    ref = calls[0]
    varying = np.zeros(n, dtype=bool)
    for c in calls[1:]:
        varying |= c != ref
    idx = np.flatnonzero(varying)
    if idx.size == 0:
        idx = np.arange(n)
    w = min(idx.size, max(1, int(np.ceil(fraction * idx.size))))
    first, last = idx[:w], idx[idx.size - w :]
    return (np.broadcast_to(first, (len(calls), w)), np.broadcast_to(last, (len(calls), w)), n,
            cut)


def value_keys(vcalls):
    """Each call's records with the low 40 bits mixed with the digest of the
    record's value: what ends_positions and attribute_lanes compare when
    values count as much as addresses."""
    low = np.uint64((1 << 40) - 1)
    return [(c.recs & ~low) | ((c.recs ^ c.digests()) & low) for c in vcalls]


def equal_lengths(calls):
    """Truncates every call's records to the shortest call's; returns a
    (calls x records) array and whether any call had to be cut."""
    n = min(len(c) for c in calls)
    cut = any(len(c) != n for c in calls)
    return np.stack([c[:n] for c in calls]), cut


def attribute_lanes(calibration, blocks, variants):
    """Lane attribution from chosen-plaintext calibration calls: call 0 is a
    base group of blocks, then for each lane `variants` calls with only that
    lane's block changed. A record position belongs to lane b when its address
    changes with lane b's block and with no other lane's; positions that
    change with several lanes (blocks placed differently from call to call)
    are shared by every lane; positions that never change carry nothing about
    the blocks and are dropped. Returns (per-lane positions, shared, note)."""
    recs, cut = equal_lengths(calibration)
    addr = recs & np.uint64((1 << 40) - 1)
    base = addr[0]
    owners = np.zeros((blocks, addr.shape[1]), dtype=bool)
    for lane in range(blocks):
        rows = addr[1 + lane * variants : 1 + (lane + 1) * variants]
        owners[lane] = (rows != base).any(axis=0)
    count = owners.sum(axis=0)
    shared = np.nonzero(count > 1)[0]
    lanes = [np.nonzero(owners[b] & (count == 1))[0] for b in range(blocks)]
    counts = sorted(set(len(l) for l in lanes))
    per_lane = counts[0]
    lanes = [l[:per_lane] for l in lanes]
    note = "%d records per lane, %d shared" % (per_lane, len(shared))
    if len(counts) > 1:
        note += ", lanes uneven (%d to %d records)" % (counts[0], counts[-1])
    if cut:
        note += ", call lengths vary"
    return lanes, shared, note


def lane_records(calls, blocks, lanes, shared, fraction):
    """The first and last `fraction` of each block's records, as two arrays
    with one row per block: lane b of call i is row blocks * i + b."""
    recs, cut = equal_lengths(calls)
    out = []
    for pos in lane_positions(blocks, lanes, shared, fraction):
        rows = np.empty((recs.shape[0] * blocks, pos.shape[1]), dtype=np.uint64)
        for b in range(blocks):
            rows[b::blocks] = recs[:, pos[b]]
        out.append(rows)
    return out, cut


def lane_positions(blocks, lanes, shared, fraction):
    """The record positions of lane_records' two windows, as two (blocks x
    records) arrays: row b holds lane b's positions."""
    idx = [np.sort(np.concatenate([lanes[b], shared])) for b in range(blocks)]
    n = len(idx[0])
    w = min(n, max(1, int(np.ceil(fraction * n))))
    return [np.stack([i[part] for i in idx]) for part in (slice(0, w), slice(n - w, n))]


def value_samples(vcalls, positions, blocks, from_end=False, cap=16384, pooled_width=8,
                  max_pooled=24):
    """Samples from the values of the records at `positions` ((calls x
    records) for one block per call, or (blocks x records), row b for lane
    b of every call): one row per block, as traces.samples gives them (bits,
    their nibble groups, the nibble columns), taken from the known bytes'
    end until `cap` bits, plus for the first `max_pooled` records of at
    least `pooled_width` bytes the histograms of the low and of the high
    nibbles of each of their 16-byte spans, a (traces x groups x 16) count
    array. A histogram does not care which byte of a
    vector holds a block's nibble: it is the same whichever lane a build
    put the block in."""
    rows, w = _value_rows(vcalls, positions, blocks, from_end, cap)
    at = np.concatenate([[0], np.cumsum(w)])
    pooled = [j for j in range(len(w)) if w[j] >= pooled_width][:max_pooled]
    spans = [(at[j] + k, at[j] + min(k + POOLED_SPAN, w[j]))
             for j in pooled for k in range(0, int(w[j]), POOLED_SPAN)]
    hists = np.zeros((rows.shape[0], 2 * len(spans), 16), dtype=np.uint8)
    for g, (lo, hi) in enumerate(spans):
        for half, nib in enumerate((rows[:, lo:hi] & 0xF, rows[:, lo:hi] >> 4)):
            hists[:, 2 * g + half] = nibble_histograms(nib)
    # Drop the histograms that never change: they cannot depend on the data.
    if hists.shape[1]:
        hists = hists[:, (hists != hists[0:1]).any(axis=(0, 2))]
    x, groups, nibs = bit_samples(rows)
    return x, groups, nibs, hists


def byte_lanes(calibration, blocks, variants, records):
    """Lane attribution of the value bytes of `records` (positions that
    change with several lanes, such as vectors holding several blocks),
    from the calibration calls as attribute_lanes takes them: byte k of a
    record belongs to lane b when it changes with lane b's block and no
    other lane's. Only records where every lane owns the same number of
    bytes are kept, so that lane b's i-th byte of a record plays the same
    part as every other lane's. Returns (positions, offsets): offsets[j] is
    a (blocks x bytes) array, row b lane b's bytes of record positions[j]."""
    records = np.asarray(records, dtype=np.int64)
    if records.size == 0:
        return records, []
    mats = np.stack([c.padded()[records] for c in calibration])  # [call, record, byte]
    owners = np.stack([(mats[1 + b * variants : 1 + (b + 1) * variants] != mats[0][None]).any(axis=0)
                       for b in range(blocks)])  # [lane, record, byte]
    owners &= owners.sum(axis=0) == 1
    counts = owners.sum(axis=2)  # [lane, record]
    keep = np.flatnonzero((counts == counts[0:1]).all(axis=0) & (counts[0] > 0))
    offsets = [np.stack([np.flatnonzero(owners[b, j]) for b in range(blocks)]) for j in keep]
    return records[keep], offsets


def byte_lane_rows(vcalls, positions, offsets, blocks, from_end=False, cap=16384):
    """The bytes byte_lanes gives each lane, one row per block (lane b of
    call i is row blocks * i + b), from the known end until cap / 8 bytes."""
    order = list(range(len(positions)))[::-1] if from_end else list(range(len(positions)))
    take, total = [], 0
    for j in order:
        if total >= cap // 8:
            break
        take.append(j)
        total += offsets[j].shape[1]
    rows = np.zeros((len(vcalls) * blocks, total), dtype=np.uint8)
    for i, c in enumerate(vcalls):
        at = 0
        for j in take:
            p, off = positions[j], offsets[j]
            v = np.zeros(MAX_VALUE, dtype=np.uint8)
            got = c.vals[c.starts[p] : c.starts[p] + c.lengths[p]]
            v[: len(got)] = got
            rows[i * blocks : (i + 1) * blocks, at : at + off.shape[1]] = v[off]
            at += off.shape[1]
    return rows


# Histograms are taken over each 16-byte half of a wider vector: a build that
# spreads one state byte over 16 lanes fills a 128-bit half with them, and
# pooling two halves would mix two key bytes' nibbles.
POOLED_SPAN = 16


def nibble_histograms(nib):
    """Per row of a (rows x bytes) array of nibbles, how many equal 0..15."""
    h = np.zeros((nib.shape[0], 16), dtype=np.int64)
    np.add.at(h, (np.broadcast_to(np.arange(nib.shape[0])[:, None], nib.shape), nib), 1)
    return h


def value_rows(vcalls, positions, blocks, from_end=False, cap=16384):
    """The value bytes value_samples takes its bits from, one row per
    block."""
    return _value_rows(vcalls, positions, blocks, from_end, cap)[0]


def _value_rows(vcalls, positions, blocks, from_end, cap):
    calls = len(vcalls)
    if blocks == 1:
        pos_of = lambda i, b: positions[i]  # noqa: E731
    else:
        pos_of = lambda i, b: positions[b]  # noqa: E731
    cols = positions.shape[1]
    widths = np.zeros(cols, dtype=np.int64)
    for i, c in enumerate(vcalls):
        for b in range(blocks if blocks > 1 else 1):
            widths = np.maximum(widths, c.lengths[pos_of(i, b)])
    order = np.arange(cols - 1, -1, -1) if from_end else np.arange(cols)
    # Columns from the known end until the cap: 8 bits per value byte.
    budget = np.cumsum(8 * widths[order])
    take = order[: max(1, int(np.searchsorted(budget, cap, side="right")))]
    take = take[widths[take] > 0]
    w = widths[take]
    rows = np.empty((calls * blocks, int(w.sum())), dtype=np.uint8)
    for i, c in enumerate(vcalls):
        for b in range(blocks):
            rows[i * blocks + b] = c.matrix(pos_of(i, b)[take], w)
    return rows, w


def shared_histograms(vcalls, shared, blocks, from_end=False, max_pooled=24):
    """The nibble histograms (low nibbles, then high) of the records at
    positions `shared` nearest the known end, up to `max_pooled` of them,
    as a (calls * blocks x groups x 16) array: every lane of a call gets its
    call's histograms, for records that hold several lanes' blocks
    (vectors): mi-pooled does not need to know which bytes are whose."""
    pooled = np.asarray(shared[::-1][:max_pooled] if from_end else shared[:max_pooled], np.int64)
    spans = [(p, k) for p in pooled for k in range(0, int(vcalls[0].lengths[p]), POOLED_SPAN)]
    hists = np.zeros((len(vcalls) * blocks, 2 * len(spans), 16), dtype=np.uint8)
    for i, c in enumerate(vcalls):
        for g, (p, k) in enumerate(spans):
            v = c.vals[c.starts[p] + k : c.starts[p] + min(k + POOLED_SPAN, c.lengths[p])]
            hists[i * blocks : (i + 1) * blocks, 2 * g] = np.bincount(v & 0xF, minlength=16)
            hists[i * blocks : (i + 1) * blocks, 2 * g + 1] = np.bincount(v >> 4, minlength=16)
    if hists.shape[1]:
        hists = hists[:, (hists != hists[0:1]).any(axis=(0, 2))]
    return hists


def bit_samples(rows):
    """The varying bits of a (traces x bytes) uint8 matrix as a 0/1 matrix
    without repeated columns, each bit's nibble group, and the nibble
    columns."""
    diff = rows ^ rows[0:1]
    vary = np.bitwise_or.reduce(diff, axis=0)
    cols, groups, nibs = [], [], []
    for j in np.flatnonzero(vary):
        for nib in range(2):
            if not (int(vary[j]) >> (4 * nib)) & 0xF:
                continue
            g = len(nibs)
            nibs.append((rows[:, j] >> (4 * nib)) & 0xF)
            for bit in range(4 * nib, 4 * nib + 4):
                if (int(vary[j]) >> bit) & 1:
                    cols.append((diff[:, j] >> bit) & 1)
                    groups.append(g)
    t = rows.shape[0]
    if not cols:
        return np.zeros((t, 0), np.uint8), np.zeros(0, np.int64), np.zeros((t, 0), np.uint8)
    x = np.stack(cols, axis=1).astype(np.uint8)
    packed = np.packbits(x, axis=0).T.copy()
    _, keep = np.unique(packed.view(np.dtype((np.void, packed.shape[1]))).ravel(),
                        return_index=True)
    keep.sort()
    return x[:, keep], np.asarray(groups)[keep], np.stack(nibs, axis=1).astype(np.uint8)


def samples(rows, segments, from_end=False, cap=8192):
    """The sample bits of every trace, as a (traces x features) uint8 0/1
    matrix with constant and repeated columns removed, and for each
    feature the 4-bit sample group (record position, nibble) it came from,
    plus those nibble columns as a (traces x groups) uint8 matrix.
    Per record: address bits 0..15 (library offset, or depth in the stack),
    and for loads from the library's file, the bits of the first four bytes
    loaded. Records are taken from the known bytes' end of the window (the
    start, or the end with from_end) until `cap` bits are taken."""
    offs = (rows & np.uint64((1 << 40) - 1)).astype(np.int64)
    sizes = ((rows >> np.uint64(40)) & np.uint64(0xFF)).astype(np.int64)
    kinds = ((rows >> np.uint64(48)) & np.uint64(3)).astype(np.int64)
    stack = ((rows >> np.uint64(50)) & np.uint64(1)).astype(bool)
    addr_part = (offs & 0xFFFF).astype(np.uint32)
    loads = (kinds != KIND_STORE) & ~stack
    vals = np.where(loads, segments.values(np.where(stack, 0, offs), sizes), 0).astype(np.uint32)
    cols, groups, nibs = [], [], []
    parts = [(addr_part, 16), (vals, 32)]
    diffs = [p ^ p[0:1] for p, _ in parts]
    vary = [np.bitwise_or.reduce(d, axis=0) for d in diffs]
    positions = range(rows.shape[1] - 1, -1, -1) if from_end else range(rows.shape[1])
    for pos in positions:
        if len(cols) >= cap:
            break
        for (part, width), diff, varying in zip(parts, diffs, vary):
            if not varying[pos]:
                continue
            for nib in range(width // 4):
                if not (int(varying[pos]) >> (4 * nib)) & 0xF:
                    continue
                g = len(nibs)
                nibs.append(((part[:, pos] >> (4 * nib)) & 0xF).astype(np.uint8))
                for bit in range(4 * nib, 4 * nib + 4):
                    if (int(varying[pos]) >> bit) & 1:
                        cols.append(((diff[:, pos] >> bit) & 1).astype(np.uint8))
                        groups.append(g)
    if not cols:
        t = rows.shape[0]
        return np.zeros((t, 0), np.uint8), np.zeros(0, np.int64), np.zeros((t, 0), np.uint8)
    x = np.stack(cols, axis=1)
    packed = np.packbits(x, axis=0).T.copy()
    _, keep = np.unique(packed.view(np.dtype((np.void, packed.shape[1]))).ravel(),
                        return_index=True)
    keep.sort()
    return x[:, keep], np.asarray(groups)[keep], np.stack(nibs, axis=1)


def add_value_trace_arguments(ap):
    """Adds the options that the value-trace scripts (lanefirst.py, tvla.py)
    share to the argparse parser `ap`: the library and its key-encoding
    file, the tools that make a blob and run the calls, and how to trace."""
    ap.add_argument("--library", required=True)
    ap.add_argument("--encodings", required=True)
    ap.add_argument("--keyblob", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--valtrace", required=True, help="the directory holding qvtrace")
    ap.add_argument("--valgrind", default="valgrind")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4, help="valgrind processes at a time")
    ap.add_argument("--workdir", default=None, help="where the traces go while they are read")


def check_value_trace_arguments(args):
    """Stops with a one-line error when a file the options name is missing."""
    for p in (args.library, args.encodings, args.keyblob, args.driver):
        if not os.path.exists(p):
            raise SystemExit("error: %s does not exist" % p)


def make_encrypt_blob(keyblob, encodings, key, path):
    """Writes to `path` the encrypting blob of the AES key `key` (bytes),
    made by the build's key-blob tool `keyblob` with `encodings`; the key
    goes to it on standard input, never on a command line."""
    r = subprocess.run([keyblob, "--encodings", encodings, "--direction", "encrypt",
                        "--key-file", "-", "--out", path], input=key.hex() + "\n",
                       text=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise SystemExit("error: %s could not make a key blob: %s" % (keyblob, r.stderr.strip()))
