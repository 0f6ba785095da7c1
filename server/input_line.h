// Reading request lines from standard input and cleaning them for parsing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace mivo::server {

// Reads lines from a file descriptor in large blocks. A line may be of any
// length; the last line needs no line feed.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // Sets `line` to the next line with its line feed (when it had one), valid
  // until the next call. Returns false when no byte is left: end of input,
  // or input that can no longer be read. A non-blocking input that is empty
  // for the moment is waited on.
  bool next(std::string_view& line);

 private:
  static constexpr std::size_t kBlockSize = 1 << 16;

  void makeRoomForBlock();

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;     // bytes read into buffer_
  std::size_t start_ = 0;    // first byte of the next line
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
  bool ended_ = false;
};

// The text of a request line: invalid UTF-8 replaced by U+FFFD, one trailing
// LF or CR LF removed, then tabs and Unicode space separators (category Zs)
// trimmed at both ends.
std::string requestText(std::string_view line);

}  // namespace mivo::server
