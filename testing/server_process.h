// Test support for the fault tests: the built mivo-mcp as a child process that
// a test drives a line at a time, and watches from outside through /proc.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "library/file_descriptor.h"

namespace mivo::testing {

class ServerProcess {
 public:
  // Starts mivo-mcp with `environment` set on top of this process's; under
  // the command in MIVO_SERVER_WRAPPER when that is set (see the .cc).
  explicit ServerProcess(const std::map<std::string, std::string>& environment = {});
  // Kills the child if it still runs, and reaps it.
  ~ServerProcess();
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

  void closeInput() { input_.reset(); }
  // The reader of the server's output goes away.
  void closeOutput() { output_.reset(); }

  // Closes standard input, waits for the process to end and returns its exit
  // status (-1 when a signal ended it).
  int wait();
  // Everything written to standard error so far.
  std::string errors() const;

  // From /proc: the resident set size in kilobytes, and how many file
  // descriptors are open.
  long residentKilobytes() const;
  int openDescriptors() const;

 private:
  pid_t pid_ = -1;
  FileDescriptor input_;
  FileDescriptor output_;
  FileDescriptor errors_;  // a file in memory, not a pipe, so it never fills
  std::string pending_;    // output read past the last line handed out
};

// A listening Unix-domain socket in a fresh temporary folder, for tests that
// play the app by hand rather than through FakeApp's verbs.
class AppSocket {
 public:
  AppSocket();
  ~AppSocket();
  AppSocket(const AppSocket&) = delete;
  AppSocket& operator=(const AppSocket&) = delete;

  const std::string& path() const { return path_; }
  int listener() const { return listener_.get(); }
  // The next connection, blocking until one comes.
  FileDescriptor accept();
  // Reads from `connection` up to and including the first line feed (the
  // server sends nothing after it), or until the connection ends.
  static std::string readRequest(int connection);

 private:
  std::string folder_;
  std::string path_;
  FileDescriptor listener_;
};

}  // namespace mivo::testing
