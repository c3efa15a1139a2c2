// ArgumentTests: the mistakes the library cannot see, or reports only as a
// status, raise an exception before or from the call.
using System;

namespace Quvelora.Tests {
    static class ArgumentTests {
        static readonly Mode[] Modes = { Mode.Ecb, Mode.Cbc };
        static readonly Padding[] Paddings = { Padding.Pkcs7, Padding.Zero };

        public static void AddTo(Runner runner, Fixtures fixtures) {
            foreach (int bits in Fixtures.KeySizes) {
                int b = bits;
                runner.Add(
                    "key size from the blob's length, AES-" + b,
                    () => Check.Equal(b, WhiteBoxAes.KeyBits(fixtures.KeyOf(b).EncryptBlob.Length),
                                      "KeyBits"));
            }
            foreach (int length in new[] { 0, 4, 179, 181, 196, 211, 213, 243, 245, 1024 }) {
                int n = length;
                runner.Add("a blob of " + n + " bytes is refused", () => BlobRefused(fixtures, n));
            }
            foreach (int length in new[] { 0, 1, 15, 17, 32 }) {
                int n = length;
                runner.Add("a CBC IV of " + n + " bytes is refused",
                           () => IvRefused(fixtures, fixtures.Bytes(n)));
            }
            runner.Add("a missing CBC IV is refused", () => IvRefused(fixtures, null));
            runner.Add("an IV given to ECB is refused", () => EcbIvRefused(fixtures));
            foreach (Mode mode in Modes)
                foreach (Padding padding in Paddings) {
                    Mode m = mode;
                    Padding p = padding;
                    runner.Add(string.Format("output too small raises, {0} {1}", m, p),
                               () => OutputTooSmall(fixtures, m, p));
                    runner.Add(string.Format("a partial block raises on decryption, {0} {1}", m, p),
                               () => PartialBlock(fixtures, m, p));
                }
            foreach (Mode mode in Modes) {
                Mode m = mode;
                runner.Add("bad padding raises, " + m, () => BadPadding(fixtures, m));
            }
            runner.Add("partly overlapping buffers are refused", () => PartialOverlap(fixtures));
            foreach (var bad in new[] { Tuple.Create((Mode)7, Padding.Pkcs7, "mode"),
                                        Tuple.Create((Mode)(-1), Padding.Zero, "mode"),
                                        Tuple.Create(Mode.Cbc, (Padding)7, "padding"),
                                        Tuple.Create(Mode.Ecb, (Padding)(-1), "padding") }) {
                var b = bad;
                runner.Add(string.Format("mode {0} and padding {1} are refused", (int)b.Item1,
                                         (int)b.Item2),
                           () => OptionsRefused(fixtures, b.Item1, b.Item2, b.Item3));
            }
            runner.Add("null arrays raise ArgumentNullException naming them",
                       () => NullsRefused(fixtures));
            runner.Add("library failures are CryptographicExceptions",
                       () => Cryptographic(fixtures));
            runner.Add("an encrypted length past 32 bits is refused",
                       () => Check.Throws<ArgumentOutOfRangeException>(
                           () => WhiteBoxAes.EncryptedLength(int.MaxValue, Padding.Pkcs7),
                           "EncryptedLength(int.MaxValue)"));
        }

        static void BlobRefused(Fixtures fixtures, int length) {
            byte[] blob = fixtures.Bytes(length), data = fixtures.Bytes(32),
                   iv = fixtures.Bytes(16);
            var output = new byte[64];
            Check.Throws<ArgumentException>(() => WhiteBoxAes.Encrypt(data, blob, iv),
                                            "Encrypt(byte[])");
            Check.Throws<ArgumentException>(() => WhiteBoxAes.Decrypt(data, blob, iv),
                                            "Decrypt(byte[])");
            Check.Throws<ArgumentException>(() => WhiteBoxAes.Encrypt(data, output, blob, iv),
                                            "Encrypt(span)");
            Check.Throws<ArgumentException>(() => WhiteBoxAes.Decrypt(data, output, blob, iv),
                                            "Decrypt(span)");
        }

