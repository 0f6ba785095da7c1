#include "app/serving/socket_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "app/store/owned_file.h"
#include "library/agent_wire.h"
#include "library/platform_descriptors.h"

namespace mivo::app {
namespace {

constexpr int kBacklog = 64;

bool somethingListens(const sockaddr_un& address) {
  FileDescriptor probe(Platform::unixStreamSocket());
  return probe &&
         ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

Listening listenAt(const std::string& path) {
  const std::optional<sockaddr_un> address = AgentWire::address(path);
  if (!address)
    throw Error{"the socket path is longer than " + std::to_string(AgentWire::kPathLimit) +
                " bytes: " + path};
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) makeOwnedFolder(path.substr(0, slash));

  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode))
      throw Error{path + " exists and is not a socket; not replacing it"};
    if (somethingListens(*address)) throw Error{"another mivo-app is already listening on " + path};
    // Left by a run that ended without cleaning up.
    ::unlink(path.c_str());
  }

  Listening listening{FileDescriptor(Platform::unixStreamSocket()), path, 0};
  if (!listening.socket) throw Error{std::string("cannot make a socket: ") + std::strerror(errno)};
  const mode_t mask = ::umask(0177);
  const int bound =
      ::bind(listening.socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  const int bindError = errno;
  ::umask(mask);
  if (bound != 0) {
    if (bindError == EADDRINUSE) throw Error{"another mivo-app is already listening on " + path};
    throw Error{"cannot listen on " + path + ": " + std::strerror(bindError)};
  }
  // The umask above already made the file 0600 at bind(); chmod states the
  // mode outright, for file systems and kernels that do not apply the umask
  // to socket files, since the mode is what keeps other users out.
  ::chmod(path.c_str(), 0600);
  if (::lstat(path.c_str(), &info) == 0) listening.inode = info.st_ino;
  if (::listen(listening.socket.get(), kBacklog) != 0)
    throw Error{"cannot listen on " + path + ": " + std::strerror(errno)};
  return listening;
}

void removeSocketFile(const Listening& listening) {
  struct stat info {};
  if (::lstat(listening.path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
      info.st_ino == listening.inode)
    ::unlink(listening.path.c_str());
}

}  // namespace mivo::app
