#include "app/serving/library_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/error.h"

namespace mivo::app {

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

LibraryWatch::LibraryWatch(std::string path, FileIdentity served, std::function<void()> changed)
    : path_(std::move(path)),
      served_(served),
      changed_(std::move(changed)),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      stop_(makePipe()) {
  std::string folder = std::filesystem::path(path_).parent_path().string();
  if (folder.empty()) folder = ".";
  // Whatever happens to a name in the folder, or to the folder itself; the
  // thread then looks at the path again.
  constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (!inotify_ || !stop_.read || ::inotify_add_watch(inotify_.get(), folder.c_str(), kEvents) < 0)
    throw Error("cannot watch the folder " + folder + " of the library: " + std::strerror(errno));
  try {
    thread_ = std::thread([this] { watch(); });
  } catch (const std::system_error& error) {
    throw Error(std::string("cannot watch the library: ") + error.what());
  }
}

LibraryWatch::~LibraryWatch() {
  stop_.write.reset();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> LibraryWatch::change() const {
  const std::lock_guard lock(mutex_);
  if (change_ == nullptr) return std::nullopt;
  return change_;
}

void LibraryWatch::watch() {
  // Nothing here allocates or throws: the reasons are literals.
  const char* change = nullptr;
  while (change == nullptr) {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.read.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Nothing would notice a change any more.
      change = "could no longer be watched";
      break;
    }
    if (fds[1].revents != 0) return;
    // The events themselves do not matter, only where the path leads now.
    alignas(inotify_event) char events[4096];
    while (::read(inotify_.get(), events, sizeof events) > 0) {
    }
    const std::optional<FileIdentity> now = identityOf(path_);
    if (!now)
      change = "was deleted";
    else if (now->device != served_.device || now->inode != served_.inode)
      change = "was replaced by another file";
  }
  {
    const std::lock_guard lock(mutex_);
    change_ = change;
  }
  changed_();
}

}  // namespace mivo::app
