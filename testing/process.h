// Test support: the one way tests, and the benchmark driver, start a child
// program with pipes to its standard input, output and error.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/file_descriptor.h"

namespace mivo::testkit {

struct Launch {
  // argv[0] names the program, looked up on PATH unless `program` is set.
  std::vector<std::string> argv;
  // When set, the file run, whatever argv[0] says.
  std::string program;
  // Variables set (or, with nullopt, removed) on top of this process's
  // environment.
  std::map<std::string, std::optional<std::string>> environment;
  // Descriptors the child finds at chosen numbers: the key is the child's
  // number, the value a descriptor of this process, which stays open here.
  // Standard input, output and error not named here are pipes to this
  // process (see Process::input() and the others).
  std::map<int, int> descriptors;
  // Makes the child's ends of the standard input and output pipes
  // non-blocking, as a parent that shares its own descriptors may.
  bool nonBlocking = false;
  // Runs the program under the command in MIVO_SERVER_WRAPPER when that is
  // set, words split at spaces (valgrind and its options, say); the command
  // is looked up on PATH and is given the program's path and argv[1...].
  bool underWrapper = false;
};

// A running child. Move-only.
class Process {
 public:
  // Starts the child. Throws std::system_error when it cannot be started,
  // an unknown program included.
  explicit Process(const Launch& launch);
  // Kills the child with SIGKILL if it has not been waited for, and reaps it.
  // Assigning to a Process does the same to the child it held.
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // This process's ends of the child's standard input (to write), output and
  // error (to read); empty for those given in Launch::descriptors. Callers
  // read, write and close them as they please.
  FileDescriptor& input() { return input_; }
  FileDescriptor& output() { return output_; }
  FileDescriptor& errors() { return errors_; }

  // Closes standard input, waits for the child to end and returns its exit
  // status, or -1 when a signal ended it. Call it once.
  int wait();

 private:
  pid_t pid_ = -1;
  FileDescriptor input_, output_, errors_;
};

struct ProcessRun {
  std::string out;  // every byte written to standard output
  std::string err;  // every byte written to standard error
  int status = -1;  // the exit status, or -1 when a signal ended it
};

// Writes `input` to the child's standard input and closes it, gathers
// everything it writes to its standard output and error until both end, and
// waits for it. When `closeOutputAfter` is set, standard output is closed
// once that many bytes have been read from it. A child that stops reading its
// input does not end this process: SIGPIPE is ignored from here on.
ProcessRun finish(Process& process, std::string_view input,
                  std::optional<std::size_t> closeOutputAfter = std::nullopt);

}  // namespace mivo::testkit
