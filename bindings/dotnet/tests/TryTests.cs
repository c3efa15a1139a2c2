// TryTests: TryEncrypt and TryDecrypt write into a destination of exactly
// the output's size, in place too, and return false without writing when it
// is one byte short, as the platform's TryEncryptCbc and TryDecryptCbc do.
using System;

namespace Quvelora.Tests {
    static class TryTests {
        static readonly int[] Lengths = { 0, 1, 15, 16, 17, 32, 47, 100 };

        public static void AddTo(Runner runner, Fixtures fixtures) {
            foreach (Mode mode in new[] { Mode.Ecb, Mode.Cbc })
                foreach (Padding padding in new[] { Padding.Pkcs7, Padding.Zero }) {
                    Mode m = mode;
                    Padding p = padding;
                    runner.Add(string.Format("TryEncrypt and TryDecrypt, {0} {1}", m, p),
                               () => Sizes(fixtures, m, p));
                }
        }

        static void Sizes(Fixtures fixtures, Mode mode, Padding padding) {
            Key key = fixtures.KeyOf(192);
            foreach (int length in Lengths) {
                byte[] data = fixtures.Bytes(length), iv = fixtures.IvFor(mode);
                byte[] cipher = ReferenceAes.Encrypt(key.Aes, mode, padding, iv, data);
                byte[] plain = padding == Padding.Zero ? ReferenceAes.ZeroFilled(data) : data;
                string what = string.Format("{0} bytes", length);
                int written;

                if (cipher.Length > 0) {
                    byte[] shortOut = fixtures.Bytes(cipher.Length - 1);
                    byte[] before = (byte[])shortOut.Clone();
                    Check.True(!WhiteBoxAes.TryEncrypt(data, shortOut, out written, key.EncryptBlob,
                                                       iv, mode, padding),
                               "TryEncrypt into one byte less, " + what);
                    Check.Equal(0, written, "bytes written by a failed TryEncrypt, " + what);
                    Check.Bytes(before, shortOut, "the destination of a failed TryEncrypt");
                }
                var output = new byte[cipher.Length];
                Check.True(WhiteBoxAes.TryEncrypt(data, output, out written, key.EncryptBlob, iv,
                                                  mode, padding),
                           "TryEncrypt, " + what);
                Check.Equal(cipher.Length, written, "bytes encrypted, " + what);
                Check.Bytes(cipher, output, "TryEncrypt, " + what);

                if (plain.Length > 0) {
                    byte[] small = fixtures.Bytes(plain.Length - 1);
                    byte[] before = (byte[])small.Clone();
                    Check.True(!WhiteBoxAes.TryDecrypt(cipher, small, out written, key.DecryptBlob,
                                                       iv, mode, padding),
                               "TryDecrypt into one byte less, " + what);
                    Check.Equal(0, written, "bytes written by a failed TryDecrypt, " + what);
                    Check.Bytes(before, small, "the destination of a failed TryDecrypt, " + what);
                }
                if (cipher.Length == 0)
                    continue;  // only Zero padding has empty ciphertexts
                var exact = new byte[plain.Length];
                Check.True(WhiteBoxAes.TryDecrypt(cipher, exact, out written, key.DecryptBlob, iv,
                                                  mode, padding),
                           "TryDecrypt into the plain length, " + what);
                Check.Equal(plain.Length, written, "bytes decrypted, " + what);
                Check.Bytes(plain, exact, "TryDecrypt, " + what);

                byte[] buffer = (byte[])cipher.Clone();
                Check.True(WhiteBoxAes.TryDecrypt(buffer, buffer.AsSpan(0, plain.Length),
                                                  out written, key.DecryptBlob, iv, mode, padding),
                           "TryDecrypt in place, " + what);
                Check.Bytes(plain, buffer.AsSpan(0, written), "TryDecrypt in place, " + what);
            }
        }
    }
}
