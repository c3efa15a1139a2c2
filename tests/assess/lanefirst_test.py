"""The lane-first attack on a small fixture of a pass that hides one block
among 16 lanes: the lane is read from the store that puts the plaintext in
its slot, and that lane's bytes give up the key where the same bytes read
at a fixed lane do not; a pass whose exchange stores the block masked shows
no lane."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "assess"))
import aes  # noqa: E402
import attacks  # noqa: E402
import lanefirst  # noqa: E402
import traces  # noqa: E402

BASE = 0x2800  # lane 0's slot, as a depth in the stack


def record(offset, size, kind, stack=True):
    return offset | size << 40 | kind << 48 | int(stack) << 50


def pass_traces(n, key, rng, masked=False):
    """n one-block calls of a 16-lane pass: the block read from lane 0, an
    exchange storing each lane's slot (the block in the chosen lane, decoys
    elsewhere; with `masked` the block under a fresh mask), per key byte a
    32-byte state vector holding the encoded S-box output in the lane's byte
    of each half and random bytes elsewhere, then a table load at an address
    that follows the data (the middle rounds). Returns the calls, plaintexts
    and lanes."""
    # A nibble encoding, as the tables' encodings are.
    high, low = rng.permutation(16), rng.permutation(16)
    enc = (high[np.arange(256) >> 4] << 4 | low[np.arange(256) & 15]).astype(np.uint8)
    nibble = rng.permutation(16)
    input_map = (nibble[np.arange(256) >> 4] << 4 | nibble[np.arange(256) & 15]).astype(np.uint8)
    plain = rng.integers(0, 256, (n, 16), dtype=np.uint8)
    lanes = rng.integers(0, 16, n)
    calls = []
    for p, lane in zip(plain, lanes):
        shown = p ^ rng.integers(0, 256, 16, dtype=np.uint8) if masked else p
        recs, vals = [record(BASE, 16, traces.KIND_LOAD)], [shown]
        for i in range(1, 16):
            recs.append(record(BASE - 16 * i, 16, traces.KIND_STORE))
            vals.append(shown if i == lane else rng.integers(0, 256, 16, dtype=np.uint8))
        v = rng.integers(0, 256, 32, dtype=np.uint8)
        v[lane] = v[lane + 16] = input_map[p[0]]
        recs.append(record(0x0F00, 32, traces.KIND_STORE))
        vals.append(v)
        for j in range(16):
            v = rng.integers(0, 256, 32, dtype=np.uint8)
            v[lane] = v[lane + 16] = enc[aes.SBOX[p[j] ^ key[j]]]
            recs.append(record(0x1000 + 32 * j, 32, traces.KIND_STORE))
            vals.append(v)
        recs.append(record(0x9000 + int(p[0]), 1, traces.KIND_LOAD, stack=False))
        vals.append(np.zeros(1, np.uint8))
        calls.append(traces.ValueCall(np.array(recs, np.uint64), np.concatenate(vals)))
    return calls, plain, lanes


def recovered(rows, plain, key):
    """Key bytes that MI on nibbles ranks first from these sample bytes."""
    x, groups, nibbles = traces.bit_samples(rows)
    res = attacks.attack_side(x, groups, nibbles, plain.astype(np.int64), key.astype(np.int64),
                              [len(rows)], attacks.Tables(), 0)
    return int((res["mi-nibble"][-1][1] == 1).sum())


def test_the_lane_is_read_from_the_store_that_holds_the_plaintext():
    rng = np.random.default_rng(11)
    calls, plain, lanes = pass_traces(64, rng.integers(0, 256, 16), rng)
    got = lanefirst.find_lanes(calls, [p.tobytes() for p in plain])
    assert (got == lanes).all()
    # The window ends at the first table load whose address follows the data.
    assert len(lanefirst.once_per_call(calls, [p.tobytes() for p in plain])) == 1 + 15 + 1 + 16


def test_the_lanes_bytes_give_up_the_key_where_a_fixed_lane_does_not():
    rng = np.random.default_rng(12)
    key = rng.integers(0, 256, 16).astype(np.uint8)
    calls, plain, lanes = pass_traces(300, key, rng)
    positions = lanefirst.once_per_call(calls, [p.tobytes() for p in plain])
    found = lanefirst.find_lanes(calls, [p.tobytes() for p in plain])
    assert recovered(lanefirst.lane_rows(calls, found, positions), plain, key) == 16
    fixed = np.zeros(len(calls), np.int64)
    assert recovered(lanefirst.lane_rows(calls, fixed, positions), plain, key) <= 2


def test_a_masked_exchange_shows_no_lane():
    rng = np.random.default_rng(13)
    calls, plain, _ = pass_traces(64, rng.integers(0, 256, 16), rng, masked=True)
    assert (lanefirst.find_lanes(calls, [p.tobytes() for p in plain]) == -1).all()


def test_without_addresses_the_lane_is_learnt_from_the_input_encoding():
    rng = np.random.default_rng(14)
    calls, plain, lanes = pass_traces(400, rng.integers(0, 256, 16), rng)
    blocks = [p.tobytes() for p in plain]
    got = lanefirst.learn_lanes(calls, blocks, lanefirst.once_per_call(calls, blocks))
    told = got >= 0  # classes of fewer than 8 calls are not told
    assert told.mean() > 0.9
    assert (got[told] == lanes[told]).all()
