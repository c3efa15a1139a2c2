// Whether a file system clearly has room for an output, so that reserving
// the room first would cost time and tell nothing.
#ifndef QUVELORA_TOOLS_FREE_SPACE_H
#define QUVELORA_TOOLS_FREE_SPACE_H

#if !defined(_WIN32)

namespace quvelora::tools {

// room_is_clear says whether the file system of the open file `fd` has room
// for `len` more bytes with a margin to spare: its free space for an
// unprivileged user (statvfs f_bavail) holds `len`, an eighth of `len` more
// for metadata and copy-on-write estimates, and 16 MiB for other writers
// meanwhile. It is false when the file system says nothing, and when any
// quota is on there (user, group or project), since statvfs does not see
// a quota's limit. A true answer is no promise: a write can still fail
// with ENOSPC when others fill the file system first.
bool room_is_clear(int fd, long long len);

}  // namespace quvelora::tools

#endif

#endif
