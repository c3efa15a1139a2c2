// Pkcs7: the padding check of the platform's Aes, which the library leaves
// looser on purpose (it reads only the count byte, for callers whose peers
// fill with other bytes). The binding's users expect the platform's rule.
using System;

namespace Quvelora {
    static class Pkcs7 {
        // Count decrypts the last block of `input` (a non-zero number of
        // whole blocks, arguments checked) alone into the 16-byte `last`,
        // using the block before it or `iv` as its CBC chaining value, and
        // returns its padding length p. Unless the block ends in p bytes of
        // value p, 1 <= p <= 16, it throws QuveloraException with
        // ERR_BAD_PADDING. The caller wipes `last`. Nothing else is written,
        // so that a refused ciphertext leaves the caller's output alone even
        // in place.
        public static int Count(ReadOnlySpan<byte> input, Span<byte> last,
                                ReadOnlySpan<byte> keyBlob, ReadOnlySpan<byte> iv, Mode mode) {
            const int block = WhiteBoxAes.BlockSize;
            int n = input.Length;
            ReadOnlySpan<byte> chain = mode == Mode.Ecb ? default
                                       : n > block      ? input.Slice(n - 2 * block, block)
                                                        : iv;
            WhiteBoxAes.Call(false, input.Slice(n - block), last, keyBlob, chain, mode,
                             Padding.Zero);
            // Without branches on the plain bytes: how a check fails is what
            // a padding oracle measures.
            int count = last[block - 1];
            int bad = ((count - 1) | (block - count)) >> 31;  // -1 unless 1 <= p <= 16
            for (int i = 0; i < block; ++i) {
                int fromEnd = block - i;                     // 16 .. 1
                int isPadding = ~((count - fromEnd) >> 31);  // -1 where fromEnd <= p
                bad |= isPadding & (last[i] ^ count);
            }
            if (bad != 0) {
                string function =
                    mode == Mode.Ecb ? EntryPoints.EcbDecryptPkcs7 : EntryPoints.CbcDecryptPkcs7;
                throw new QuveloraException(
                    function, Status.ERR_BAD_PADDING,
                    function + ": bad PKCS#7 padding, the last block does not end in p bytes " +
                        "of value p with 1 <= p <= 16 (ERR_BAD_PADDING)");
            }
            return count;
        }
    }
}
