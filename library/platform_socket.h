// What the app link asks of a connected Unix-domain socket beyond POSIX:
// who is at the other end, and a send that a vanished peer cannot turn into
// SIGPIPE. Linux spells them SO_PEERCRED and MSG_NOSIGNAL; the BSDs and
// macOS have getpeereid() and SO_NOSIGPIPE, set once on the socket. Inline,
// so that each request's send costs what the call itself costs.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace mivo::Platform {

// The effective user id of the process at the other end of the connected
// socket `fd` (as it was when it connected); nullopt when the system does
// not say.
inline std::optional<uid_t> peerUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
    return std::nullopt;
  return peer.uid;
}

// send(): a peer that has gone makes the call fail with EPIPE instead of
// ending the process with SIGPIPE.
inline ssize_t sendWithoutSignal(int fd, const void* bytes, std::size_t count) {
  return ::send(fd, bytes, count, MSG_NOSIGNAL);
}

}  // namespace mivo::Platform
