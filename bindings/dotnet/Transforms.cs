// Transforms: WhiteBoxAes.CreateEncryptor and CreateDecryptor, the
// ICryptoTransform that CryptoStream drives, with the platform's semantics:
// TransformBlock takes whole blocks and chains CBC across calls,
// TransformFinalBlock adds or removes the padding and starts over with the
// IV it was made with.
using System;
using System.Security.Cryptography;

namespace Quvelora {
    abstract class BlockTransform : ICryptoTransform {
        protected const int Block = WhiteBoxAes.BlockSize;

        protected readonly byte[] blob_;
        protected readonly Mode mode_;
        protected readonly Padding padding_;
        readonly byte[] iv_;
        // chain_ is the CBC chaining value of the next block: the IV, then the
        // last ciphertext block so far.
        protected readonly byte[] chain_;
        bool disposed_;

        // BlockTransform keeps copies of `keyBlob` and `iv`, which
        // WhiteBoxAes checked.
        protected BlockTransform(byte[] keyBlob, byte[] iv, Mode mode, Padding padding) {
            blob_ = (byte[])keyBlob.Clone();
            mode_ = mode;
            padding_ = padding;
            iv_ = mode == Mode.Cbc ? (byte[])iv.Clone() : Array.Empty<byte>();
            chain_ = (byte[])iv_.Clone();
        }

        public int InputBlockSize => Block;
        public int OutputBlockSize => Block;
        public bool CanTransformMultipleBlocks => true;
        public bool CanReuseTransform => true;

        public abstract int TransformBlock(byte[] inputBuffer, int inputOffset, int inputCount,
                                           byte[] outputBuffer, int outputOffset);
        public abstract byte[] TransformFinalBlock(byte[] inputBuffer, int inputOffset,
                                                   int inputCount);

        // Dispose wipes the blob, the IV and whatever the transform holds.
        public void Dispose() {
            if (disposed_)
                return;
            disposed_ = true;
            Array.Clear(blob_, 0, blob_.Length);
            Array.Clear(iv_, 0, iv_.Length);
            Array.Clear(chain_, 0, chain_.Length);
            Wipe();
        }

        protected virtual void Wipe() {}

        // Chain is the chaining value to pass to the library: none in ECB.
        protected ReadOnlySpan<byte> Chain => chain_;

        // Restart forgets the stream, so that the next call begins a new one
        // with the original IV.
        protected virtual void Restart() { iv_.CopyTo(chain_, 0); }

        // Input checks the caller's `buffer`, `offset` and `count` and returns
        // them as a span; TransformBlock also needs whole blocks.
        protected ReadOnlySpan<byte> Input(byte[] buffer, int offset, int count, bool wholeBlocks) {
            if (disposed_)
                throw new ObjectDisposedException(GetType().Name);
            if (buffer == null)
                throw new ArgumentNullException("inputBuffer");
            if (offset < 0)
                throw new ArgumentOutOfRangeException("inputOffset");
            if (count < 0)
                throw new ArgumentOutOfRangeException("inputCount");
            if (count > buffer.Length - offset)
                throw new ArgumentException("inputOffset and inputCount reach past inputBuffer",
                                            "inputCount");
            if (wholeBlocks && count % Block != 0)
                throw new ArgumentException("TransformBlock takes whole 16-byte blocks",
                                            "inputCount");
            return new ReadOnlySpan<byte>(buffer, offset, count);
        }

        // Output is `count` bytes of the caller's `buffer` from `offset`.
        protected static Span<byte> Output(byte[] buffer, int offset, int count) {
            if (buffer == null)
                throw new ArgumentNullException("outputBuffer");
            if (offset < 0)
                throw new ArgumentOutOfRangeException("outputOffset");
            if (count > buffer.Length - offset)
                throw new ArgumentException(
                    string.Format("outputBuffer has no room for {0} bytes at outputOffset", count),
                    "outputBuffer");
            return new Span<byte>(buffer, offset, count);
        }

