// Keys: random AES keys and their key blobs for this build, made by the
// quvelora-keyblob program with the key on its standard input.
using System;
using System.Diagnostics;
using System.IO;
using System.Security.Cryptography;

namespace Quvelora.Tests {
    sealed class Key {
        public byte[] Aes;
        public byte[] EncryptBlob;
        public byte[] DecryptBlob;
    }

    static class Keys {
        // Random makes a random key of `bits` and provisions both blobs.
        public static Key Random(int bits) {
            var aes = new byte[bits / 8];
            using (var rng = RandomNumberGenerator.Create()) rng.GetBytes(aes);
            return new Key { Aes = aes, EncryptBlob = Blob(aes, "encrypt"),
                             DecryptBlob = Blob(aes, "decrypt") };
        }

        // Blob runs the tool for `direction` and returns the blob it writes to
        // its standard output; the key never shows in its command line.
        static byte[] Blob(byte[] key, string direction) {
            var start = new ProcessStartInfo(Settings.KeyblobTool) {
                Arguments = string.Format("--encodings \"{0}\" --direction {1} --key-file -",
                                          Settings.KeyEncodings, direction),
                UseShellExecute = false,
                RedirectStandardInput = true,
                RedirectStandardOutput = true,
            };
            using (var tool = Process.Start(start)) {
                // Bytes rather than a string, so that the key text can be wiped.
                byte[] hex = Hex(key);
                tool.StandardInput.BaseStream.Write(hex, 0, hex.Length);
                Array.Clear(hex, 0, hex.Length);
                tool.StandardInput.Close();
                var blob = new MemoryStream();
                tool.StandardOutput.BaseStream.CopyTo(blob);
                tool.WaitForExit();
                byte[] result = blob.ToArray();
                Array.Clear(blob.GetBuffer(), 0, (int)blob.Length);
                Check.Equal(0, tool.ExitCode, "quvelora-keyblob --direction " + direction);
                return result;
            }
        }

        // Hex is `key` as lowercase hex digits in ASCII.
        static byte[] Hex(byte[] key) {
            const string digits = "0123456789abcdef";
            var hex = new byte[key.Length * 2];
            for (int i = 0; i < key.Length; ++i) {
                hex[2 * i] = (byte)digits[key[i] >> 4];
                hex[2 * i + 1] = (byte)digits[key[i] & 15];
            }
            return hex;
        }
    }
}
