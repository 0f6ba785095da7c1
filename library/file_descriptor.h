// FileDescriptor: owns one open file descriptor and closes it when it goes
// out of scope, on every path. Pipe and makePipe: both ends of a new pipe.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "library/platform_descriptors.h"

namespace mivo {

// Move-only. An empty FileDescriptor holds -1 and closes nothing. The
// destructor never throws and ignores the result of close(): the descriptor
// is gone either way, and retrying a close after EINTR could close a
// descriptor that another thread has just been given.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  // The descriptor, or -1 when empty. Ownership stays here.
  int get() const { return fd_; }
  // True when a descriptor is held (not negative).
  explicit operator bool() const { return fd_ >= 0; }

  // Gives the descriptor up without closing it; this becomes empty.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor, if any, and takes `fd` in its place.
  void reset(int fd = -1) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  FileDescriptor read;   // the end to read from
  FileDescriptor write;  // the end to write to
};

// A new pipe, its ends close-on-exec and, with O_NONBLOCK in `flags`,
// non-blocking. Throws nothing: on failure both ends are empty and errno says
// why, so each caller reports it in its own layer's way.
inline Pipe makePipe(int flags = 0) {
  int ends[2];
  if (Platform::openPipe(ends, flags) != 0) return {};
  return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

}  // namespace mivo
