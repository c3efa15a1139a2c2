// StreamTests: CryptoStream over the binding's transforms against the
// platform's Aes, on every mode, padding and key size for short streams in
// odd write sizes, and on one long stream; the transforms' own contract.
using System;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Security.Cryptography;

namespace Quvelora.Tests {
    static class StreamTests {
        const int MaxShort = 80;
        // Write sizes cycled through: partial blocks, whole ones, and writes
        // that cross block boundaries.
        static readonly int[] Chunks = { 1, 5, 16, 3, 17, 31, 2, 48 };

        public static void AddTo(Runner runner, Fixtures fixtures) {
            foreach (Mode mode in new[] { Mode.Ecb, Mode.Cbc })
                foreach (Padding padding in new[] { Padding.Pkcs7, Padding.Zero })
                    foreach (int bits in Fixtures.KeySizes) {
                        Mode m = mode;
                        Padding p = padding;
                        int b = bits;
                        runner.Add(
                            string.Format("CryptoStream agrees, {0} {1} AES-{2}, 0 to {3} bytes", m,
                                          p, b, MaxShort),
                            () => ShortStreams(fixtures, m, p, b));
                    }
            runner.Add("transform calls return what the platform's return",
                       () => CallsLikePlatform(fixtures));
            runner.Add("TransformBlock decrypts in place", () => InPlace(fixtures));
            runner.Add("a transform starts over after TransformFinalBlock",
                       () => Reusable(fixtures));
            runner.Add("a transform's properties", () => Properties(fixtures));
            runner.Add("Dispose wipes a transform", () => DisposeWipes(fixtures));
            long mib = Settings.StreamMiB;
            runner.Add(string.Format("a {0} MiB CryptoStream agrees, CBC PKCS#7 AES-256", mib),
                       () => LongStream.Check(fixtures, mib << 20, Mode.Cbc, Padding.Pkcs7, 256));
        }

        static void ShortStreams(Fixtures fixtures, Mode mode, Padding padding, int bits) {
            Key key = fixtures.KeyOf(bits);
            for (int length = 0; length <= MaxShort; ++length) {
                byte[] data = fixtures.Bytes(length), iv = fixtures.IvFor(mode);
                byte[] cipher = ReferenceAes.Encrypt(key.Aes, mode, padding, iv, data);
                byte[] plain = padding == Padding.Zero ? ReferenceAes.ZeroFilled(data) : data;
                string what = string.Format("{0} bytes", length);
                foreach (int first in new[] { 0, length % Chunks.Length }) {
                    // first 0 writes everything at once.
                    using (var e = WhiteBoxAes.CreateEncryptor(key.EncryptBlob, iv, mode, padding))
                        Check.Bytes(cipher, Written(e, data, first), "encrypted, " + what);
                    using (var d = WhiteBoxAes.CreateDecryptor(key.DecryptBlob, iv, mode, padding))
                        Check.Bytes(plain, Written(d, cipher, first), "decrypted, " + what);
                }
                using (var d = WhiteBoxAes.CreateDecryptor(key.DecryptBlob, iv, mode, padding))
                    Check.Bytes(plain, Read(d, cipher, length % Chunks.Length),
                                "decrypted by reading, " + what);
            }
        }

        // Written is `data` written through a CryptoStream of `transform`,
        // all at once when `first` is 0, else in Chunks from Chunks[first].
        static byte[] Written(ICryptoTransform transform, byte[] data, int first) {
            var sink = new MemoryStream();
            using (var s = new CryptoStream(sink, transform, CryptoStreamMode.Write)) {
                int at = 0;
                for (int i = first; at < data.Length; ++i) {
                    int n = first == 0 ? data.Length
                                       : Math.Min(Chunks[i % Chunks.Length], data.Length - at);
                    s.Write(data, at, n);
                    at += n;
                }
            }
            return sink.ToArray();
        }

