// ReferenceAes: the platform's own AES (System.Security.Cryptography.Aes),
// which the binding's output is compared with.
using System;
using System.Security.Cryptography;

namespace Quvelora.Tests {
    static class ReferenceAes {
        // Encrypt encrypts `data` with `key`; zero fill is done here and the
        // platform pads nothing, because its Zeros mode is not the library's
        // rule for empty input.
        public static byte[] Encrypt(byte[] key, Mode mode, Padding padding, byte[] iv,
                                     byte[] data) {
            if (padding == Padding.Zero)
                data = ZeroFilled(data);
            using (var aes = Create(key, mode, padding, iv)) using (
                var t = aes.CreateEncryptor()) return t.TransformFinalBlock(data, 0, data.Length);
        }

        // Decrypt decrypts `data` with `key`, removing PKCS#7 padding only.
        public static byte[] Decrypt(byte[] key, Mode mode, Padding padding, byte[] iv,
                                     byte[] data) {
            using (var aes = Create(key, mode, padding, iv)) using (
                var t = aes.CreateDecryptor()) return t.TransformFinalBlock(data, 0, data.Length);
        }

        // ZeroFilled is `data` followed by zero bytes up to a whole block.
        public static byte[] ZeroFilled(byte[] data) {
            var filled = new byte[(data.Length + 15) / 16 * 16];
            Array.Copy(data, filled, data.Length);
            return filled;
        }

        public static Aes Create(byte[] key, Mode mode, Padding padding, byte[] iv) {
            var aes = Aes.Create();
            aes.Key = key;
            aes.Mode = mode == Mode.Cbc ? CipherMode.CBC : CipherMode.ECB;
            aes.Padding = padding == Padding.Pkcs7 ? PaddingMode.PKCS7 : PaddingMode.None;
            if (iv != null)
                aes.IV = iv;
            return aes;
        }
    }
}
