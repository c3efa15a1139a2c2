"""The attacks, all computed from per-byte sums: for key byte j, A[v, f] is
the number of traces whose known byte j is v and whose sample bit f is set.
Every CPA target here is a parity of mask m over T(v ^ g), with T the S-box
(or its inverse) and g the guess: single bits, the bits of 2*T and 3*T
(multiplication by a constant is linear over GF(2)) and all 255 masks. For
all masks and guesses at once,

    sum_v A[v, f] (-1)^(m . T(v ^ g)) = sum_w (-1)^(m . w) A[T^-1(w) ^ g, f],

a Walsh-Hadamard transform over w of a reindexed copy of A.

Value traces add one attack that does not care where a block sits in a
vector: mi-pooled, the mutual information between a nibble of T(v ^ g) and
the histogram of the low (or high) nibbles of every byte of a recorded
vector. A build that hides the block among decoy lanes still puts the real
block's encoded nibble in some byte of the vector; the decoys' nibbles are
independent of the guess, so pooling them only dilutes the dependence."""

import numpy as np

import aes

ATTACKS = ("cpa-bit", "cpa-mask", "cpa-2S", "cpa-3S", "min-sum-rho2", "mi-nibble", "mi-pooled")
SIDES = ("SubBytes(p^k)", "InvSubBytes(c^k)")
FEATURES_PER_BYTE = 16  # sample bits per key byte that enter the attacks
MI_GROUPS = 6           # sample nibbles per key byte for MI


def linear_masks(f):
    """masks[b]: the mask m with bit b of f(y) = parity(m & y), f linear."""
    out = []
    for b in range(8):
        out.append(sum(((int(f(1 << i)) >> b) & 1) << i for i in range(8)))
    return out


def _times2(y):
    return int(aes.xtime(y))


BIT_MASKS = [1 << b for b in range(8)]
MASKS_2T = linear_masks(_times2)
MASKS_3T = linear_masks(lambda y: _times2(y) ^ y)
# The 24 targets every sample bit is tried against: bits of T, 2*T and 3*T.
LINEAR = BIT_MASKS + MASKS_2T + MASKS_3T


class Tables:
    def __init__(self):
        g = np.arange(256)[None, :]
        parity = np.array([bin(i).count("1") & 1 for i in range(256)])
        self.reindex = []
        self.linear_spectra = []
        self.nibble_of = []
        for box, box_inverse in ((aes.SBOX, aes.INV_SBOX), (aes.INV_SBOX, aes.SBOX)):
            # reindex[w, g] = T^-1(w) ^ g
            self.reindex.append((box_inverse.astype(np.int64)[:, None] ^ g))
            phi = 1.0 - 2.0 * parity[np.asarray(LINEAR)[:, None] & box[None, :]]
            self.linear_spectra.append(fwht(phi[:, :, None].astype(np.float32))[:, :, 0])
            # nibble_of[h][tau]: the Walsh-Hadamard spectrum of the set of
            # w whose nibble h (0 high, 1 low) of T(w) is tau. Joint counts
            # for every guess are XOR-convolutions with these sets.
            t = box.astype(np.int64)
            sets = [np.stack([(nib == tau).astype(np.float32) for tau in range(16)])[:, :, None]
                    for nib in (t >> 4, t & 0xF)]
            self.nibble_of.append([fwht(m)[:, :, 0] for m in sets])


