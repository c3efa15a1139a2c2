#!/usr/bin/env python3
"""Throughput of the `quvelora` command on one large file, on one thread and
on its default thread count side by side: ECB encryption, ECB decryption and
CBC decryption (the modes that run on several threads), each the median of a
few runs taken in turn, in MB/s with the ratio. `openssl enc` does the same
work on the same file in the same turns (AES-128, the benchmark's random
key given to it with -K), and the last column is the command's wall time by
default over openssl's. Every run's output must be the same bytes as the
one-thread run's, and openssl's too.

usage: command_bench.py --cli QUVELORA --encodings FILE --dir SCRATCH
                        [--mib N] [--repetitions N] [--openssl PATH]
                        [--against OLD_QUVELORA]

The scratch directory holds the input and outputs (a few times N MiB) and is
removed at the end. An empty --openssl leaves openssl out. --against adds
another build of the command, with its default threads, in the same turns
(the column "against"), to compare two builds in one run. Run it under `taskset -c ...` to measure fewer cores:
the command's default is the number of CPUs the process may run on.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import time

IV = "000102030405060708090a0b0c0d0e0f"


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def run(cli, args):
    subprocess.run([cli] + args, check=True, stdout=subprocess.DEVNULL)


def make_blob(cli, encodings, direction, key_hex, out):
    subprocess.run([cli, "keyblob", "--encodings", encodings, "--direction", direction,
                    "--key-file", "-", "--out", out],
                   input=(key_hex + "\n").encode(), check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--encodings", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--openssl", default=shutil.which("openssl") or "")
    parser.add_argument("--against", default="")
    opts = parser.parse_args()

    os.makedirs(opts.dir, exist_ok=True)
    path = lambda name: os.path.join(opts.dir, name)
    try:
        key_hex = os.urandom(16).hex()
        make_blob(opts.cli, opts.encodings, "encrypt", key_hex, path("enc.blob"))
        make_blob(opts.cli, opts.encodings, "decrypt", key_hex, path("dec.blob"))
        # openssl takes its key on the command line only; the key is a
        # random one of this run's and goes with the scratch directory.
        ossl_key = key_hex if opts.openssl else None
        del key_hex
        with open(path("plain"), "wb") as f:
            for _ in range(opts.mib):
                f.write(os.urandom(1 << 20))
        size = opts.mib << 20
        enc = ["encrypt", "--blob", path("enc.blob")]
        dec = ["decrypt", "--blob", path("dec.blob")]
        run(opts.cli, enc + ["--mode", "ecb", "--in", path("plain"), "--out", path("ecb")])
        run(opts.cli, enc + ["--mode", "cbc", "--iv", IV, "--in", path("plain"),
                             "--out", path("cbc")])
        cases = [
            ("ECB encryption", enc + ["--mode", "ecb", "--in", path("plain")],
             ["-aes-128-ecb", "-in", path("plain")]),
            ("ECB decryption", dec + ["--mode", "ecb", "--in", path("ecb")],
             ["-d", "-aes-128-ecb", "-in", path("ecb")]),
            ("CBC decryption", dec + ["--mode", "cbc", "--iv", IV, "--in", path("cbc")],
             ["-d", "-aes-128-cbc", "-iv", IV, "-in", path("cbc")]),
        ]
        cpus = os.cpu_count() or 1
        allowed = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else cpus
        load_before = os.getloadavg()
        print(f"quvelora command, {opts.mib} MiB file, median of {opts.repetitions} runs; "
              f"default = {allowed} threads (the CPUs allowed to this run, of {cpus} online)")
        print(f"{'':16} {'--threads 1':>12} {'default':>12} {'ratio':>7}"
              + (f" {'against':>12} {'time/against':>13}" if opts.against else "")
              + (f" {'openssl':>12} {'time/openssl':>13}" if ossl_key else "") + "   MB/s")
        for name, args, ossl_args in cases:
            runs = [("1", opts.cli, args + ["--threads", "1"]), ("default", opts.cli, args)]
            if opts.against:
                runs.append(("against", opts.against, args))
            if ossl_key:
                runs.append(("openssl", opts.openssl, ["enc"] + ossl_args + ["-K", ossl_key]))
            times = {label: [] for label, _, _ in runs}
            digests = set()
            for _ in range(opts.repetitions):
                # Taken in turn, so that a change in the machine's load
                # falls on all.
                for label, program, extra in runs:
                    out = path("out." + label)
                    start = time.perf_counter()
                    run(program, extra + ["-out" if label == "openssl" else "--out", out])
                    times[label].append(time.perf_counter() - start)
                    digests.add(sha256(out))
                    os.remove(out)
            if len(digests) != 1:
                sys.exit(f"error: {name}: the runs gave different output")
            median = {label: statistics.median(t) for label, t in times.items()}
            one, many = (size / 1e6 / median[t] for t in ("1", "default"))
            line = f"{name:16} {one:12.1f} {many:12.1f} {many / one:6.2f}x"
            for other in ("against", "openssl"):
                if other in median:
                    line += (f" {size / 1e6 / median[other]:12.1f}"
                             f" {median['default'] / median[other]:12.2f}x")
            print(line, flush=True)
        print("load average before the runs: %.2f %.2f %.2f (1, 5, 15 min)" % load_before)
        print("load average after the runs:  %.2f %.2f %.2f" % os.getloadavg())
    finally:
        shutil.rmtree(opts.dir, ignore_errors=True)


if __name__ == "__main__":
    main()
