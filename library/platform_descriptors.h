// Descriptors that are close-on-exec from birth, so that a command the app
// starts on another thread never inherits one. Linux makes them so in the
// call that opens them (SOCK_CLOEXEC, accept4(), pipe2()); a Unix without
// those calls needs fcntl(FD_CLOEXEC) right after socket(), accept() and
// pipe(), under a lock that process starts also take. Each function is
// inline: the server's request path pays no extra call for it.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mivo::Platform {

// A new Unix-domain stream socket; -1 with errno on failure.
inline int unixStreamSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// The next connection waiting on `listener`, non-blocking when asked; -1
// with errno when there is none or it failed.
inline int acceptConnection(int listener, bool nonblocking) {
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0));
}

// A new pipe in `ends` (read end first); O_NONBLOCK in `flags` makes both
// ends non-blocking. Returns 0, or -1 with errno.
inline int openPipe(int ends[2], int flags) { return ::pipe2(ends, flags | O_CLOEXEC); }

}  // namespace mivo::Platform
