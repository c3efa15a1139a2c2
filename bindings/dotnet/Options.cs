// Mode and Padding: the choices that pick one of the eight functions.
using System;

namespace Quvelora {
    public enum Mode {
        Ecb,
        Cbc,
    }

    // Zero fills a partial last block with zero bytes on encryption and
    // removes nothing on decryption; Pkcs7 always adds 1 to 16 bytes and
    // removes them again.
    public enum Padding {
        Pkcs7,
        Zero,
    }

    static class Options {
        // Check throws ArgumentOutOfRangeException for a `mode` or `padding`
        // that names no member: a cast integer would otherwise pick a function
        // by accident.
        public static void Check(Mode mode, Padding padding) {
            if (mode != Mode.Ecb && mode != Mode.Cbc)
                throw new ArgumentOutOfRangeException("mode", mode, "not a Quvelora.Mode");
            Check(padding);
        }

        public static void Check(Padding padding) {
            if (padding != Padding.Pkcs7 && padding != Padding.Zero)
                throw new ArgumentOutOfRangeException("padding", padding, "not a Quvelora.Padding");
        }
    }
}
