// A file's birth time, which POSIX's stat() does not give. Linux's statx()
// stands behind it; a port would read st_birthtimespec (macOS, FreeBSD) and
// change this file only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace mivo::Platform {

// When the open file `fd` was made, in seconds since the epoch, where its
// file system keeps that (ext4, btrfs, XFS and tmpfs do; some network file
// systems do not); nullopt otherwise.
inline std::optional<std::int64_t> birthTime(int fd) {
  struct statx extra {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &extra) == 0 &&
      (extra.stx_mask & STATX_BTIME) != 0 && extra.stx_btime.tv_sec > 0)
    return extra.stx_btime.tv_sec;
  return std::nullopt;
}

}  // namespace mivo::Platform
