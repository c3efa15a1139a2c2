// Ending a command on a signal without leaving a temporary file behind.
#ifndef QUVELORA_TOOLS_SIGNAL_CLEANUP_H
#define QUVELORA_TOOLS_SIGNAL_CLEANUP_H

namespace quvelora::tools {

// install_signal_cleanup makes SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM,
// SIGUSR1, SIGUSR2, SIGVTALRM and SIGXCPU, and a SIGPIPE or SIGXFSZ sent by
// another process, remove the registered temporary file, print
// "`program`: error: stopped by SIGNAME" on a line of its own on standard
// error, and then end the process by that same signal (its default action,
// without a core file), so that the caller sees death by the signal and a
// shell loop stops. A signal that was ignored when the command started
// (nohup, a script's background job) stays ignored, and one that had a
// handler keeps it. A SIGPIPE or SIGXFSZ that the process raises itself by
// writing is left to the write, which then fails with "Broken pipe" or
// "File too large" as any other write error. On Windows a console control
// handler does the same for Ctrl-C, Ctrl-Break and closing the console, and
// the process ends with STATUS_CONTROL_C_EXIT.
void install_signal_cleanup(const char* program);

// register_cleanup_file names the one temporary file that a signal removes;
// `fd`, when not -1, is its open descriptor, which Windows must close before
// it can remove the file. unregister_cleanup_file forgets it once it is
// renamed or removed.
void register_cleanup_file(const char* path, int fd = -1);
void unregister_cleanup_file();

// set_partly_written_file names the file that is being written in place,
// whose old contents a signal cannot give back: the one line then reads
// "stopped by SIGNAME; `name` is partly written". Null forgets it, once the
// file is whole.
void set_partly_written_file(const char* name);

// block_cleanup_signals holds the signals back while an output is put in
// place, so that a signal ends the process before or after, never halfway;
// unblock_cleanup_signals lets any that came through. On Windows the console
// handler waits for the same section.
void block_cleanup_signals();
void unblock_cleanup_signals();

// set_open_line tells the clean-up whether standard error has a line open
// that is not yet ended (a progress bar), which the message must end first.
void set_open_line(bool open);

#if defined(_WIN32)
// clean_up_for_console_event is the Windows console handler short of ending
// the process: for Ctrl-C, Ctrl-Break, closing the console, logging off or
// shutting down (`event`), it closes and removes the registered temporary
// file and prints the one line; false, doing nothing, for any other event.
// The handler holds the lock of block_cleanup_signals around it and then
// ends the process. Tests call it directly, as Wine sends no console events
// to a process without a console of its own.
bool clean_up_for_console_event(unsigned long event);
#endif

}  // namespace quvelora::tools

#endif
