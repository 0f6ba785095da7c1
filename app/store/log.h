// The app's log: what a serving app tells of itself, one line per event,
//   2026-12-08 09:12:05 warning: MESSAGE
// its local time to the second, its level and its message. Every part of the
// app that logs writes through here, so every line has that form:
// - The message is shown by one rule, visibleText()'s: control characters
//   and bytes that are not UTF-8 become visible escapes. A file name, an AI
//   app's name or an error's text can then neither start a line of its own
//   nor send a terminal a command, whoever put it there.
// - A line is written whole, by one write() while no other thread of the
//   process writes the log, so lines from several threads never mix.
#pragma once

#include <unistd.h>

#include <string_view>

namespace mivo::app {

enum class LogLevel {
  info,     // what the app did: it listens, a call was answered, a folder synced
  warning,  // what the person may want to look at: a file skipped, a save put off
  error,    // what failed: a fault of the app, a result lost
};

// Where the lines go: a descriptor the log does not own, standard error
// unless told otherwise (a serving app's standard error is its log file when
// it has one).
struct Log {
  int fd = STDERR_FILENO;

  // Writes one line. Never throws, so that a catch block may log: a line
  // that cannot be made (for want of memory) or that the descriptor does not
  // take is let go, as nothing could report it.
  void write(LogLevel level, std::string_view message) const noexcept;
  void info(std::string_view message) const noexcept { write(LogLevel::info, message); }
  void warning(std::string_view message) const noexcept { write(LogLevel::warning, message); }
  void error(std::string_view message) const noexcept { write(LogLevel::error, message); }
};

// Logs the exception being handled as the end of the thread's work `name`,
// "NAME stopped: MESSAGE" (faultMessage()'s) at the error level. Call it only
// inside a catch block. Never throws.
void logStopped(const Log& log, std::string_view name) noexcept;

// Runs `work`, the whole of a thread's work, inside the thread's one
// catch-all: whatever escapes it is logged by logStopped() and false is
// returned, so that the thread ends its work where it stands instead of
// ending the app; true when `work` returned. Never throws. The caller says
// what becomes of what the thread was doing.
template <class Work>
bool runGuarded(const Log& log, std::string_view name, Work&& work) noexcept {
  try {
    work();
    return true;
  } catch (...) {
    logStopped(log, name);
    return false;
  }
}

}  // namespace mivo::app