        static void IvRefused(Fixtures fixtures, byte[] iv) {
            Key key = fixtures.KeyOf(128);
            byte[] data = fixtures.Bytes(32);
            foreach (Padding padding in Paddings) {
                Check.Throws<ArgumentException>(
                    () => WhiteBoxAes.Encrypt(data, key.EncryptBlob, iv, Mode.Cbc, padding),
                    "Encrypt");
                Check.Throws<ArgumentException>(
                    () => WhiteBoxAes.Decrypt(data, key.DecryptBlob, iv, Mode.Cbc, padding),
                    "Decrypt");
            }
        }

        static void EcbIvRefused(Fixtures fixtures) {
            Key key = fixtures.KeyOf(128);
            byte[] data = fixtures.Bytes(32), iv = fixtures.Bytes(16);
            Check.Throws<ArgumentException>(
                () => WhiteBoxAes.Encrypt(data, key.EncryptBlob, iv, Mode.Ecb), "Encrypt");
            Check.Throws<ArgumentException>(
                () => WhiteBoxAes.Decrypt(data, key.DecryptBlob, iv, Mode.Ecb), "Decrypt");
        }

        // OutputTooSmall: one byte short raises with the library's status and
        // leaves the output as it was.
        static void OutputTooSmall(Fixtures fixtures, Mode mode, Padding padding) {
            Key key = fixtures.KeyOf(192);
            byte[] data = fixtures.Bytes(40), iv = fixtures.IvFor(mode);
            byte[] output = fixtures.Bytes(WhiteBoxAes.EncryptedLength(data.Length, padding) - 1);
            var before = (byte[])output.Clone();
            Check.Status(
                Status.ERR_OUTPUT_TOO_SMALL,
                () => WhiteBoxAes.Encrypt(data, output, key.EncryptBlob, iv, mode, padding),
                "Encrypt");
            Check.Bytes(before, output, "output after a failed encryption");

            byte[] cipher = WhiteBoxAes.Encrypt(data, key.EncryptBlob, iv, mode, padding);
            byte[] plainOut = fixtures.Bytes(cipher.Length - 1);
            before = (byte[])plainOut.Clone();
            Check.Status(
                Status.ERR_OUTPUT_TOO_SMALL,
                () => WhiteBoxAes.Decrypt(cipher, plainOut, key.DecryptBlob, iv, mode, padding),
                "Decrypt");
            Check.Bytes(before, plainOut, "output after a failed decryption");
        }

        static void PartialBlock(Fixtures fixtures, Mode mode, Padding padding) {
            Key key = fixtures.KeyOf(256);
            byte[] data = fixtures.Bytes(33), iv = fixtures.IvFor(mode);
            var e = Check.Throws<QuveloraException>(
                () => WhiteBoxAes.Decrypt(data, key.DecryptBlob, iv, mode, padding), "Decrypt");
            Check.Equal(Status.ERR_LENGTH_NOT_MULTIPLE, e.Status, "status");
            Check.True(
                e.Message.Contains("ERR_LENGTH_NOT_MULTIPLE") && e.Message.Contains(e.Function),
                "the message names the status and the function: " + e.Message);
        }

        // BadPadding: a block whose last plain byte is 0 or 17, made with the
        // platform's AES, and empty input, fail PKCS#7 decryption.
        static void BadPadding(Fixtures fixtures, Mode mode) {
            Key key = fixtures.KeyOf(128);
            byte[] iv = fixtures.IvFor(mode);
            foreach (byte last in new byte[] { 0, 17 }) {
                byte[] plain = fixtures.Bytes(32);
                plain[31] = last;
                byte[] cipher = ReferenceAes.Encrypt(key.Aes, mode, Padding.Zero, iv, plain);
                Check.Status(Status.ERR_BAD_PADDING,
                             () => WhiteBoxAes.Decrypt(cipher, key.DecryptBlob, iv, mode),
                             "Decrypt");
            }
            Check.Status(Status.ERR_BAD_PADDING,
                         () => WhiteBoxAes.Decrypt(new byte[0], key.DecryptBlob, iv, mode),
                         "Decrypt(empty)");
        }

