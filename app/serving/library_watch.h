// Notices when the library file the app serves is no longer the file at
// the library's path: deleted, or replaced (made anew by an import, moved
// over by another file). The app would go on serving the file it holds
// open, which nothing else reads any more, and save its transcripts there,
// while mivo-app's commands would work on the new one; and both would
// share the old file's -wal and -shm. So serving stops instead, and says
// why.
//
// The library's folder is watched with inotify, on a thread of the watch's
// own, so a change is noticed at once, between calls too, and no call pays
// for it. When the user's inotify instances or watches are used up by other
// programs, that thread looks at the path every second instead.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/store/log.h"
#include "library/file_descriptor.h"

namespace mivo::app {

// Which file a path leads to.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};
// The identity of the file at `path` now; nullopt when there is none.
std::optional<FileIdentity> identityOf(const std::string& path);

class LibraryWatch {
 public:
  // Watches `path`, which leads to the file `served` now. When it no longer
  // does, change() says so and `changed` is called, once, on the watch's
  // thread; a fault it throws is written to `log`, and ends the watch.
  // Throws Error when the folder cannot be watched for another reason than
  // used-up inotify resources, or no thread can be made.
  LibraryWatch(std::string path, FileIdentity served, std::function<void()> changed, Log log = {});
  // Ends the watch and waits for its thread. Never throws.
  ~LibraryWatch();
  LibraryWatch(const LibraryWatch&) = delete;
  LibraryWatch& operator=(const LibraryWatch&) = delete;

  // What became of the file ("was deleted", "was replaced by another
  // file"), once it happened; nullopt until then.
  std::optional<std::string> change() const;
  // Why the folder is not watched and the path is looked at on a clock
  // ("Too many open files"), or nullopt when it is watched.
  const std::optional<std::string>& unwatched() const;

 private:
  // The thread's work: watch(), then the change told.
  void run();
  // What became of the file once something did; nullptr once the watch is
  // ended.
  const char* watch();

  std::string path_;
  FileIdentity served_;
  std::function<void()> changed_;
  Log log_;
  Pipe stop_;
  FileDescriptor inotify_;  // closed when unwatched_
  std::optional<std::string> unwatched_;
  mutable std::mutex mutex_;
  const char* change_ = nullptr;
  std::thread thread_;
};

}  // namespace mivo::app
