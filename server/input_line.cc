#include "server/input_line.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "library/utf8.h"

namespace mivo::server {
namespace {

// Tab and the space separators, as UTF-8.
constexpr std::array<std::string_view, 18> kTrimmed = {
    "\t",           " ",            "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

std::size_t trimmedPrefix(std::string_view text) {
  for (std::string_view s : kTrimmed)
    if (text.starts_with(s)) return s.size();
  return 0;
}

std::size_t trimmedSuffix(std::string_view text) {
  for (std::string_view s : kTrimmed)
    if (text.ends_with(s)) return s.size();
  return 0;
}

}  // namespace

bool LineReader::next(std::string_view& line) {
  while (true) {
    const char* base = buffer_.data() + start_;
    const std::size_t available = buffer_.size() - start_;
    if (const void* lf = std::memchr(base + scanned_, '\n', available - scanned_)) {
      const std::size_t length = static_cast<const char*>(lf) - base + 1;
      line = std::string_view(base, length);
      start_ += length;
      scanned_ = 0;
      return true;
    }
    scanned_ = available;
    if (ended_) {
      if (available == 0) return false;
      line = std::string_view(base, available);
      start_ = buffer_.size();
      scanned_ = 0;
      return true;
    }
    // Drop consumed bytes before reading more, so the buffer holds at most
    // one partial line and one block.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    const std::size_t used = buffer_.size();
    buffer_.resize(used + kBlockSize);
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data() + used, kBlockSize);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n <= 0) ended_ = true;
  }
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