        // Calls is every entry point that takes a mode and a padding, with
        // arguments that are right in every other way.
        static Tuple<string, Action>[] Calls(Fixtures fixtures, Mode mode, Padding padding) {
            Key key = fixtures.KeyOf(128);
            byte[] data = fixtures.Bytes(32), iv = fixtures.Bytes(16), output = new byte[48];
            byte[] e = key.EncryptBlob, d = key.DecryptBlob;
            int n;
            return new[] {
                Tuple.Create<string, Action>("EncryptedLength",
                                             () => WhiteBoxAes.EncryptedLength(15, padding)),
                Tuple.Create<string, Action>("Encrypt(byte[])",
                                             () => WhiteBoxAes.Encrypt(data, e, iv, mode, padding)),
                Tuple.Create<string, Action>("Decrypt(byte[])",
                                             () => WhiteBoxAes.Decrypt(data, d, iv, mode, padding)),
                Tuple.Create<string, Action>(
                    "Encrypt(span)", () => WhiteBoxAes.Encrypt(data, output, e, iv, mode, padding)),
                Tuple.Create<string, Action>(
                    "Decrypt(span)", () => WhiteBoxAes.Decrypt(data, output, d, iv, mode, padding)),
                Tuple.Create<string, Action>(
                    "TryEncrypt",
                    () => WhiteBoxAes.TryEncrypt(data, output, out n, e, iv, mode, padding)),
                Tuple.Create<string, Action>(
                    "TryDecrypt",
                    () => WhiteBoxAes.TryDecrypt(data, output, out n, d, iv, mode, padding)),
                Tuple.Create<string, Action>(
                    "CreateEncryptor", () => WhiteBoxAes.CreateEncryptor(e, iv, mode, padding)),
                Tuple.Create<string, Action>(
                    "CreateDecryptor", () => WhiteBoxAes.CreateDecryptor(d, iv, mode, padding)),
            };
        }

        // OptionsRefused: a cast integer that names no Mode or Padding is an
        // ArgumentOutOfRangeException naming the parameter, before anything
        // runs; the same calls with real options pass.
        static void OptionsRefused(Fixtures fixtures, Mode mode, Padding padding, string name) {
            foreach (var call in Calls(fixtures, mode, padding)) {
                if (call.Item1 == "EncryptedLength" && name == "mode")
                    continue;  // it takes no mode
                var e = Check.Throws<ArgumentOutOfRangeException>(call.Item2, call.Item1);
                Check.Equal(name, e.ParamName, call.Item1 + " names the parameter");
            }
            foreach (var call in Calls(fixtures, Mode.Cbc, Padding.Zero)) call.Item2();
        }

