#include "server/input_line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "library/utf8.h"

namespace mivo::server {
namespace {

// Tab and the space separators, as UTF-8.
// clang-format off
constexpr std::array<std::string_view, 18> kTrimmed = {
    "\t", " ",
    "\xC2\xA0",                                                          // U+00A0
    "\xE1\x9A\x80",                                                      // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",      // U+2000 to
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",                      // U+200A
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",                      // U+202F, U+205F, U+3000
};
// clang-format on

// Only these bytes can begin a trimmed character.
bool mayBeginTrimmed(char c) {
  return c == '\t' || c == ' ' || c == '\xC2' || c == '\xE1' || c == '\xE2' || c == '\xE3';
}

std::size_t trimmedPrefix(std::string_view text) {
  if (text.empty() || !mayBeginTrimmed(text.front())) return 0;
  for (std::string_view s : kTrimmed)
    if (text.starts_with(s)) return s.size();
  return 0;
}

// Every trimmed character ends in a tab, a space, or a byte from 0x80 on.
std::size_t trimmedSuffix(std::string_view text) {
  if (text.empty()) return 0;
  const auto last = static_cast<unsigned char>(text.back());
  if (last != '\t' && last != ' ' && last < 0x80) return 0;
  for (std::string_view s : kTrimmed)
    if (text.ends_with(s)) return s.size();
  return 0;
}

// Input that another process made non-blocking may be empty for a moment:
// that is a wait, not the end. True when reading is worth another try.
bool waitForInput(int fd) {
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, -1) > 0 || errno == EINTR;
}

}  // namespace

bool LineReader::next(std::string_view& line) {
  while (true) {
    const char* base = buffer_.get() + start_;
    const std::size_t available = size_ - start_;
    const void* lf =
        available > scanned_ ? std::memchr(base + scanned_, '\n', available - scanned_) : nullptr;
    if (lf != nullptr) {
      const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1;
      line = std::string_view(base, length);
      start_ += length;
      scanned_ = 0;
      return true;
    }
    scanned_ = available;
    if (ended_) {
      if (available == 0) return false;
      line = std::string_view(base, available);
      start_ = size_;
      scanned_ = 0;
      return true;
    }
    makeRoomForBlock();
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.get() + size_, kBlockSize);
    } while (n < 0 && (errno == EINTR || (errno == EAGAIN && waitForInput(fd_))));
    if (n > 0) {
      size_ += static_cast<std::size_t>(n);
    } else {
      ended_ = true;
    }
  }
}

void LineReader::makeRoomForBlock() {
  // Drop consumed bytes first, so the buffer holds at most one partial line
  // and one block; grow it (without zero-filling) only for a longer line.
  if (start_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + start_, size_ - start_);
    size_ -= start_;
    start_ = 0;
  }
  if (capacity_ - size_ >= kBlockSize) return;
  const std::size_t capacity = std::max(2 * capacity_, size_ + kBlockSize);
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (size_ > 0) std::memcpy(grown.get(), buffer_.get(), size_);
  buffer_ = std::move(grown);
  capacity_ = capacity;
}

std::string requestText(std::string_view line) {
  if (line.ends_with("\r\n")) {
    line.remove_suffix(2);
  } else if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  std::string text = repairUtf8(line);
  std::string_view view = text;
  while (std::size_t n = trimmedPrefix(view)) view.remove_prefix(n);
  while (std::size_t n = trimmedSuffix(view)) view.remove_suffix(n);
  if (view.size() == text.size()) return text;
  return std::string(view);
}

}  // namespace mivo::server
