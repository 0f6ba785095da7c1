// FileDescriptor: owns one open file descriptor and closes it when it goes
// out of scope, on every path.
#pragma once

#include <unistd.h>

#include <utility>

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

}  // namespace mivo
