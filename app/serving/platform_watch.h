// Folder watches: the kernel tells of changes to the names in a folder and
// to the folder itself. Linux's inotify stands behind these few calls; a
// port would watch each folder's descriptor with kqueue's EVFILT_VNODE
// (which names no file, so the folder is read again) or use FSEvents on
// macOS, and change this file only.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace mivo::Platform {

// What a watch reports, as bits of WatchEvent::changes and of what
// watchFolder() asks for.
namespace Change {
inline constexpr std::uint32_t added = 1U << 0;       // a name created, or moved in
inline constexpr std::uint32_t removed = 1U << 1;     // a name deleted, or moved out
inline constexpr std::uint32_t written = 1U << 2;     // a file written and closed
inline constexpr std::uint32_t folderGone = 1U << 3;  // the folder deleted, moved or unmounted
inline constexpr std::uint32_t ended = 1U << 4;       // the watch is no more (reported always)
inline constexpr std::uint32_t lost = 1U << 5;        // events were lost (reported always)
}  // namespace Change

struct WatchEvent {
  int watch = -1;  // watchFolder()'s number; -1 with Change::lost
  std::uint32_t changes = 0;
  bool isFolder = false;  // `name` is a folder
  std::string_view name;  // the name in the folder; empty for the folder itself
};

// A new watcher: a non-blocking, close-on-exec descriptor that polls
// readable while events wait; -1 with errno.
inline int openWatcher() { return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

// Watches the folder `path` for `changes`; a link to a folder only when
// `followLink`. Returns the watch's number, or -1 with errno: ENOENT or
// ENOTDIR when `path` is no folder, ENOSPC when no more watches are allowed.
inline int watchFolder(int watcher, const std::string& path, std::uint32_t changes,
                       bool followLink) {
  std::uint32_t mask = IN_ONLYDIR | (followLink ? 0U : IN_DONT_FOLLOW);
  if (changes & Change::added) mask |= IN_CREATE | IN_MOVED_TO;
  if (changes & Change::removed) mask |= IN_DELETE | IN_MOVED_FROM;
  if (changes & Change::written) mask |= IN_CLOSE_WRITE;
  if (changes & Change::folderGone) mask |= IN_DELETE_SELF | IN_MOVE_SELF;
  return ::inotify_add_watch(watcher, path.c_str(), mask);
}

inline void unwatch(int watcher, int watch) { ::inotify_rm_watch(watcher, watch); }

// Reads every event waiting on `watcher` and hands each to `each`, until
// none waits or reading fails. Allocates nothing itself.
template <typename Each>
void readWatchEvents(int watcher, Each&& each) {
  alignas(inotify_event) char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(watcher, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      WatchEvent out;
      out.watch = event->wd;
      const std::uint32_t mask = event->mask;
      if (mask & IN_Q_OVERFLOW) out.changes |= Change::lost;
      if (mask & IN_IGNORED) out.changes |= Change::ended;
      if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) out.changes |= Change::folderGone;
      if (mask & (IN_CREATE | IN_MOVED_TO)) out.changes |= Change::added;
      if (mask & (IN_DELETE | IN_MOVED_FROM)) out.changes |= Change::removed;
      if (mask & IN_CLOSE_WRITE) out.changes |= Change::written;
      out.isFolder = (mask & IN_ISDIR) != 0;
      // The name is padded with zero bytes to the record's length.
      if (event->len > 0)
        out.name = std::string_view(event->name, ::strnlen(event->name, event->len));
      each(out);
    }
  }
}

}  // namespace mivo::Platform