def fwht(x):
    """The Walsh-Hadamard transform over axis 1 (of length 256) of x, in
    place when x is a float array of its own."""
    k, n, rest = x.shape[0], x.shape[1], x.shape[2:]
    x = np.ascontiguousarray(x)
    h = 1
    while h < n:
        y = x.reshape((k, n // (2 * h), 2, h) + rest)
        low = y[:, :, 0].copy()
        y[:, :, 0] += y[:, :, 1]
        low -= y[:, :, 1]
        y[:, :, 1] = low
        h *= 2
    return x


def sums_of(x, v, out):
    """out[v, f] += the number of rows with known byte v and bit f set."""
    if len(v) == 0:
        return
    order = np.argsort(v, kind="stable")
    present = np.nonzero(np.bincount(v, minlength=256))[0]
    starts = np.searchsorted(v[order], present)
    out[present] += np.add.reduceat(x[order], starts, axis=0, dtype=np.int32)


def eta2(a, cnt, n):
    """A key-free score of how much each sample bit depends on the known byte:
    the correlation ratio over its 16 high-nibble, 16 low-nibble and (with
    enough traces) 256 values, less what chance gives, best of the three."""
    sx = a.sum(axis=0)
    total = sx - sx * sx / n
    best = np.full(a.shape[1], -1.0)
    groupings = [a.reshape(16, 16, -1).sum(axis=1), a.reshape(16, 16, -1).sum(axis=0)]
    counts = [cnt.reshape(16, 16).sum(axis=1), cnt.reshape(16, 16).sum(axis=0)]
    if n > 1024:
        groupings.append(a)
        counts.append(cnt)
    for ga, gc in zip(groupings, counts):
        with np.errstate(divide="ignore", invalid="ignore"):
            between = (ga * ga / np.maximum(gc[:, None], 1)).sum(axis=0)
            e = np.where(total > 0, (between - sx * sx / n) / total, 0)
        e -= (len(gc) - 1) / max(n - 1, 1)
        best = np.maximum(best, e)
    return best


def mask_correlations(a, cnt, n, reindex):
    """rho[f, m, g] of sample bit f with parity(m & T(v ^ g)), m = 0..255
    (row 0 is meaningless)."""
    cols = np.concatenate([a, cnt[:, None]], axis=1).T.astype(np.float32)  # (k + 1, 256)
    c = fwht(cols[:, reindex]).astype(np.float64)  # [f, m, g], exact: sums of counts
    cx, cn = c[:-1], c[-1]
    sx = a.sum(axis=0).astype(np.float64)[:, None, None]
    sxt = (sx - cx) / 2
    st = (n - cn) / 2
    den = np.sqrt(np.maximum((n * sx - sx * sx) * (n * st - st * st)[None], 0))
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(den > 0, (n * sxt - sx * st[None]) / den, 0)


def mutual_information(nibbles, known, reindex, n):
    """(groups, 256): for each sample nibble and guess, the larger MI with the
    high or the low nibble of T(v ^ g)."""
    k = nibbles.shape[1]
    idx = (np.arange(k)[None, :] * 16 + nibbles.astype(np.int64)) * 256 + known[:, None]
    joint = np.bincount(idx.reshape(-1), minlength=k * 16 * 256).astype(np.float32)
    joint = joint.reshape(k, 16, 256)[:, :, reindex]  # [k, a, w, g]
    joint = joint.reshape(k, 16, 16, 16, 256)  # [k, a, w_high, w_low, g]
    best = np.zeros((k, 256))
    for c in (joint.sum(axis=3), joint.sum(axis=2)):  # [k, a, tau, g]
        pa = c.sum(axis=2, keepdims=True)
        pt = c.sum(axis=1, keepdims=True)
        with np.errstate(divide="ignore", invalid="ignore"):
            term = np.where(c > 0, c * np.log(c * n / (pa * pt)), 0)
        best = np.maximum(best, term.sum(axis=(1, 2)) / n)
    return best


def xlogx(c):
    """c * log(c), 0 where c is 0: c holds counts, so no count is in (0, 1)."""
    return c * np.log(np.maximum(c, 1))


def pooled_mutual_information(h, nibble_of):
    """(groups, 256): for each histogram group and guess, the larger MI
    between a nibble of T(v ^ g) (high or low) and the nibble values counted
    in the group's histograms. h[v, group, a] is the number of nibbles equal
    to a in the histograms of the traces whose known byte is v. The joint
    counts c[tau, g] = sum over w with nibble tau of T(w) of h[w ^ g] are
    XOR-convolutions, computed with the Walsh-Hadamard transform. Then MI =
    (sum c log c - sum_tau p log p - sum_a q log q + N log N) / N, and only
    the first two terms depend on the guess."""
    k = h.shape[1]
    flat = h.reshape(1, 256, k * 16).astype(np.float32)
    pa = flat[0].reshape(256, k, 16).sum(axis=0).astype(np.float64)  # [group, a]
    total = pa.sum(axis=1)  # [group]
    fixed = xlogx(total) - xlogx(pa).sum(axis=1)
    spectrum = fwht(flat.copy())
    best = np.zeros((k, 256))
    for m in nibble_of:
        c = fwht(m[:, :, None] * spectrum)  # [tau, g, group * 16 + a], times 256
        c = np.rint(c * np.float32(1 / 256)).reshape(16, 256, k, 16)
        joint = xlogx(c).sum(axis=(0, 3), dtype=np.float64)  # [g, group]
        pt = xlogx(c.sum(axis=3, dtype=np.float64)).sum(axis=0)  # [g, group]
        mi = (joint - pt + fixed[None, :]) / np.maximum(total, 1)[None, :]
        best = np.maximum(best, mi.T)
    return best


def linear_correlations(a, cnt, n, spectra):
    """rho[t, g, f] of sample bit f with target t of LINEAR for guess g:
    XOR-correlations through the Walsh-Hadamard transform."""
    cols = np.concatenate([a, cnt[:, None]], axis=1).astype(np.float32)[None]  # (1, 256, f + 1)
    c = fwht(fwht(cols) * spectra[:, :, None])
    c *= np.float32(1 / 256)  # [t, g, f]: sum of x times (-1)^target
    cn = c[:, :, -1:].astype(np.float64)
    sx = a.sum(axis=0).astype(np.float64)
    varx = n * sx - sx * sx
    st = (n - cn) / 2
    vart = n * st - st * st
    inv_x = np.where(varx > 0, 1 / np.sqrt(np.maximum(varx, 1e-30)), 0).astype(np.float32)
    inv_t = np.where(vart > 0, 0.5 / np.sqrt(np.maximum(vart, 1e-30)), 0).astype(np.float32)
    # n * sum(x t) - sum(x) sum(t) = (sum(x) cn - n cx) / 2 for 0/1 targets
    rho = c[:, :, :-1] * np.float32(-n)
    rho += cn.astype(np.float32) * sx.astype(np.float32)[None, None, :]
    rho *= inv_t
    rho *= inv_x[None, None, :]
    return rho


def strongest(a, cnt, n, spectra, rho=None):
    """Per sample bit, the largest |rho| over all guesses and LINEAR targets:
    how strongly it follows some guess (which guess does not matter)."""
    if rho is None:
        rho = linear_correlations(a, cnt, n, spectra)
    return np.abs(rho).max(axis=(0, 1))


def preselect(x, known, limit, tables, side, traces=2000):
    """At most `limit` sample bits, taken without the key: for every key
    byte, those that follow some guess most strongly and those that depend
    most on the known byte (eta2), on the first `traces` traces."""
    if x.shape[1] <= limit:
        return np.arange(x.shape[1])
    n = min(traces, x.shape[0])
    per_byte = max(1, limit // 32)
    picked = set()
    for j in range(16):
        cnt = np.bincount(known[:n, j], minlength=256).astype(np.float32)
        a = np.zeros((256, x.shape[1]), np.float32)
        sums_of(x[:n], known[:n, j], a)
        dep = eta2(a, cnt, n)
        picked.update(int(i) for i in np.argsort(-dep, kind="stable")[:per_byte])
        # Trying every bit against every guess costs more: the most dependent
        # quarter of the bits, or at least 4 * limit of them.
        pool = np.argsort(-dep, kind="stable")[: max(4 * limit, x.shape[1] // 4)]
        lin = strongest(a[:, pool], cnt, n, tables.linear_spectra[side])
        picked.update(int(pool[i]) for i in np.argsort(-lin, kind="stable")[:per_byte])
    return np.asarray(sorted(picked))


def rank_of(scores, right):
    """Ranks (1 = strictly first) of the right guesses in (16, 256) scores."""
    r = scores[np.arange(16), right]
    others = scores.copy()
    others[np.arange(16), right] = -np.inf
    return 1 + (others >= r[:, None]).sum(axis=1)


def attack_side(x, nib_groups, nibbles, known, right, checkpoints, tables, s, hists=None):
    """Every attack on side s (0: SubBytes(p ^ k), 1: InvSubBytes(c ^ k)) at
    each checkpoint (a prefix of the traces). known is the (traces x 16)
    known bytes, right the key bytes the attacks should find; hists the
    (traces x groups x 16) nibble histograms of value traces for mi-pooled
    (None: mi-pooled is left out). Returns {attack: [(n, ranks, mean right
    score, mean best wrong score)]}."""
    names = [a for a in ATTACKS if a != "mi-pooled" or hists is not None]
    out = {a: [] for a in names}
    f = x.shape[1]
    sums = np.zeros((16, 256, f), dtype=np.float32)
    cnts = np.zeros((16, 256), dtype=np.float32)
    k = hists.shape[1] if hists is not None else 0
    hsums = np.zeros((16, 256, k * 16), dtype=np.float32)
    reindex = tables.reindex[s]
    done = 0
    for n in checkpoints:
        for j in range(16):
            v = known[done:n, j]
            sums_of(x[done:n], v, sums[j])
            if k:
                sums_of(hists[done:n].reshape(n - done, k * 16), v, hsums[j])
            cnts[j] += np.bincount(v, minlength=256)
        done = n
        scores = {a: np.zeros((16, 256)) for a in names}
        for j in range(16 if k else 0):
            scores["mi-pooled"][j] = pooled_mutual_information(
                hsums[j].reshape(256, k, 16), tables.nibble_of[s]).max(axis=0)
        for j in range(16 if f else 0):
            a, cnt = sums[j], cnts[j]
            lin = linear_correlations(a, cnt, n, tables.linear_spectra[s])  # [t, g, f]
            scores["cpa-bit"][j] = np.abs(lin[0:8]).max(axis=(0, 2))
            scores["cpa-2S"][j] = np.abs(lin[8:16]).max(axis=(0, 2))
            scores["cpa-3S"][j] = np.abs(lin[16:24]).max(axis=(0, 2))
            scores["min-sum-rho2"][j] = -(lin[0:8].astype(np.float64) ** 2).sum(axis=(0, 2))
            # The 255-mask CPA and MI take a few sample bits per key byte:
            # those following some guess most strongly and those depending
            # most on the known byte, both chosen without the key.
            order = []
            follow = np.argsort(-strongest(a, cnt, n, None, lin), kind="stable")
            for i in np.concatenate([follow[: FEATURES_PER_BYTE // 2],
                                     np.argsort(-eta2(a, cnt, n), kind="stable")]):
                if int(i) not in order:
                    order.append(int(i))
                if len(order) == FEATURES_PER_BYTE:
                    break
            rho = np.abs(mask_correlations(a[:, order], cnt, n, reindex))
            scores["cpa-mask"][j] = rho[:, 1:].max(axis=(0, 1))
            groups = []
            for i in order:
                g = int(nib_groups[i])
                if g not in groups:
                    groups.append(g)
                if len(groups) == MI_GROUPS:
                    break
            mi = mutual_information(nibbles[:n, groups], known[:n, j], reindex, n)
            scores["mi-nibble"][j] = mi.max(axis=0)
        for name in names:
            sc = scores[name]
            ranks = rank_of(sc, right)
            rs = sc[np.arange(16), right]
            wrong = sc.copy()
            wrong[np.arange(16), right] = -np.inf
            out[name].append((n, ranks, float(rs.mean()), float(wrong.max(axis=1).mean())))
    return out
