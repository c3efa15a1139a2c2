// PaddingTests: PKCS#7 decryption refuses every last block that the
// platform's Aes refuses, through each way of decrypting, and leaves the
// output alone; the library itself checks only the count byte.
using System;
using System.IO;
using System.Security.Cryptography;

namespace Quvelora.Tests {
    static class PaddingTests {
        // Malformed endings of the last plain block: the last byte is the
        // count p, and the bytes given before it are the rest of the block's
        // end, the first of them not equal to p.
        static readonly byte[][] Malformed = {
            new byte[] { 7, 9, 3 },  // the issue's: 13 bytes by the count alone
            new byte[] { 1, 2 },
            new byte[] { 3, 2, 2, 3 },
            new byte[] { 4, 5, 5, 5, 5 },
            new byte[] { 0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16 },
            new byte[] { 16, 16, 16, 16, 16, 16, 16, 15, 16, 16, 16, 16, 16, 16, 16, 16 },
            new byte[] { 9, 9, 9, 9, 9, 9, 9, 8, 9 },
            new byte[] { 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 16 },
            new byte[] { 0 },   // no count
            new byte[] { 17 },  // more than a block
            new byte[] { 255 },
        };

        public static void AddTo(Runner runner, Fixtures fixtures) {
            foreach (Mode mode in new[] { Mode.Ecb, Mode.Cbc })
                foreach (byte[] ending in Malformed) {
                    Mode m = mode;
                    byte[] e = ending;
                    runner.Add(string.Format("padding ending {0} is refused, {1}",
                                             BitConverter.ToString(e), m),
                               () => Refused(fixtures, m, e));
                }
        }

        static void Refused(Fixtures fixtures, Mode mode, byte[] ending) {
            Key key = fixtures.KeyOf(128);
            byte[] iv = fixtures.IvFor(mode);
            foreach (int blocks in new[] { 1, 3 }) {
                byte[] plain = fixtures.Bytes(16 * blocks);
                ending.CopyTo(plain, plain.Length - ending.Length);
                byte[] cipher = ReferenceAes.Encrypt(key.Aes, mode, Padding.Zero, iv, plain);
                string what = string.Format("{0} blocks", blocks);
                Check.Throws<CryptographicException>(
                    () => ReferenceAes.Decrypt(key.Aes, mode, Padding.Pkcs7, iv, cipher),
                    "the platform refuses it, " + what);

                Check.Status(Status.ERR_BAD_PADDING,
                             () => WhiteBoxAes.Decrypt(cipher, key.DecryptBlob, iv, mode),
                             "Decrypt(byte[]), " + what);
                byte[] output = fixtures.Bytes(cipher.Length), before = (byte[])output.Clone();
                Check.Status(Status.ERR_BAD_PADDING,
                             () => WhiteBoxAes.Decrypt(cipher, output, key.DecryptBlob, iv, mode),
                             "Decrypt(span), " + what);
                Check.Bytes(before, output, "the output after Decrypt(span), " + what);
                Check.Status(Status.ERR_BAD_PADDING, () => {
                    int written;
                    WhiteBoxAes.TryDecrypt(cipher, output.AsSpan(0, cipher.Length - 16),
                                           out written, key.DecryptBlob, iv, mode);
                }, "TryDecrypt, " + what);
                Check.Bytes(before, output, "the output after TryDecrypt, " + what);
                byte[] inPlace = (byte[])cipher.Clone();
                Check.Status(Status.ERR_BAD_PADDING,
                             () => WhiteBoxAes.Decrypt(inPlace, inPlace, key.DecryptBlob, iv, mode),
                             "Decrypt in place, " + what);
                Check.Bytes(cipher, inPlace, "the ciphertext after Decrypt in place, " + what);
                Check.Throws<CryptographicException>(() => {
                    using (var d = WhiteBoxAes.CreateDecryptor(key.DecryptBlob, iv, mode)) using (
                        var s = new CryptoStream(new MemoryStream(), d, CryptoStreamMode.Write))
                        s.Write(cipher, 0, cipher.Length);
                }, "CryptoStream, " + what);
            }
        }
    }
}
