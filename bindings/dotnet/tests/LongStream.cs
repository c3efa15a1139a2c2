// LongStream: one long stream through CryptoStream over the binding and
// over the platform's Aes, compared by SHA-256 so that no side holds it
// whole: the binding's ciphertext must equal the platform's, and decrypting
// it back through the binding must give the data.
using System;
using System.Diagnostics;
using System.IO;
using System.Security.Cryptography;

namespace Quvelora.Tests {
    static class LongStream {
        // Check streams `length` bytes of seeded data in writes of an odd
        // size, which leaves a partial block behind every write.
        public static void Check(Fixtures fixtures, long length, Mode mode, Padding padding,
                                 int bits) {
            Key key = fixtures.KeyOf(bits);
            byte[] iv = fixtures.IvFor(mode);
            var clock = Stopwatch.StartNew();
            using (var dataHash = new Hashing()) using (var ourCipherHash = new Hashing()) using (
                var theirCipherHash = new Hashing()) using (var plainHash = new Hashing()) {
                using (var aes = ReferenceAes.Create(key.Aes, mode, padding, iv)) using (
                    var theirs = new CryptoStream(
                        theirCipherHash, aes.CreateEncryptor(),
                        CryptoStreamMode
                            .Write)) using (var decrypt =
                                                new CryptoStream(
                                                    plainHash,
                                                    WhiteBoxAes.CreateDecryptor(key.DecryptBlob, iv,
                                                                                mode, padding),
                                                    CryptoStreamMode
                                                        .Write)) using (var ours =
                                                                            new CryptoStream(
                                                                                new Tee(
                                                                                    ourCipherHash,
                                                                                    decrypt),
                                                                                WhiteBoxAes
                                                                                    .CreateEncryptor(
                                                                                        key.EncryptBlob,
                                                                                        iv, mode,
                                                                                        padding),
                                                                                CryptoStreamMode
                                                                                    .Write)) {
                    var chunk = new byte[(1 << 20) - 3];
                    for (long at = 0; at < length;) {
                        int n = (int)Math.Min(chunk.Length, length - at);
                        fixtures.Fill(chunk);
                        dataHash.Write(chunk, 0, n);
                        ours.Write(chunk, 0, n);
                        theirs.Write(chunk, 0, n);
                        at += n;
                    }
                    ours.FlushFinalBlock();
                    decrypt.FlushFinalBlock();
                    theirs.FlushFinalBlock();
                }
                Quvelora.Tests.Check.Equal(theirCipherHash.Hex(), ourCipherHash.Hex(),
                                           "SHA-256 of the ciphertext");
                Quvelora.Tests.Check.Equal(dataHash.Hex(), plainHash.Hex(),
                                           "SHA-256 of the decrypted data");
                Console.WriteLine("{0} bytes streamed, {1} {2} AES-{3}: {4:F1} s for both sides",
                                  length, mode, padding, bits, clock.Elapsed.TotalSeconds);
            }
        }

        // Hashing is a write-only stream that hashes what it is given.
        sealed class Hashing : Stream {
            readonly SHA256 sha_ = SHA256.Create();
            byte[] hash_;

            // Hex is the hash of what was written, in hex; after it, or after
            // the CryptoStream that writes here closes this, nothing more
            // can be added.
            public string Hex() {
                Finish();
                return BitConverter.ToString(hash_);
            }

            void Finish() {
                if (hash_ != null)
                    return;
                sha_.TransformFinalBlock(new byte[0], 0, 0);
                hash_ = sha_.Hash;
            }

            public override void Write(byte[] buffer, int offset, int count) {
                sha_.TransformBlock(buffer, offset, count, null, 0);
            }

            protected override void Dispose(bool disposing) {
                if (disposing) {
                    Finish();
                    sha_.Dispose();
                }
                base.Dispose(disposing);
            }

            public override bool CanRead => false;
            public override bool CanSeek => false;
            public override bool CanWrite => true;
            public override long Length => throw new NotSupportedException();
            public override long Position {
                get => throw new NotSupportedException();
                set => throw new NotSupportedException();
            }
            public override void Flush() {}
            public override int Read(byte[] buffer, int offset,
                                     int count) => throw new NotSupportedException();
            public override long Seek(long offset,
                                      SeekOrigin origin) => throw new NotSupportedException();
            public override void SetLength(long value) => throw new NotSupportedException();
        }

        // Tee writes what it is given to two streams, and leaves closing
        // them to their owners.
        sealed class Tee : Stream {
            readonly Stream a_, b_;

            public Tee(Stream a, Stream b) {
                a_ = a;
                b_ = b;
            }

            public override void Write(byte[] buffer, int offset, int count) {
                a_.Write(buffer, offset, count);
                b_.Write(buffer, offset, count);
            }

            public override bool CanRead => false;
            public override bool CanSeek => false;
            public override bool CanWrite => true;
            public override long Length => throw new NotSupportedException();
            public override long Position {
                get => throw new NotSupportedException();
                set => throw new NotSupportedException();
            }
            public override void Flush() {}
            public override int Read(byte[] buffer, int offset,
                                     int count) => throw new NotSupportedException();
            public override long Seek(long offset,
                                      SeekOrigin origin) => throw new NotSupportedException();
            public override void SetLength(long value) => throw new NotSupportedException();
        }
    }
}
