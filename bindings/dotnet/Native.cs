// Native: the eight functions of quvelora_dynamic.h, declared exactly as the
// header declares them, and the status codes they return.
using System.Runtime.InteropServices;

namespace Quvelora {
    // Status: the header's enum quvelora_dynamic_status, names and values.
    public enum Status : int {
        STATUS_OK = 0,
        ERR_NULL_POINTER = 0x10001000,
        ERR_KEY_BITS = 0x10001001,
        ERR_OUTPUT_TOO_SMALL = 0x10001002,
        ERR_LENGTH_NOT_MULTIPLE = 0x10001003,
        ERR_INVALID_LENGTH = 0x10001004,
        ERR_BAD_PADDING = 0x10001005,
    }

    // EntryPoints: the header's names of the eight functions.
    public static class EntryPoints {
        public const string EcbEncrypt = "quvelora_dynamic_ecb_encrypt";
        public const string EcbDecrypt = "quvelora_dynamic_ecb_decrypt";
        public const string CbcEncrypt = "quvelora_dynamic_cbc_encrypt";
        public const string CbcDecrypt = "quvelora_dynamic_cbc_decrypt";
        public const string EcbEncryptPkcs7 = "quvelora_dynamic_ecb_encrypt_pkcs7";
        public const string EcbDecryptPkcs7 = "quvelora_dynamic_ecb_decrypt_pkcs7";
        public const string CbcEncryptPkcs7 = "quvelora_dynamic_cbc_encrypt_pkcs7";
        public const string CbcDecryptPkcs7 = "quvelora_dynamic_cbc_decrypt_pkcs7";
    }

    // Native is the raw calling surface: every buffer is passed as a reference
    // to its first byte (`ref array[0]` or MemoryMarshal.GetReference of a
    // span), which the marshaller pins and hands over as a pointer. `outLen`
    // is `ref`, never `out`: the library reads it as the capacity of `output`
    // before writing the produced length, and an `out` parameter would reach
    // it as 0 and fail every call with ERR_OUTPUT_TOO_SMALL. WhiteBoxAes is
    // the checked layer over these.
    public static class Native {
        // Library is the name every declaration imports. Windows finds
        // quvelora_dynamic.dll from it; on Linux, Mono maps it through
        // Quvelora.dll.config to the versioned libquvelora_dynamic.so.0, the
        // only name an installed library is guaranteed to have (the unversioned
        // .so is a development symlink).
        public const string Library = "quvelora_dynamic";

        [DllImport(Library, EntryPoint = EntryPoints.EcbEncrypt,
                   CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int EcbEncrypt(ref byte input, int inLen, ref byte output,
                                            ref int outLen, int keyBits, ref byte keyBlob);

        [DllImport(Library, EntryPoint = EntryPoints.EcbDecrypt,
                   CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int EcbDecrypt(ref byte input, int inLen, ref byte output,
                                            ref int outLen, int keyBits, ref byte keyBlob);

        [DllImport(Library, EntryPoint = EntryPoints.CbcEncrypt,
                   CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int CbcEncrypt(ref byte input, int inLen, ref byte output,
                                            ref int outLen, int keyBits, ref byte keyBlob,
                                            ref byte iv);

        [DllImport(Library, EntryPoint = EntryPoints.CbcDecrypt,
                   CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int CbcDecrypt(ref byte input, int inLen, ref byte output,
                                            ref int outLen, int keyBits, ref byte keyBlob,
                                            ref byte iv);

        [DllImport(Library, EntryPoint = EntryPoints.EcbEncryptPkcs7,
                   CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int EcbEncryptPkcs7(ref byte input, int inLen, ref byte output,
                                                 ref int outLen, int keyBits, ref byte keyBlob);

        [DllImport(Library, EntryPoint = EntryPoints.EcbDecryptPkcs7,
                   CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int EcbDecryptPkcs7(ref byte input, int inLen, ref byte output,
                                                 ref int outLen, int keyBits, ref byte keyBlob);

        [DllImport(Library, EntryPoint = EntryPoints.CbcEncryptPkcs7,
                   CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int CbcEncryptPkcs7(ref byte input, int inLen, ref byte output,
                                                 ref int outLen, int keyBits, ref byte keyBlob,
                                                 ref byte iv);

        [DllImport(Library, EntryPoint = EntryPoints.CbcDecryptPkcs7,
                   CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int CbcDecryptPkcs7(ref byte input, int inLen, ref byte output,
                                                 ref int outLen, int keyBits, ref byte keyBlob,
                                                 ref byte iv);
    }
}