        // Read is what a CryptoStream of `transform` over `data` reads, in
        // Chunks from Chunks[first].
        static byte[] Read(ICryptoTransform transform, byte[] data, int first) {
            var result = new MemoryStream();
            using (var s =
                       new CryptoStream(new MemoryStream(data), transform, CryptoStreamMode.Read)) {
                var buffer = new byte[64];
                for (int i = first;; ++i) {
                    int n = s.Read(buffer, 0, Chunks[i % Chunks.Length]);
                    if (n == 0)
                        break;
                    result.Write(buffer, 0, n);
                }
            }
            return result.ToArray();
        }

        // CallsLikePlatform: a sequence of TransformBlock calls returns the
        // counts and bytes of the platform's, the PKCS#7 decryptor holding
        // back the last block it was given.
        static void CallsLikePlatform(Fixtures fixtures) {
            Key key = fixtures.KeyOf(192);
            byte[] iv = fixtures.Bytes(16);
            int[] calls = { 16, 32, 16, 48 };
            foreach (Padding padding in new[] { Padding.Pkcs7, Padding.Zero }) {
                byte[] data = fixtures.Bytes(calls.Sum() + 16);
                byte[] cipher = ReferenceAes.Encrypt(key.Aes, Mode.Cbc, padding, iv, data);
                using (var aes = ReferenceAes.Create(
                           key.Aes, Mode.Cbc, padding,
                           iv)) foreach (bool encrypt in new[] { true, false }) {
                    byte[] input = encrypt ? data : cipher;
                    using (var ours =
                               encrypt ? WhiteBoxAes.CreateEncryptor(key.EncryptBlob, iv, Mode.Cbc,
                                                                     padding)
                                       : WhiteBoxAes.CreateDecryptor(
                                             key.DecryptBlob, iv, Mode.Cbc,
                                             padding)) using (var theirs =
                                                                  encrypt ? aes.CreateEncryptor()
                                                                          : aes.CreateDecryptor()) {
                        int at = 0;
                        foreach (int n in calls) {
                            var a = new byte[64];
                            var b = new byte[64];
                            string what =
                                string.Format("{0} {1}, TransformBlock of {2} at {3}",
                                              encrypt ? "encryptor" : "decryptor", padding, n, at);
                            int theirCount = theirs.TransformBlock(input, at, n, b, 0);
                            Check.Equal(theirCount, ours.TransformBlock(input, at, n, a, 0), what);
                            Check.Bytes(b, a, what);
                            at += n;
                        }
                        Check.Bytes(theirs.TransformFinalBlock(input, at, input.Length - at),
                                    ours.TransformFinalBlock(input, at, input.Length - at),
                                    "TransformFinalBlock");
                    }
                }
            }
        }

        // InPlace: the output of TransformBlock may be its input, also where
        // the decryptor writes a held block first.
        static void InPlace(Fixtures fixtures) {
            Key key = fixtures.KeyOf(128);
            byte[] iv = fixtures.Bytes(16), data = fixtures.Bytes(80);
            byte[] cipher = ReferenceAes.Encrypt(key.Aes, Mode.Cbc, Padding.Pkcs7, iv, data);
            var buffer = (byte[])cipher.Clone();
            var plain = new MemoryStream();
            using (var d = WhiteBoxAes.CreateDecryptor(key.DecryptBlob, iv)) {
                foreach (int at in new[] { 0, 32 }) {
                    int n = d.TransformBlock(buffer, at, 32, buffer, at);
                    plain.Write(buffer, at, n);
                }
                byte[] last = d.TransformFinalBlock(buffer, 64, cipher.Length - 64);
                plain.Write(last, 0, last.Length);
            }
            Check.Bytes(data, plain.ToArray(), "decrypted in place");

            buffer = (byte[])data.Clone();
            using (var e = WhiteBoxAes.CreateEncryptor(key.EncryptBlob, iv))
                Check.Equal(64, e.TransformBlock(buffer, 0, 64, buffer, 0), "encrypted in place");
            Check.Bytes(cipher.AsSpan(0, 64), buffer.AsSpan(0, 64), "encrypted in place");
        }

