// AgreementTests: every mode, padding and key size over a table of lengths,
// through arrays and in place through spans, against the platform's AES.
namespace Quvelora.Tests {
    static class AgreementTests {
        static readonly int[] Lengths = { 0, 1, 15, 16, 17, 31, 32, 33, 100, 255, 256, 1000, 4099 };

        public static void AddTo(Runner runner, Fixtures fixtures) {
            foreach (Mode mode in new[] { Mode.Ecb, Mode.Cbc })
                foreach (Padding padding in new[] { Padding.Pkcs7, Padding.Zero }) {
                    Mode m = mode;
                    Padding p = padding;
                    runner.Add(string.Format("empty spans {0} {1}", m, p),
                               () => EmptySpans(fixtures, m, p));
                    foreach (int bits in Fixtures.KeySizes)
                        foreach (int length in Lengths) {
                            int b = bits, n = length;
                            runner.Add(
                                string.Format("agrees {0} {1} AES-{2} {3} bytes", m, p, b, n),
                                () => Agrees(fixtures, m, p, b, n));
                        }
                }
        }

        // EmptySpans: spans with no memory behind them (`default`) reach the
        // library as valid pointers, which it requires even for no bytes.
        static void EmptySpans(Fixtures fixtures, Mode mode, Padding padding) {
            Key key = fixtures.KeyOf(128);
            byte[] iv = fixtures.IvFor(mode);
            byte[] expected = ReferenceAes.Encrypt(key.Aes, mode, padding, iv, new byte[0]);
            var output = new byte[expected.Length];
            Check.Equal(expected.Length,
                        WhiteBoxAes.Encrypt(default(System.ReadOnlySpan<byte>), output,
                                            key.EncryptBlob, iv, mode, padding),
                        "bytes encrypted");
            Check.Bytes(expected, output, "encrypted");
            if (padding == Padding.Zero)
                Check.Equal(0,
                            WhiteBoxAes.Decrypt(default(System.ReadOnlySpan<byte>),
                                                default(System.Span<byte>), key.DecryptBlob, iv,
                                                mode, padding),
                            "bytes decrypted");
        }

        static void Agrees(Fixtures fixtures, Mode mode, Padding padding, int bits, int length) {
            Key key = fixtures.KeyOf(bits);
            byte[] data = fixtures.Bytes(length);
            byte[] iv = fixtures.IvFor(mode);
            byte[] expected = ReferenceAes.Encrypt(key.Aes, mode, padding, iv, data);
            // Zero fill stays in the decrypted output.
            byte[] plain = padding == Padding.Zero ? ReferenceAes.ZeroFilled(data) : data;
            Check.Bytes(plain, ReferenceAes.Decrypt(key.Aes, mode, padding, iv, expected),
                        "the platform's round trip");

            byte[] cipher = WhiteBoxAes.Encrypt(data, key.EncryptBlob, iv, mode, padding);
            Check.Bytes(expected, cipher, "Encrypt(byte[])");
            Check.Bytes(plain, WhiteBoxAes.Decrypt(cipher, key.DecryptBlob, iv, mode, padding),
                        "Decrypt(byte[])");

            var buffer = new byte[WhiteBoxAes.EncryptedLength(length, padding)];
            Check.Equal(expected.Length, buffer.Length, "EncryptedLength");
            data.CopyTo(buffer, 0);
            int written = WhiteBoxAes.Encrypt(new System.ReadOnlySpan<byte>(buffer, 0, length),
                                              buffer, key.EncryptBlob, iv, mode, padding);
            Check.Equal(expected.Length, written, "bytes encrypted in place");
            Check.Bytes(expected, buffer, "encrypted in place");
            written = WhiteBoxAes.Decrypt(buffer, buffer, key.DecryptBlob, iv, mode, padding);
            Check.Bytes(plain, new System.ReadOnlySpan<byte>(buffer, 0, written),
                        "decrypted in place");
        }
    }
}
