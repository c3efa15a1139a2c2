// WhiteBoxAes: encryption and decryption through the library with every
// argument checked before the call, over arrays and over spans, and
// transforms for streams.
using System;
using System.Runtime.InteropServices;
using System.Security.Cryptography;

namespace Quvelora {
    public static class WhiteBoxAes {
        public const int BlockSize = 16;

        // KeyBits gives the AES key size of a key blob from its length: the
        // blob holds 4 bytes of masks and Nr + 1 round keys of 16 bytes, with
        // Nr = 10, 12 or 14 for 128-, 192- and 256-bit keys.
        public static int KeyBits(int blobLength) {
            for (int bits = 128; bits <= 256; bits += 64) {
                int rounds = bits / 32 + 6;
                if (blobLength == 4 + BlockSize * (rounds + 1))
                    return bits;
            }
            throw new ArgumentException(
                string.Format("a key blob has 180, 212 or 244 bytes, not {0}", blobLength),
                "keyBlob");
        }

        // EncryptedLength is the output length of encrypting `plainLength`
        // bytes with `padding`; decryption needs room for its input length.
        public static int EncryptedLength(int plainLength, Padding padding) {
            Options.Check(padding);
            if (plainLength < 0)
                throw new ArgumentOutOfRangeException("plainLength");
            long blocks = padding == Padding.Pkcs7
                              ? plainLength / BlockSize + 1
                              : (plainLength + (long)BlockSize - 1) / BlockSize;
            if (blocks * BlockSize > int.MaxValue)
                throw new ArgumentOutOfRangeException(
                    "plainLength", "the encrypted length does not fit in 32 bits");
            return (int)(blocks * BlockSize);
        }

        // Encrypt returns the encryption of `data` with the encrypting
        // `keyBlob`, and in CBC mode the 16-byte `iv` (ECB takes none).
        public static byte[] Encrypt(byte[] data, byte[] keyBlob, byte[] iv = null,
                                     Mode mode = Mode.Cbc, Padding padding = Padding.Pkcs7) {
            if (data == null)
                throw new ArgumentNullException("data");
            CheckArrays(keyBlob, iv, mode, padding);
            var output = new byte[EncryptedLength(data.Length, padding)];
            Encrypt(data, output, keyBlob, iv, mode, padding);
            return output;
        }

        // Decrypt returns the decryption of `data` with the decrypting
        // `keyBlob` and, in CBC mode, `iv`; PKCS#7 padding is checked as
        // Decrypt(span) does and removed.
        public static byte[] Decrypt(byte[] data, byte[] keyBlob, byte[] iv = null,
                                     Mode mode = Mode.Cbc, Padding padding = Padding.Pkcs7) {
            if (data == null)
                throw new ArgumentNullException("data");
            CheckArrays(keyBlob, iv, mode, padding);
            var output = new byte[data.Length];
            int produced = Decrypt(data, output, keyBlob, iv, mode, padding);
            if (produced == output.Length)
                return output;
            var plain = output.AsSpan(0, produced).ToArray();
            Array.Clear(output, 0, output.Length);
            return plain;
        }

        // Encrypt encrypts `input` into `output` and returns the number of
        // bytes written, EncryptedLength(input.Length, padding). `output` may
        // start where `input` starts (in place, with room for the padding).
        public static int Encrypt(ReadOnlySpan<byte> input, Span<byte> output,
                                  ReadOnlySpan<byte> keyBlob, ReadOnlySpan<byte> iv = default,
                                  Mode mode = Mode.Cbc, Padding padding = Padding.Pkcs7) {
            CheckSpans(input, output, keyBlob, iv, mode, padding);
            return Call(true, input, output, keyBlob, iv, mode, padding);
        }

        // Decrypt decrypts `input` into `output`, which needs room for
        // input.Length bytes even when padding is removed, and returns the
        // number of plain bytes written. `output` may be `input` (in place).
        // PKCS#7 padding is checked as the platform's Aes checks it: the
        // last block must end in p bytes that all equal p, 1 <= p <= 16;
        // otherwise QuveloraException with ERR_BAD_PADDING, and `output`
        // is as it was.
        public static int Decrypt(ReadOnlySpan<byte> input, Span<byte> output,
                                  ReadOnlySpan<byte> keyBlob, ReadOnlySpan<byte> iv = default,
                                  Mode mode = Mode.Cbc, Padding padding = Padding.Pkcs7) {
            CheckSpans(input, output, keyBlob, iv, mode, padding);
            // Where the library would fail anyway, its status says why.
            if (padding == Padding.Pkcs7 && !input.IsEmpty && input.Length % BlockSize == 0 &&
                output.Length >= input.Length) {
                Span<byte> last = stackalloc byte[BlockSize];
                try {
                    Pkcs7.Count(input, last, keyBlob, iv, mode);
                } finally {
                    last.Clear();
                }
            }
            return Call(false, input, output, keyBlob, iv, mode, padding);
        }

