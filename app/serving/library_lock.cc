#include "app/serving/library_lock.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/error.h"
#include "app/store/owned_file.h"
#include "library/agent_wire.h"

namespace mivo::app {
namespace {

// The process id the lock file holds, as text ("" when it holds none).
std::string holder(int fd) {
  char text[16];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  std::string pid(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  pid.resize(std::min(pid.find_first_not_of("0123456789"), pid.size()));
  return pid;
}

}  // namespace

std::string libraryLockPath(const std::string& library) { return library + ".lock"; }

FileDescriptor lockLibrary(const std::string& library) {
  const std::string path = libraryLockPath(library);
  FileDescriptor lock = openOwnedFile(path, O_RDWR | O_CREAT);
  int locked;
  while ((locked = ::flock(lock.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    if (errno != EWOULDBLOCK) throw Error("cannot lock " + path + ": " + std::strerror(errno));
    const std::string pid = holder(lock.get());
    throw Error("another mivo-app" + (pid.empty() ? "" : " (process " + pid + ")") +
                " already serves " + library + "; one library is served by one app at a time");
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock.get(), 0) == 0) AgentWire::writeAll(pid, lock.get());
  return lock;
}

}  // namespace mivo::app
