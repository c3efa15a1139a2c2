"""quvelora_dynamic: white-box AES through the quvelora_dynamic library.

    import quvelora_dynamic
    lib = quvelora_dynamic.load()
    ciphertext = lib.encrypt(data, encrypt_blob, iv=iv)
    plaintext = lib.decrypt(ciphertext, decrypt_blob, iv=iv)

Key blobs come from `quvelora keyblob`; the key size follows from a blob's
length. Errors follow the `cryptography` package: bad data (padding,
lengths, buffers) raises QuveloraError, a ValueError carrying the library's
status; wrong arguments raise ValueError or TypeError; a finalized stream
raises AlreadyFinalized.
"""

from ._about import package_version as _package_version
from ._library import Library
from ._loader import ENVIRONMENT_VARIABLE, LibraryNotFoundError, library_file_name, load
from ._native import BLOCK, EXPORTS, INT32_MAX
from ._options import BLOB_KEY_BITS, MODES, PADDINGS, encrypted_length, key_bits_for_blob
from ._status import (
    ERR_BAD_PADDING,
    ERR_INVALID_LENGTH,
    ERR_KEY_BITS,
    ERR_LENGTH_NOT_MULTIPLE,
    ERR_NULL_POINTER,
    ERR_OUTPUT_TOO_SMALL,
    STATUS_NAMES,
    STATUS_OK,
    AlreadyFinalized,
    QuveloraError,
    status_name,
)
from ._stream import Decryptor, Encryptor

__version__: str = _package_version()

__all__ = [
    "AlreadyFinalized",
    "BLOB_KEY_BITS",
    "BLOCK",
    "Decryptor",
    "ENVIRONMENT_VARIABLE",
    "ERR_BAD_PADDING",
    "ERR_INVALID_LENGTH",
    "ERR_KEY_BITS",
    "ERR_LENGTH_NOT_MULTIPLE",
    "ERR_NULL_POINTER",
    "ERR_OUTPUT_TOO_SMALL",
    "EXPORTS",
    "Encryptor",
    "INT32_MAX",
    "Library",
    "LibraryNotFoundError",
    "MODES",
    "PADDINGS",
    "QuveloraError",
    "STATUS_NAMES",
    "STATUS_OK",
    "__version__",
    "encrypted_length",
    "key_bits_for_blob",
    "library_file_name",
    "load",
    "status_name",
]
