// QuveloraException: a call into the library that returned a status other
// than STATUS_OK, or a decryption whose padding the binding refused.
using System.Security.Cryptography;

namespace Quvelora {
    // A CryptographicException, as the platform's Aes throws for bad padding
    // or a partial block, so that callers who catch that catch this too.
    public sealed class QuveloraException : CryptographicException {
        // QuveloraException records the failing `function` (its name in the
        // header) and the `status` it returned.
        public QuveloraException(string function, Status status)
            : this(function, status,
                   string.Format("{0} returned {1} (0x{2:x8})", function, status, (int)status)) {}

        // QuveloraException records `function` and `status` with `message`,
        // for a failure the binding finds after the library returned
        // STATUS_OK.
        public QuveloraException(string function, Status status, string message) : base(message) {
            Function = function;
            Status = status;
        }

        public string Function { get; }
        public Status Status { get; }
    }
}