        // Reusable: after TransformFinalBlock, even a failed one, the next
        // stream begins with the IV the transform was made with.
        static void Reusable(Fixtures fixtures) {
            Key key = fixtures.KeyOf(256);
            byte[] iv = fixtures.Bytes(16), data = fixtures.Bytes(40);
            byte[] cipher = ReferenceAes.Encrypt(key.Aes, Mode.Cbc, Padding.Pkcs7, iv, data);
            using (var e = WhiteBoxAes.CreateEncryptor(key.EncryptBlob, iv)) using (
                var d = WhiteBoxAes.CreateDecryptor(key.DecryptBlob, iv)) {
                for (int round = 0; round < 2; ++round) {
                    Check.Bytes(cipher, Written(e, data, 1), "encrypted, stream " + round);
                    Check.Bytes(data, Written(d, cipher, 2), "decrypted, stream " + round);
                }
                var sink = new byte[64];
                d.TransformBlock(cipher, 0, 32, sink, 0);
                Check.Throws<CryptographicException>(() => d.TransformFinalBlock(cipher, 0, 7),
                                                     "a partial final block");
                Check.Bytes(data, d.TransformFinalBlock(cipher, 0, cipher.Length),
                            "decrypted after a failed stream");
            }
        }

        static void Properties(Fixtures fixtures) {
            Key key = fixtures.KeyOf(128);
            foreach (var t in new[] { WhiteBoxAes.CreateEncryptor(key.EncryptBlob, null, Mode.Ecb),
                                      WhiteBoxAes.CreateDecryptor(key.DecryptBlob, null,
                                                                  Mode.Ecb) })
                using (t) {
                    Check.Equal(16, t.InputBlockSize, "InputBlockSize");
                    Check.Equal(16, t.OutputBlockSize, "OutputBlockSize");
                    Check.True(t.CanTransformMultipleBlocks, "CanTransformMultipleBlocks");
                    Check.True(t.CanReuseTransform, "CanReuseTransform");
                    Check.Throws<ArgumentException>(
                        () => t.TransformBlock(new byte[32], 0, 17, new byte[32], 0),
                        "TransformBlock of a partial block");
                    Check.Throws<ArgumentException>(
                        () => t.TransformBlock(new byte[32], 0, 32, new byte[32], 24),
                        "TransformBlock without room for its output");
                    Check.Throws<ArgumentException>(
                        () => t.TransformFinalBlock(new byte[32], 20, 16),
                        "TransformFinalBlock past its buffer");
                }
        }

        // DisposeWipes: every byte array a transform holds (blob, IV,
        // chaining value, held block) is zero after Dispose, and the
        // transform refuses further use.
        static void DisposeWipes(Fixtures fixtures) {
            Key key = fixtures.KeyOf(128);
            byte[] iv = fixtures.Bytes(16), data = fixtures.Bytes(48);
            foreach (bool encrypt in new[] { true, false }) {
                var t = encrypt ? WhiteBoxAes.CreateEncryptor(key.EncryptBlob, iv)
                                : WhiteBoxAes.CreateDecryptor(key.DecryptBlob, iv);
                t.TransformBlock(data, 0, 48, new byte[48], 0);
                var arrays = Arrays(t);
                Check.True(arrays.Length >= 3 && arrays.All(a => a.Any(x => x != 0)),
                           "the transform holds its blob, IV and state before Dispose");
                t.Dispose();
                Check.True(arrays.All(a => a.All(x => x == 0)), "all wiped after Dispose");
                Check.Throws<ObjectDisposedException>(() => t.TransformFinalBlock(data, 0, 16),
                                                      "TransformFinalBlock after Dispose");
            }
        }

        static byte[][] Arrays(object o) {
            return o.GetType()
                .BaseType.GetFields(BindingFlags.Instance | BindingFlags.NonPublic)
                .Concat(o.GetType().GetFields(BindingFlags.Instance | BindingFlags.NonPublic))
                .Where(f => f.FieldType == typeof(byte[]))
                .Select(f => (byte[])f.GetValue(o))
                .ToArray();
        }
    }
}
