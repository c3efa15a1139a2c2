// Mode and Padding: the choices that pick one of the eight functions.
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
}
