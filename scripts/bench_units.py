"""What the benchmark reports (bench_report.py, bench_ab_report.py) share:
the exported functions in the header's order, and how sizes and
throughputs are written."""

FUNCTIONS = ("ecb_encrypt", "ecb_decrypt", "cbc_encrypt", "cbc_decrypt",
             "ecb_encrypt_pkcs7", "ecb_decrypt_pkcs7", "cbc_encrypt_pkcs7", "cbc_decrypt_pkcs7")
MIB = 1 << 20


def mbps(size, ns):
    """MB/s of `size` bytes in `ns` nanoseconds."""
    return size / ns * 1e3


def fmt_size(n):
    """`n` bytes as B, KiB or MiB."""
    if n >= MIB:
        return f"{n // MIB} MiB"
    if n >= 1024:
        return f"{n // 1024} KiB"
    return f"{n} B"
