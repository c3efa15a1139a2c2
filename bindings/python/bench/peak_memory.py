"""Peak extra memory of one-shot encrypt() and decrypt() on a 256 MiB
input, for one or more copies of the package, measured with tracemalloc
(every allocation Python makes, bytes objects and ctypes buffers included).

    python3 bindings/python/bench/peak_memory.py \\
        --library build/release/src/libquvelora_dynamic.so.0 \\
        --keyblob build/release/tools/quvelora-keyblob \\
        --encodings build/release/secrets/quvelora-key-encodings.bin \\
        OLD/bindings/python/src bindings/python/src

Run by hand (it needs about 1.3 GiB); not a test.
"""

import argparse
import os
import subprocess
import sys
import tempfile

from call_bench import provision

CHILD = r"""
import sys, tracemalloc
sys.path.insert(0, sys.argv[1])
import quvelora_dynamic
lib = quvelora_dynamic.load(sys.argv[2])
enc = open(sys.argv[3], 'rb').read()
dec = open(sys.argv[4], 'rb').read()
size = int(sys.argv[5])
iv = bytes(16)
data = bytes(size)
for name, call in [('encrypt', lambda: lib.encrypt(data, enc, iv=iv)),
                   ('decrypt', lambda: lib.decrypt(ciphertext, dec, iv=iv))]:
    tracemalloc.start()
    result = call()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    if name == 'encrypt':
        ciphertext = result
    print('%s %d %d' % (name, peak, len(result)))
    del result
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", required=True)
    parser.add_argument("--keyblob", required=True)
    parser.add_argument("--encodings", required=True)
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("packages", nargs="+")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o700)
        key = bytearray(os.urandom(16))
        blobs = []
        for direction in ("encrypt", "decrypt"):
            path = os.path.join(work, direction + ".blob")
            provision(args.keyblob, args.encodings, key, direction, path)
            blobs.append(path)
        key[:] = bytes(len(key))
        print("%-8s %12s %12s %6s  package" % ("call", "peak MiB", "output MiB", "ratio"))
        for package in args.packages:
            out = subprocess.run(
                [sys.executable, "-c", CHILD, package, args.library, *blobs,
                 str(args.mib << 20)], check=True, capture_output=True, text=True,
                env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1")).stdout
            for line in out.split("\n"):
                if line:
                    name, peak, length = line.split()
                    print("%-8s %12.1f %12.1f %6.2f  %s" % (
                        name, int(peak) / 2**20, int(length) / 2**20, int(peak) / int(length),
                        package))


if __name__ == "__main__":
    main()
