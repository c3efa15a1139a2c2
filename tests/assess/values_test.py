"""Value traces as the assessment reads them: qvtrace's file format, the
records whose values (not addresses) follow the data, and the pooled
attack, which must find a key byte whose encoded nibble sits in a lane
that changes from trace to trace, where per-column MI cannot."""
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "assess"))
import aes  # noqa: E402
import attacks  # noqa: E402
import traces  # noqa: E402


def record(offset, size, kind, stack=False):
    return offset | size << 40 | kind << 48 | int(stack) << 50


def write_trace(path, calls, mode=1):
    """calls: lists of (record, value bytes)."""
    with open(path, "wb") as f:
        f.write(struct.pack("<7Q", traces.VALUE_MAGIC, mode, 0x1000, 0x1000, 0x9000, 0, 1 << 20))
        for recs in calls:
            vals = b"".join(v for _, v in recs)
            f.write(struct.pack("<II", len(recs), len(vals)))
            f.write(struct.pack("<%dQ" % len(recs), *(r for r, _ in recs)))
            f.write(vals)


def test_value_trace_round_trip_and_values_cut_at_64_bytes(tmp_path):
    wide = bytes(range(64))  # a 200-byte access keeps its first 64 bytes
    calls = [[(record(0x10, 4, 1), b"\x01\x02\x03\x04"), (record(0x20, 200, 2, True), wide)],
             [(record(0x10, 4, 1), b"\x05\x06\x07\x08"), (record(0x20, 200, 2, True), wide)]]
    path = str(tmp_path / "t.trace")
    write_trace(path, calls)
    got = traces.read_value_trace(path, "mem")
    assert len(got) == 2
    assert list(got[1].lengths) == [4, 64]
    m = got[1].matrix(np.array([0, 1]), np.array([4, 64]))
    assert m[:4].tobytes() == b"\x05\x06\x07\x08" and m[4:].tobytes() == wide
    try:
        traces.read_value_trace(path, "reg")
    except SystemExit as e:
        assert "not a qvtrace reg trace" in str(e)
    else:
        raise AssertionError("a memory trace was read as a register trace")


def test_a_record_whose_value_alone_changes_is_in_the_window():
    rng = np.random.default_rng(3)
    calls = []
    for _ in range(10):
        # Same address every call; only the second record's value varies.
        recs = np.array([record(0x10, 1, 1), record(0x20, 1, 2), record(0x30, 1, 1)], np.uint64)
        vals = np.array([7, rng.integers(0, 256), 9], np.uint8)
        calls.append(traces.ValueCall(recs, vals))
    assert traces.ends_positions([c.recs for c in calls], 1.0)[0].shape[1] == 3  # none vary
    first, _, _, _ = traces.ends_positions(traces.value_keys(calls), 1.0)
    assert (first == 1).all()


def lane_hidden_traces(n, key_byte, rng):
    """n traces of one known byte whose S-box output's high nibble, through
    a fixed encoding, sits in one of 16 bytes of a vector, the lane drawn
    at random per trace; the other 15 bytes are random decoys."""
    enc = rng.permutation(16).astype(np.uint8)
    known = rng.integers(0, 256, n)
    real = enc[aes.SBOX[known ^ key_byte] >> 4]
    vec = rng.integers(0, 256, (n, 16)).astype(np.uint8)
    lane = rng.integers(0, 16, n)
    vec[np.arange(n), lane] = (vec[np.arange(n), lane] & 0x0F) | (real << 4)
    return known, vec


def rank(scores, right):
    return int((scores >= scores[right]).sum())


def test_pooled_mi_finds_the_key_byte_in_a_moving_lane_and_per_column_mi_does_not():
    tables = attacks.Tables()
    n, key_byte = 300, 0x3C
    for seed in range(4):
        rng = np.random.default_rng(seed)
        known, vec = lane_hidden_traces(n, key_byte, rng)
        hist = np.zeros((n, 2, 16), np.uint8)
        for half, nib in enumerate((vec & 0xF, vec >> 4)):
            for a in range(16):
                hist[:, half, a] = (nib == a).sum(axis=1)
        sums = []
        for pairing in (known, known[rng.permutation(n)]):
            h = np.zeros((256, 2 * 16), np.float32)
            attacks.sums_of(hist.reshape(n, 32), pairing, h)
            sums.append(attacks.pooled_mutual_information(h.reshape(256, 2, 16),
                                                          tables.nibble_of[0]).max(axis=0))
        per_column = attacks.mutual_information(vec >> 4, known, tables.reindex[0], n).max(axis=0)
        assert rank(sums[0], key_byte) == 1, seed
        # Each column holds the real nibble in 1 trace of 16: not enough.
        assert rank(per_column, key_byte) > 1, seed
        # Against a shuffled pairing the pooled attack is at chance.
        assert rank(sums[1], key_byte) > 1, seed
