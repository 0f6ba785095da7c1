#include "app/store/log.h"

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

#include "app/error.h"
#include "app/store/local_time.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

// Held while a line is written, whichever descriptor it goes to: the log's
// descriptors are few, and usually one.
std::mutex writing;

std::string_view nameOf(LogLevel level) {
  switch (level) {
    case LogLevel::info: return "info";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
  }
  return "error";
}

}  // namespace

void Log::write(LogLevel level, std::string_view message) const noexcept {
  try {
    const std::string line = formatLogTime(std::time(nullptr)) + " " + std::string(nameOf(level)) +
                             ": " + visibleText(message) + "\n";
    const std::lock_guard lock(writing);
    // One write() takes the whole line but for a full disk or a signal; the
    // rest then follows, still under the lock.
    for (std::size_t written = 0; written < line.size();) {
      const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      written += static_cast<std::size_t>(n);
    }
  } catch (...) {
    // Nothing can be told of a log that cannot be written.
  }
}

void logStopped(const Log& log, std::string_view name) noexcept {
  try {
    log.error(std::string(name) + " stopped: " + faultMessage());
  } catch (...) {
    // No memory left even for the line: the fault goes untold.
  }
}

}  // namespace mivo::app
