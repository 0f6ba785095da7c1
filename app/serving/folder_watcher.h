// Keeping the kept folders in step while the app serves: a thread that
// syncs every kept folder when it starts, then watches the folders with
// inotify and syncs what changed.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace mivo::app {

// How the watcher works:
// - Every folder under a kept folder (not hidden, not reached through a
//   link) is watched, those made later too, as soon as their creation is
//   seen; their files are found by a sync of the new folder, so a file
//   written before its folder's watch was set is not missed.
// - Events are collected for kDebounce after the first, then the paths they
//   touched are synced once: an editor's save through a temporary file and
//   a rename, or a burst of saves, ends in one sync that reads the file as
//   it finally is. A lost event (the kernel's queue overflowed) makes a
//   sync of the whole folder.
// - Every kCheckEvery it reads the kept folders afresh, so that folders
//   kept or given up by `mivo-app folders` while the app serves are
//   followed, and looks for missing folders that are back (a disk mounted
//   again), which it then watches and syncs whole. A folder that goes
//   missing is left as it is, items and all.
// - It has its own connection to the library, opened by the constructor:
//   opened later, on the thread, it would make a new, empty library where
//   the served one was deleted. It waits for another writer's lock only
//   briefly, and never past a stop: a sync that finds the library busy is
//   tried again at the next check.
// - A stop waits for the thread at most kStopGrace. A thread held longer is
//   in a call to a file system that does not answer (a network share whose
//   server went away) and may stay there until the share answers: it is
//   left behind, holding its own connection, log and descriptors, which
//   live as long as it does, and the log names the folder it was in.
class FolderWatcher {
 public:
  // Watches the kept folders of the library at `library`, logging one line
  // per sync that changed or skipped something, and every fault, to `logFd`.
  // Throws Error when the library cannot be opened.
  FolderWatcher(const std::string& library, int logFd);
  // How long stop() waits for the thread.
  static constexpr auto kStopGrace = std::chrono::milliseconds(1000);

  // Stops the thread, if it runs, as stop() does.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Starts the thread, which runs until `stop` becomes readable (a byte
  // written, its other end closed, a signal pending on a signalfd; it is
  // never read here) or stop() is called. Every fault on it is logged and
  // it goes on; none escapes it, and one that escapes its own catch-all
  // ends the watching alone. Throws Error when the thread cannot start.
  void start(int stop);
  // Wakes the thread and waits for it to end, a sync under way included, at
  // most kStopGrace. Returns false when the thread did not end by then and
  // was left behind (logged with the folder that held it): it may still run
  // until the process ends, so the caller should end the process without
  // running exit()'s clean-up under it (_exit()). True otherwise.
  bool stop();

 private:
  // What the thread uses, owned by it and this object together.
  struct Shared;
  static void run(Shared& shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace mivo::app
