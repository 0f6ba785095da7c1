// The process calls that Linux alone has, for starting commands and ending
// processes: clone3() with a process descriptor and no exit signal, the
// child subreaper and parent-death signal of prctl(), pidfd_open() and
// pidfd_send_signal(). A port changes this pair of files: fork() or
// posix_spawn() with SIGCHLD handled by one thread, kqueue's EVFILT_PROC
// for a process's end, procctl(PROC_REAP_ACQUIRE) on FreeBSD, kill() after
// checking the process is still the one meant.
#pragma once

#include <sys/types.h>

namespace mivo::Platform {

// Makes this process the parent of whatever its descendants leave behind
// when they exit, instead of init. Returns false when the system cannot.
bool adoptOrphans();

// As fork(), but the child's end sends this process no SIGCHLD, which would
// cut short a socket read with a time limit on another thread. `ended`
// receives a descriptor that polls readable once the child has ended (the
// caller owns it). Returns the child's id in the parent, 0 in the child, and
// -1 with errno when no child was made.
pid_t forkQuietly(int& ended);

// In a child just made: the child is killed when the thread that made it
// ends. Returns false when that could not be arranged, or when `parent` is
// already gone. Async-signal-safe.
bool dieWithParent(pid_t parent);

// A descriptor naming process `pid` and no later process of the same
// number, polling readable once it has ended; -1 with errno when it is not
// running.
int openProcess(pid_t pid);

// Sends `signal` to the process `process` names; 0, or -1 with errno.
int signalProcess(int process, int signal);

}  // namespace mivo::Platform
