// QuveloraException: a call into the library that returned a status other
// than STATUS_OK.
using System;

namespace Quvelora {
    public sealed class QuveloraException : Exception {
        // QuveloraException records the failing `function` (its name in the
        // header) and the `status` it returned.
        public QuveloraException(string function, Status status)
            : base(string.Format("{0} returned {1} (0x{2:x8})", function, status, (int)status)) {
            Function = function;
            Status = status;
        }

        public string Function { get; }
        public Status Status { get; }
    }
}