        // Blocks encrypts or decrypts the whole blocks of `input` into
        // `output` (in place or apart) and moves the chaining value on.
        protected void Blocks(bool encrypt, ReadOnlySpan<byte> input, Span<byte> output) {
            if (input.IsEmpty)
                return;
            int offset;
            if (input.Overlaps(output, out offset) && offset != 0)
                throw new ArgumentException(
                    "outputBuffer overlaps inputBuffer without starting at the same byte",
                    "outputBuffer");
            Span<byte> next = stackalloc byte[Block];
            if (!encrypt)
                input.Slice(input.Length - Block).CopyTo(next);  // before in place overwrites it
            WhiteBoxAes.Call(encrypt, input, output, blob_, Chain, mode_, Padding.Zero);
            if (encrypt)
                output.Slice(input.Length - Block, Block).CopyTo(next);
            if (mode_ == Mode.Cbc)
                next.CopyTo(chain_);
        }
    }

    sealed class EncryptTransform : BlockTransform {
        public EncryptTransform(byte[] keyBlob, byte[] iv, Mode mode, Padding padding)
            : base(keyBlob, iv, mode, padding) {}

        public override int TransformBlock(byte[] inputBuffer, int inputOffset, int inputCount,
                                           byte[] outputBuffer, int outputOffset) {
            ReadOnlySpan<byte> input = Input(inputBuffer, inputOffset, inputCount, true);
            Blocks(true, input, Output(outputBuffer, outputOffset, inputCount));
            return inputCount;
        }

        public override byte[] TransformFinalBlock(byte[] inputBuffer, int inputOffset,
                                                   int inputCount) {
            ReadOnlySpan<byte> input = Input(inputBuffer, inputOffset, inputCount, false);
            try {
                var output = new byte[WhiteBoxAes.EncryptedLength(inputCount, padding_)];
                WhiteBoxAes.Call(true, input, output, blob_, Chain, mode_, padding_);
                return output;
            } finally {
                Restart();
            }
        }
    }

    sealed class DecryptTransform : BlockTransform {
        // held_ is the last ciphertext block given to TransformBlock, kept
        // back with PKCS#7 because it may be the one with the padding.
        readonly byte[] held_ = new byte[Block];
        bool holding_;

        public DecryptTransform(byte[] keyBlob, byte[] iv, Mode mode, Padding padding)
            : base(keyBlob, iv, mode, padding) {}

        public override int TransformBlock(byte[] inputBuffer, int inputOffset, int inputCount,
                                           byte[] outputBuffer, int outputOffset) {
            ReadOnlySpan<byte> input = Input(inputBuffer, inputOffset, inputCount, true);
            if (padding_ == Padding.Zero) {
                Blocks(false, input, Output(outputBuffer, outputOffset, inputCount));
                return inputCount;
            }
            if (inputCount == 0)
                return 0;
            int produced = holding_ ? inputCount : inputCount - Block;
            Span<byte> output = Output(outputBuffer, outputOffset, produced);
            // The held block's plain text goes first, so the input's would
            // land 16 bytes on from where it starts: a copy keeps an
            // overlapping output from overwriting input not yet decrypted.
            if (holding_ && input.Overlaps(output))
                input = input.ToArray();
            Span<byte> next = stackalloc byte[Block];
            input.Slice(inputCount - Block).CopyTo(next);
            if (holding_) {
                Blocks(false, held_, output.Slice(0, Block));
                output = output.Slice(Block);
            }
            Blocks(false, input.Slice(0, inputCount - Block), output);
            next.CopyTo(held_);
            holding_ = true;
            return produced;
        }

        public override byte[] TransformFinalBlock(byte[] inputBuffer, int inputOffset,
                                                   int inputCount) {
            ReadOnlySpan<byte> input = Input(inputBuffer, inputOffset, inputCount, false);
            try {
                if (padding_ == Padding.Zero) {
                    var plain = new byte[inputCount];
                    WhiteBoxAes.Call(false, input, plain, blob_, Chain, mode_, padding_);
                    return plain;
                }
                int held = holding_ ? Block : 0;
                var buffer = new byte[held + inputCount];
                try {
                    held_.AsSpan(0, held).CopyTo(buffer);
                    input.CopyTo(buffer.AsSpan(held));
                    int n = WhiteBoxAes.Decrypt(buffer, buffer, blob_, Chain, mode_, padding_);
                    return buffer.AsSpan(0, n).ToArray();
                } finally {
                    Array.Clear(buffer, 0, buffer.Length);
                }
            } finally {
                Restart();
            }
        }

        protected override void Restart() {
            base.Restart();
            Wipe();
        }

        protected override void Wipe() {
            Array.Clear(held_, 0, held_.Length);
            holding_ = false;
        }
    }
}
