// What an overwrite carries over from the file it replaces besides its
// bytes, and why a file cannot be overwritten.
#ifndef QUVELORA_TOOLS_FILE_ATTRIBUTES_H
#define QUVELORA_TOOLS_FILE_ATTRIBUTES_H

#if !defined(_WIN32)

#include <string>

namespace quvelora::tools {

// copy_extended_attributes gives the open file `to_fd` the extended
// attributes of the file at `from`, the POSIX ACLs (system.posix_acl_*)
// among them unless `with_acl` is false. Attributes of the trusted and
// security namespaces that the user may not set are left out, as cp
// --preserve=xattr leaves them. Returns 0, or the errno of a user or ACL
// attribute that could not be copied. A platform or file system without
// extended attributes has none to copy, which is 0.
int copy_extended_attributes(const std::string& from, int to_fd, bool with_acl);

// locked_file_reason names why the open file `fd` refuses to be rewritten:
// " (the file is append-only)", " (the file is immutable)", or "" when its
// flags say nothing or cannot be read. It explains an EPERM from open.
std::string locked_file_reason(int fd);

}  // namespace quvelora::tools

#endif

#endif