        // TryEncrypt is Encrypt that returns false, with `bytesWritten` 0 and
        // nothing written, when `destination` is shorter than
        // EncryptedLength(input.Length, padding). Every other mistake throws
        // as Encrypt does.
        public static bool TryEncrypt(ReadOnlySpan<byte> input, Span<byte> destination,
                                      out int bytesWritten, ReadOnlySpan<byte> keyBlob,
                                      ReadOnlySpan<byte> iv = default, Mode mode = Mode.Cbc,
                                      Padding padding = Padding.Pkcs7) {
            CheckSpans(input, destination, keyBlob, iv, mode, padding);
            bytesWritten = 0;
            if (destination.Length < EncryptedLength(input.Length, padding))
                return false;
            bytesWritten = Call(true, input, destination, keyBlob, iv, mode, padding);
            return true;
        }

        // TryDecrypt is Decrypt that needs room only for the plain bytes, as
        // the platform's Aes.TryDecryptCbc does, and returns false, with
        // `bytesWritten` 0 and nothing written, when they do not fit in
        // `destination`. Bad padding and partial blocks throw as in Decrypt.
        public static bool TryDecrypt(ReadOnlySpan<byte> input, Span<byte> destination,
                                      out int bytesWritten, ReadOnlySpan<byte> keyBlob,
                                      ReadOnlySpan<byte> iv = default, Mode mode = Mode.Cbc,
                                      Padding padding = Padding.Pkcs7) {
            CheckSpans(input, destination, keyBlob, iv, mode, padding);
            bytesWritten = 0;
            int n = input.Length;
            // Empty input and partial blocks get the library's status.
            if (destination.Length >= n || n == 0 || n % BlockSize != 0) {
                bytesWritten = Decrypt(input, destination, keyBlob, iv, mode, padding);
                return true;
            }
            if (padding == Padding.Zero)
                return false;
            // The last block, decrypted first, gives the plain length before
            // anything is written; the blocks before it then go straight
            // into `destination`.
            Span<byte> last = stackalloc byte[BlockSize];
            try {
                int plain = n - Pkcs7.Count(input, last, keyBlob, iv, mode);
                if (destination.Length < plain)
                    return false;
                Call(false, input.Slice(0, n - BlockSize), destination.Slice(0, n - BlockSize),
                     keyBlob, iv, mode, Padding.Zero);
                last.Slice(0, plain - (n - BlockSize)).CopyTo(destination.Slice(n - BlockSize));
                bytesWritten = plain;
                return true;
            } finally {
                last.Clear();
            }
        }

        // CreateEncryptor is an ICryptoTransform that encrypts with the
        // encrypting `keyBlob` and, in CBC mode, `iv`, for CryptoStream or
        // TransformBlock/TransformFinalBlock calls: whole blocks chained
        // across calls, the padding added by TransformFinalBlock. It keeps
        // copies of `keyBlob` and `iv`, which Dispose wipes.
        public static ICryptoTransform CreateEncryptor(byte[] keyBlob, byte[] iv = null,
                                                       Mode mode = Mode.Cbc,
                                                       Padding padding = Padding.Pkcs7) {
            CheckArrays(keyBlob, iv, mode, padding);
            CheckSpans(default, default, keyBlob, iv, mode, padding);
            return new EncryptTransform(keyBlob, iv, mode, padding);
        }

        // CreateDecryptor is CreateEncryptor for decryption with the
        // decrypting `keyBlob`. With PKCS#7, TransformBlock holds back the
        // last block it was given, and TransformFinalBlock checks the
        // padding as Decrypt does and removes it.
        public static ICryptoTransform CreateDecryptor(byte[] keyBlob, byte[] iv = null,
                                                       Mode mode = Mode.Cbc,
                                                       Padding padding = Padding.Pkcs7) {
            CheckArrays(keyBlob, iv, mode, padding);
            CheckSpans(default, default, keyBlob, iv, mode, padding);
            return new DecryptTransform(keyBlob, iv, mode, padding);
        }

