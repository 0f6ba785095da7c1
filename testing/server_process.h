// Test support for the fault tests: the built mivo-mcp as a child process that
// a test drives a line at a time, and watches from outside through /proc.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "library/file_descriptor.h"
#include "testing/process.h"

namespace mivo::testkit {

class ServerProcess {
 public:
  // Starts mivo-mcp with `environment` set on top of this process's; under
  // the command in MIVO_SERVER_WRAPPER when that is set (see Launch).
  explicit ServerProcess(const std::map<std::string, std::string>& environment = {});
  // The child is killed if it still runs, and reaped (see ~Process).
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Writes all of `bytes` to the server's standard input, blocking while the
  // pipe is full. Returns false when the server no longer reads.
  bool write(std::string_view bytes);
  // The next line of standard output with its line feed, blocking until it
  // is whole; the bytes gathered so far when the output ends before a line
  // feed; nullopt when it ends with none.
  std::optional<std::string> readLine();
  // True when a byte of output is ready to be read right now. Never waits.
  bool outputReady();

  void closeInput() { process_.input().reset(); }
  // The reader of the server's output goes away.
  void closeOutput() { process_.output().reset(); }

  // Closes standard input, waits for the process to end and returns its exit
  // status (-1 when a signal ended it).
  int wait() { return process_.wait(); }
  // Everything written to standard error so far.
  std::string errors() const;

  // From /proc: the resident set size in kilobytes, and how many file
  // descriptors are open.
  long residentKilobytes() const;
  int openDescriptors() const;

 private:
  FileDescriptor errors_;  // a file in memory, not a pipe, so it never fills
  Process process_;
  std::string pending_;  // output read past the last line handed out
};

}  // namespace mivo::testkit
