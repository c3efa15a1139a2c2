// Ending a command on a signal without leaving a temporary file behind.
#ifndef QUVELORA_TOOLS_SIGNAL_CLEANUP_H
#define QUVELORA_TOOLS_SIGNAL_CLEANUP_H

namespace quvelora::tools {

// install_signal_cleanup makes SIGINT, SIGTERM, SIGHUP and SIGXFSZ, and a
// SIGPIPE sent by another process, remove the registered temporary file,
// print "`program`: error: stopped by SIGNAME" on standard error and exit
// with 128 + the signal's number. A SIGPIPE that the process raises itself
// by writing to a closed pipe is left to the write, which then fails with
// "Broken pipe" as any other write error. Nothing happens on Windows, whose
// console interrupt cannot remove a file that is still open.
void install_signal_cleanup(const char* program);

// register_cleanup_file names the one temporary file that a signal removes;
// unregister_cleanup_file forgets it once it is renamed or removed.
void register_cleanup_file(const char* path);
void unregister_cleanup_file();

// block_cleanup_signals holds the signals back while an output is put in
// place, so that a signal ends the process before or after, never halfway;
// unblock_cleanup_signals lets any that came through.
void block_cleanup_signals();
void unblock_cleanup_signals();

}  // namespace quvelora::tools

#endif