        // NullsRefused: a null array is an ArgumentNullException that names
        // it, not a length error.
        static void NullsRefused(Fixtures fixtures) {
            Key key = fixtures.KeyOf(128);
            byte[] data = fixtures.Bytes(32), iv = fixtures.Bytes(16), e = key.EncryptBlob,
                   d = key.DecryptBlob;
            var calls = new[] {
                Tuple.Create<string, string, Action>("data", "Encrypt",
                                                     () => WhiteBoxAes.Encrypt(null, e, iv)),
                Tuple.Create<string, string, Action>("data", "Decrypt",
                                                     () => WhiteBoxAes.Decrypt(null, d, iv)),
                Tuple.Create<string, string, Action>("keyBlob", "Encrypt",
                                                     () => WhiteBoxAes.Encrypt(data, null, iv)),
                Tuple.Create<string, string, Action>("keyBlob", "Decrypt",
                                                     () => WhiteBoxAes.Decrypt(data, null, iv)),
                Tuple.Create<string, string, Action>("iv", "Encrypt",
                                                     () => WhiteBoxAes.Encrypt(data, e, null)),
                Tuple.Create<string, string, Action>("iv", "Decrypt",
                                                     () => WhiteBoxAes.Decrypt(data, d, null)),
                Tuple.Create<string, string, Action>("keyBlob", "CreateEncryptor",
                                                     () => WhiteBoxAes.CreateEncryptor(null, iv)),
                Tuple.Create<string, string, Action>("keyBlob", "CreateDecryptor",
                                                     () => WhiteBoxAes.CreateDecryptor(null, iv)),
                Tuple.Create<string, string, Action>("iv", "CreateEncryptor",
                                                     () => WhiteBoxAes.CreateEncryptor(e)),
                Tuple.Create<string, string, Action>("iv", "CreateDecryptor",
                                                     () => WhiteBoxAes.CreateDecryptor(d)),
                Tuple.Create<string, string, Action>(
                    "inputBuffer", "TransformBlock",
                    () => WhiteBoxAes.CreateEncryptor(e, iv).TransformBlock(null, 0, 16,
                                                                            new byte[16], 0)),
                Tuple.Create<string, string, Action>(
                    "outputBuffer", "TransformBlock",
                    () => WhiteBoxAes.CreateDecryptor(d, iv).TransformBlock(data, 0, 32, null, 0)),
                Tuple.Create<string, string, Action>(
                    "inputBuffer", "TransformFinalBlock",
                    () => WhiteBoxAes.CreateDecryptor(d, iv).TransformFinalBlock(null, 0, 0)),
            };
            foreach (var call in calls) {
                var thrown = Check.Throws<ArgumentNullException>(call.Item3, call.Item2);
                Check.Equal(call.Item1, thrown.ParamName, call.Item2 + " names the parameter");
            }
        }

        // Cryptographic: what the platform's Aes reports as a
        // CryptographicException (a partial block, bad padding) is one here
        // too, with the library's status kept.
        static void Cryptographic(Fixtures fixtures) {
            Key key = fixtures.KeyOf(128);
            byte[] iv = fixtures.Bytes(16);
            var cases = new[] {
                Tuple.Create(Status.ERR_LENGTH_NOT_MULTIPLE, fixtures.Bytes(17), "a partial block"),
                Tuple.Create(Status.ERR_BAD_PADDING, new byte[0], "empty input"),
            };
            foreach (var c in cases) {
                object thrown = Check.Throws<QuveloraException>(
                    () => WhiteBoxAes.Decrypt(c.Item2, key.DecryptBlob, iv), c.Item3);
                Check.True(thrown is System.Security.Cryptography.CryptographicException,
                           c.Item3 + " raises a CryptographicException");
                Check.Equal(c.Item1, ((QuveloraException)thrown).Status, c.Item3);
            }
        }

        static void PartialOverlap(Fixtures fixtures) {
            Key key = fixtures.KeyOf(128);
            byte[] buffer = fixtures.Bytes(64), iv = fixtures.Bytes(16);
            Check.Throws<ArgumentException>(
                () => WhiteBoxAes.Encrypt(new ReadOnlySpan<byte>(buffer, 0, 32),
                                          new Span<byte>(buffer, 16, 48), key.EncryptBlob, iv),
                "Encrypt into a later part of its input");
            Check.Throws<ArgumentException>(
                () => WhiteBoxAes.Decrypt(new ReadOnlySpan<byte>(buffer, 16, 32),
                                          new Span<byte>(buffer, 0, 48), key.DecryptBlob, iv),
                "Decrypt into an earlier part of its input");
        }
    }
}
