"""The windows that the assessment attacks: they must hold the records that
follow the data, however many records that are the same in every call come
before and after them."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "assess"))
import traces  # noqa: E402


def make_calls(rng, calls, before, moving, after):
    """Calls of `before` fixed records, `moving` records whose addresses
    differ from call to call, and `after` fixed records."""
    fixed_a = rng.integers(0, 1 << 40, size=before, dtype=np.uint64)
    fixed_b = rng.integers(0, 1 << 40, size=after, dtype=np.uint64)
    out = []
    for _ in range(calls):
        data = rng.integers(0, 1 << 40, size=moving, dtype=np.uint64)
        out.append(np.concatenate([fixed_a, data, fixed_b]))
    return out


def test_windows_skip_records_that_never_change():
    rng = np.random.default_rng(1)
    calls = make_calls(rng, 20, before=900, moving=100, after=900)
    first, last, length, cut = traces.ends(calls, 0.15)
    assert length == 1900 and not cut
    # 15 of the 100 moving records at each end, none of the fixed ones.
    assert first.shape == (20, 15) and last.shape == (20, 15)
    for i, c in enumerate(calls):
        assert (first[i] == c[900:915]).all()
        assert (last[i] == c[985:1000]).all()


def test_calls_of_different_lengths_are_cut_at_each_end():
    rng = np.random.default_rng(2)
    calls = [rng.integers(0, 1 << 40, size=n, dtype=np.uint64) for n in (100, 120, 110)]
    first, last, length, cut = traces.ends(calls, 0.1)
    assert length == 100 and cut
    for i, c in enumerate(calls):
        assert (first[i] == c[:10]).all()
        assert (last[i] == c[len(c) - 10 :]).all()


def test_calls_that_never_differ_keep_their_ends():
    c = np.arange(50, dtype=np.uint64)
    first, last, _, _ = traces.ends([c, c.copy()], 0.2)
    assert (first[0] == c[:10]).all() and (last[0] == c[40:]).all()
