// Running a command the person set up, without a shell: its words are the
// argument vector, its standard input is /dev/null, its standard output and
// standard error are read while it runs, and it gets a process group of its
// own so that everything it started can be stopped together.
#pragma once

#include <chrono>
#include <string>

#include "app/transcription/command_line.h"

namespace mivo::app {

// Standard output kept; more is read and dropped, and `outCut` says so.
constexpr std::size_t kCommandOutputLimit = 2 * 1024 * 1024;
// Standard error kept, from its start.
constexpr std::size_t kCommandErrorLimit = 64 * 1024;

struct CommandRun {
  enum class End { exited, signalled, timedOut, cancelled };
  End end = End::exited;
  int status = 0;  // the exit status, or the number of the ending signal
  std::string out, err;
  bool outCut = false;
};

// Runs `words` (the first found on PATH when it holds no "/") with the
// signal mask and dispositions reset, so an app that ignores SIGPIPE or
// blocks SIGTERM does not pass that on. The run ends when the command does:
// its outputs are read until then and for a moment after (200 ms at most,
// for a helper still holding them). When `timeLimit` passes, or `cancel`
// (a descriptor; -1 for none) becomes readable, the command's whole process
// group is killed with SIGKILL and the run ends at once with what was read.
// When the command itself exits, anything it left running is killed too:
// its group, and the helpers that left the group, which this process adopts
// (the first call makes it a child subreaper) and knows by a variable
// MIVO_APP_RUN in their environment. The command is killed when the thread
// that called this ends. Never throws for a failure of the command; throws
// an Error that says what happened, to follow the command's name, when it
// cannot be started ("could not be started: No such file or directory") or
// its end cannot be waited for ("could not be watched: ..."; it is killed).
CommandRun runCommand(const CommandWords& words, std::chrono::milliseconds timeLimit,
                      int cancel = -1);

}  // namespace mivo::app
