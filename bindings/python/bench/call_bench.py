"""The cost of one small call through the Python binding, for two or more
copies of the package side by side (A/B), as medians in one run.

    python3 bindings/python/bench/call_bench.py \\
        --library build/release/src/libquvelora_dynamic.so.0 \\
        --keyblob build/release/tools/quvelora-keyblob \\
        --encodings build/release/secrets/quvelora-key-encodings.bin \\
        OLD/bindings/python/src bindings/python/src

Each package directory runs in a child process of its own, in turns, so
that a change of load on the machine falls on every copy alike; the table
gives each case's median over the turns in microseconds per call and each
copy's ratio to the first. It is a benchmark run by hand, not a test.
"""

import argparse
import json
import os
import secrets
import statistics
import subprocess
import sys
import tempfile

# (name, one-shot call). Every input is 16 bytes, or the 32 bytes a
# 16-byte message encrypts to with PKCS#7.
CASES = (
    ("ecb encrypt 16 B, zero fill", "lib.encrypt(block, enc, mode='ecb', padding='zero')"),
    ("ecb decrypt 16 B, zero fill", "lib.decrypt(block, dec, mode='ecb', padding='zero')"),
    ("cbc encrypt 16 B, pkcs7", "lib.encrypt(block, enc, iv=iv)"),
    ("cbc decrypt 32 B, pkcs7", "lib.decrypt(padded, dec, iv=iv)"),
    ("cbc decrypt 16 B, pkcs7", "lib.decrypt(short, dec, iv=iv)"),
)

CHILD = r"""
import json, sys, timeit
sys.path.insert(0, sys.argv[1])
import quvelora_dynamic
lib = quvelora_dynamic.load(sys.argv[2])
enc = open(sys.argv[3], 'rb').read()
dec = open(sys.argv[4], 'rb').read()
number = int(sys.argv[5])
iv = bytes(range(16))
block = bytes(range(16, 32))
padded = lib.encrypt(block, enc, iv=iv)
short = lib.encrypt(block[:5], enc, iv=iv)
result = {}
for name, call in json.loads(sys.argv[6]):
    timer = timeit.Timer(call, globals=globals())
    result[name] = min(timer.repeat(repeat=5, number=number)) / number * 1e6
print(json.dumps(result))
"""


def provision(keyblob, encodings, key, direction, path):
    subprocess.run(
        [keyblob, "--encodings", encodings, "--direction", direction, "--key-file", "-",
         "--out", path],
        input=key.hex().encode() + b"\n", check=True, capture_output=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", required=True)
    parser.add_argument("--keyblob", required=True)
    parser.add_argument("--encodings", required=True)
    parser.add_argument("--turns", type=int, default=7)
    parser.add_argument("--number", type=int, default=20000, help="calls per timing")
    parser.add_argument("packages", nargs="+", help="directories holding quvelora_dynamic")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o700)
        key = bytearray(secrets.token_bytes(16))
        blobs = []
        for direction in ("encrypt", "decrypt"):
            path = os.path.join(work, direction + ".blob")
            provision(args.keyblob, args.encodings, key, direction, path)
            blobs.append(path)
        key[:] = bytes(len(key))

        times = {p: {name: [] for name, _ in CASES} for p in args.packages}
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        for _ in range(args.turns):
            for package in args.packages:
                out = subprocess.run(
                    [sys.executable, "-c", CHILD, package, args.library, *blobs,
                     str(args.number), json.dumps(CASES)],
                    check=True, capture_output=True, text=True, env=env).stdout
                for name, us in json.loads(out).items():
                    times[package][name].append(us)

    first = args.packages[0]
    print("median over %d turns, microseconds per call (ratio to %s)" % (args.turns, first))
    for name, _ in CASES:
        base = statistics.median(times[first][name])
        cells = []
        for package in args.packages:
            m = statistics.median(times[package][name])
            cells.append("%6.2f (%.2f)" % (m, m / base))
        print("%-30s %s" % (name, "  ".join(cells)))
    for i, package in enumerate(args.packages):
        print("[%d] %s" % (i, package))


if __name__ == "__main__":
    main()
