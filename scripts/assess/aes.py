"""Plain AES-128 pieces the assessment needs to score its guesses: the S-box,
its inverse and the key expansion. Only the scoring sees the key."""

import numpy as np


def _sbox():
    s = [0] * 256
    p = q = 1
    while True:
        p = (p ^ (p << 1) ^ (0x1B if p & 0x80 else 0)) & 0xFF
        q ^= q << 1
        q ^= q << 2
        q ^= q << 4
        q &= 0xFF
        if q & 0x80:
            q ^= 0x09
        x = q ^ (q << 1 | q >> 7) ^ (q << 2 | q >> 6) ^ (q << 3 | q >> 5) ^ (q << 4 | q >> 4)
        s[p] = (x ^ 0x63) & 0xFF
        if p == 1:
            break
    s[0] = 0x63
    return np.array(s, dtype=np.uint8)


SBOX = _sbox()
INV_SBOX = np.zeros(256, dtype=np.uint8)
INV_SBOX[SBOX] = np.arange(256, dtype=np.uint8)


def xtime(v):
    v = np.asarray(v, dtype=np.uint16)
    return (((v << 1) ^ np.where(v & 0x80, 0x1B, 0)) & 0xFF).astype(np.uint8)


def round_keys_128(key):
    """The eleven round keys of an AES-128 key, 16 bytes each in FIPS order."""
    w = [list(key[4 * i : 4 * i + 4]) for i in range(4)]
    rcon = 1
    for i in range(4, 44):
        t = list(w[i - 1])
        if i % 4 == 0:
            t = [int(SBOX[b]) for b in t[1:] + t[:1]]
            t[0] ^= rcon
            rcon = int(xtime(rcon))
        w.append([a ^ b for a, b in zip(w[i - 4], t)])
    return [bytes(sum(w[4 * r : 4 * r + 4], [])) for r in range(11)]