        // CheckArrays throws ArgumentNullException for a null `keyBlob` or CBC
        // `iv`, which the span forms would take for empty ones.
        static void CheckArrays(byte[] keyBlob, byte[] iv, Mode mode, Padding padding) {
            Options.Check(mode, padding);
            if (keyBlob == null)
                throw new ArgumentNullException("keyBlob");
            if (mode == Mode.Cbc && iv == null)
                throw new ArgumentNullException("iv", "CBC needs a 16-byte IV");
        }

        // CheckSpans checks what the library cannot: the options, blob and IV
        // lengths, and partial overlap.
        static void CheckSpans(ReadOnlySpan<byte> input, ReadOnlySpan<byte> output,
                               ReadOnlySpan<byte> keyBlob, ReadOnlySpan<byte> iv, Mode mode,
                               Padding padding) {
            Options.Check(mode, padding);
            KeyBits(keyBlob.Length);
            if (mode == Mode.Cbc && iv.Length != BlockSize)
                throw new ArgumentException(
                    string.Format("CBC needs a 16-byte IV, not {0} bytes", iv.Length), "iv");
            if (mode == Mode.Ecb && !iv.IsEmpty)
                throw new ArgumentException("ECB takes no IV", "iv");
            int offset;
            if (input.Overlaps(output, out offset) && offset != 0)
                throw new ArgumentException(
                    "input and output overlap without starting at the same byte", "output");
        }

        // Call calls the function that `encrypt`, `mode` and `padding`
        // select, with arguments that CheckSpans accepted, and turns a
        // failing status into an exception.
        internal static int Call(bool encrypt, ReadOnlySpan<byte> input, Span<byte> output,
                                 ReadOnlySpan<byte> keyBlob, ReadOnlySpan<byte> iv, Mode mode,
                                 Padding padding) {
            int keyBits = KeyBits(keyBlob.Length);
            // The library rejects null pointers even for empty buffers, and an
            // empty span may have none: stand-ins that are never read or
            // written take their place.
            byte inStandIn = 0, outStandIn = 0, ivStandIn = 0;
            ref byte inRef = ref First(input, ref inStandIn);
            ref byte outRef = ref First(output, ref outStandIn);
            ref byte blobRef = ref MemoryMarshal.GetReference(keyBlob);
            ref byte ivRef = ref First(iv, ref ivStandIn);
            int inLen = input.Length, outLen = output.Length;
            int status;
            string function;
            if (mode == Mode.Ecb && padding == Padding.Zero) {
                function = encrypt ? EntryPoints.EcbEncrypt : EntryPoints.EcbDecrypt;
                status = encrypt ? Native.EcbEncrypt(ref inRef, inLen, ref outRef, ref outLen,
                                                     keyBits, ref blobRef)
                                 : Native.EcbDecrypt(ref inRef, inLen, ref outRef, ref outLen,
                                                     keyBits, ref blobRef);
            } else if (mode == Mode.Ecb) {
                function = encrypt ? EntryPoints.EcbEncryptPkcs7 : EntryPoints.EcbDecryptPkcs7;
                status = encrypt ? Native.EcbEncryptPkcs7(ref inRef, inLen, ref outRef, ref outLen,
                                                          keyBits, ref blobRef)
                                 : Native.EcbDecryptPkcs7(ref inRef, inLen, ref outRef, ref outLen,
                                                          keyBits, ref blobRef);
            } else if (padding == Padding.Zero) {
                function = encrypt ? EntryPoints.CbcEncrypt : EntryPoints.CbcDecrypt;
                status = encrypt ? Native.CbcEncrypt(ref inRef, inLen, ref outRef, ref outLen,
                                                     keyBits, ref blobRef, ref ivRef)
                                 : Native.CbcDecrypt(ref inRef, inLen, ref outRef, ref outLen,
                                                     keyBits, ref blobRef, ref ivRef);
            } else {
                function = encrypt ? EntryPoints.CbcEncryptPkcs7 : EntryPoints.CbcDecryptPkcs7;
                status = encrypt ? Native.CbcEncryptPkcs7(ref inRef, inLen, ref outRef, ref outLen,
                                                          keyBits, ref blobRef, ref ivRef)
                                 : Native.CbcDecryptPkcs7(ref inRef, inLen, ref outRef, ref outLen,
                                                          keyBits, ref blobRef, ref ivRef);
            }
            if (status != (int)Status.STATUS_OK)
                throw new QuveloraException(function, (Status)status);
            return outLen;
        }

        // First is a reference to the first byte of `span`, or to
        // `standIn` when the span is empty.
        static ref byte First(ReadOnlySpan<byte> span, ref byte standIn) {
            if (span.IsEmpty)
                return ref standIn;
            return ref MemoryMarshal.GetReference(span);
        }
    }
}
