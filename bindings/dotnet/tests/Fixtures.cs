// Fixtures: what the cases share: one provisioned key per key size, made
// on first use, and test data from a seeded generator whose seed is printed
// so that a failing run can be repeated.
using System;
using System.Collections.Generic;

namespace Quvelora.Tests {
    sealed class Fixtures : IDisposable {
        public static readonly int[] KeySizes = { 128, 192, 256 };

        readonly Dictionary<int, Lazy<Key>> keys_ = new Dictionary<int, Lazy<Key>>();
        readonly Random random_;

        public Fixtures(int seed) {
            random_ = new Random(seed);
            foreach (int bits in KeySizes) {
                int b = bits;
                keys_[b] = new Lazy<Key>(() => Keys.Random(b));
            }
        }

        // KeyOf is the key of `bits`, provisioned on first use.
        public Key KeyOf(int bits) => keys_[bits].Value;

        // Bytes is `count` bytes from the seeded generator.
        public byte[] Bytes(int count) {
            var bytes = new byte[count];
            random_.NextBytes(bytes);
            return bytes;
        }

        // Fill fills `bytes` from the seeded generator.
        public void Fill(byte[] bytes) => random_.NextBytes(bytes);

        // Dispose wipes the keys and blobs that were made.
        public void Dispose() {
            foreach (var key in keys_.Values) {
                if (!key.IsValueCreated)
                    continue;
                foreach (byte[] secret in new[] { key.Value.Aes, key.Value.EncryptBlob,
                                                  key.Value.DecryptBlob })
                    Array.Clear(secret, 0, secret.Length);
            }
        }

        // IvFor is a random IV in CBC mode and none in ECB mode.
        public byte[] IvFor(Mode mode) => mode == Mode.Cbc ? Bytes(16) : null;
    }
}
