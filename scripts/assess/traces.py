"""Taking traces: the driver's calls under valgrind through the tracer, in
parallel pieces, and turning the records into per-block sample matrices."""

import os
import struct
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

MAGIC = 0x31656361727476
KIND_LOAD, KIND_STORE, KIND_MODIFY = 1, 2, 3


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


def run_traced(tools, library, direction, blob, inputs, blocks, workdir, tag, jobs):
    """Runs the calls of `inputs` (bytes, a whole number of calls of `blocks`
    blocks) under valgrind in up to `jobs` pieces; returns the outputs and
    the list of record arrays, one per call."""
    call_bytes = 16 * blocks
    calls = len(inputs) // call_bytes
    pieces = max(1, min(jobs, calls // 8 or 1))
    bounds = [calls * i // pieces for i in range(pieces + 1)]

    def piece(i):
        base = os.path.join(workdir, "%s.%d" % (tag, i))
        with open(base + ".in", "wb") as f:
            f.write(inputs[bounds[i] * call_bytes : bounds[i + 1] * call_bytes])
        cmd = [tools["tracer"], base + ".trace", tools["valgrind"], tools["driver"], library,
               direction, blob, base + ".in", base + ".out", str(blocks)]
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            raise SystemExit("error: tracing %s failed: %s" % (library, r.stderr.strip()[-2000:]))
        say_path(r.stderr)
        with open(base + ".out", "rb") as f:
            out = f.read()
        recs = read_trace(base + ".trace")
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
    n = min(len(c) for c in calls)
    cut = any(len(c) != n for c in calls)
    if cut:
        w = min(n, max(1, int(np.ceil(fraction * n))))
        return (np.stack([c[:w] for c in calls]), np.stack([c[len(c) - w :] for c in calls]), n,
                cut)
    ref = calls[0]
    varying = np.zeros(n, dtype=bool)
    for c in calls[1:]:
        varying |= c != ref
    idx = np.flatnonzero(varying)
    if idx.size == 0:
        idx = np.arange(n)
    w = min(idx.size, max(1, int(np.ceil(fraction * idx.size))))
    first, last = idx[:w], idx[idx.size - w :]
    return np.stack([c[first] for c in calls]), np.stack([c[last] for c in calls]), n, cut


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
    idx = [np.sort(np.concatenate([lanes[b], shared])) for b in range(blocks)]
    n = len(idx[0])
    w = min(n, max(1, int(np.ceil(fraction * n))))
    out = []
    for part in (slice(0, w), slice(n - w, n)):
        rows = np.empty((recs.shape[0] * blocks, w), dtype=np.uint64)
        for b in range(blocks):
            rows[b::blocks] = recs[:, idx[b][part]]
        out.append(rows)
    return out, cut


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
