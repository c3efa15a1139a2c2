// Whole-file reads and outputs that never destroy what they replace.
#ifndef QUVELORA_TOOLS_FILES_H
#define QUVELORA_TOOLS_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quvelora::tools {

// read_file reads at most `max_bytes` bytes of `path`; a longer file is an
// error, and so is a directory. Returns false with a message naming the
// path and the system's cause in `error`.
bool read_file(const std::string& path, std::size_t max_bytes, std::vector<std::uint8_t>& data,
               std::string& error);

// open_failure is the message for `path` that could not be opened for
// reading with `error_number`: a directory is named as one, which Windows
// reports only as "Permission denied".
std::string open_failure(const std::string& path, int error_number);

// output_file is where a command writes its result, decided by open before
// the command reads any input:
// - a regular file, or a name that does not exist yet, is written to a
//   temporary file in its directory that commit puts in its place, so a
//   failure leaves what was there. On Linux the temporary file is unnamed
//   (O_TMPFILE) where the file system allows, so that even SIGKILL leaves
//   nothing; elsewhere it is named and registered with signal_cleanup.
// - an existing file must be one the user could overwrite with `>`: one the
//   user may not write, an append-only or immutable one, and one in a
//   sticky directory that only its owner could replace are refused. The new
//   file keeps the old one's owner and group where the user may set them
//   (root: both; others: the group, if they are in it), its extended
//   attributes and ACLs, and its mode, less the set-user-ID and set-group-ID
//   bits when the owner changes and less the group's bits when the group
//   does. A new file has mode 0666 less the umask.
// - a file with other hard links is rewritten in place by commit once the
//   whole output is ready, under an exclusive flock, so that every link
//   sees one whole output.
// - an existing file beside which no temporary file can be made (its
//   directory is not writable, or the file system has no room for a second
//   copy, see reserve) is written in place from the start, under the same
//   lock: a failure then leaves it partly written, and says so.
// - a symbolic link is followed, and the rules above apply to its target.
// - a character or block device or a FIFO is written directly: what was
//   written before a failure stays written. A socket cannot be opened as a
//   file and fails with the system's reason (ENXIO).
// - a directory, or a name whose directory is missing, is refused at once
//   with the cause.
// On Windows the temporary file is named and owner-only; a device by any
// of its names (NUL, COM1, \\.\...) and a pipe are written directly, a
// symbolic link is followed, and a file with other hard links is rewritten
// in place by commit under an exclusive LockFileEx. Owners, modes, ACLs,
// file flags and the in-place fallback are Linux's alone.
class output_file {
  public:
    output_file() = default;
    ~output_file() { discard(); }
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // open prepares output to `path`; `owner_only` gives the result mode
    // 0600 (an owner-only DACL on Windows) whatever it replaces, and drops
    // the ACLs of a file it replaces.
    bool open(const std::string& path, bool owner_only, std::string& error);
    // open_standard_output writes to standard output, in binary.
    void open_standard_output();
    // reserve sets aside room for `len` bytes of output before any is
    // written, so that a full disk fails before the work and, when only the
    // temporary file's second copy does not fit, the file is written in
    // place. A temporary file is given its room only where room_is_clear
    // does not see it already; a file written in place always is. Returns
    // false with the cause in `error`; does nothing where the file system
    // cannot reserve, for a device, or for a negative `len`.
    bool reserve(long long len, std::string& error);
    // write writes all `len` bytes at `data`; false with the cause in `error`.
    bool write(const std::uint8_t* data, std::size_t len, std::string& error);
    // commit makes the output durable and puts it in place.
    bool commit(std::string& error);
    // discard drops an uncommitted temporary file. A file written in place
    // stays as far as it was written.
    void discard();
    // partly_written says whether the file itself has taken part of an
    // output that then failed, which the command's message must say.
    bool partly_written() const { return in_place_ && written_ > 0; }

  private:
    bool open_temp(std::string& error);
    bool write_in_place(std::string& error);
    bool finish_temp(std::string& error);
    bool link_temp(std::string& error);
    bool commit_linked(std::string& error);
    bool commit_written_in_place(std::string& error);
    std::string partly(int error_number) const;

    int fd_ = -1;
    int target_fd_ = -1;  // the existing file, open for writing
    bool direct_ = false;
    bool owner_only_ = false;
    bool linked_ = false;    // a hard-linked file, rewritten in place by commit
    bool in_place_ = false;  // fd_ is the file itself
    bool unnamed_ = false;   // fd_ is an O_TMPFILE
    bool existed_ = false;
    unsigned mode_ = 0, uid_ = 0, gid_ = 0, umask_ = 077;
    unsigned long long written_ = 0;
    std::string name_;    // as the user gave it, for messages
    std::string target_;  // the file replaced, after symbolic links
    std::string temp_;
};

// write_file_atomic writes `data` to `path` through an owner-only
// output_file: a reader never sees a partial file and a failure leaves
// nothing behind.
bool write_file_atomic(const std::string& path, const std::uint8_t* data, std::size_t len,
                       std::string& error);

// create_temp_beside creates a file of a fresh, short name in the directory
// of `path`, stores the name in `temp` and opens it for binary writing. Only
// its owner may open it: mode 0600 on POSIX systems; on Windows a protected
// DACL that grants the current user alone, instead of what the folder would
// pass on. Returns null (with errno or the last error set) when that fails.
std::FILE* create_temp_beside(const std::string& path, std::string& temp);

}  // namespace quvelora::tools

#endif
