// Test support: a listening Unix-domain socket in a fresh temporary folder,
// for tests that play the app by hand rather than through FakeApp's verbs.
#pragma once

#include <string>
#include <vector>

#include "library/file_descriptor.h"

namespace mivo::testkit {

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

// A connection to the socket at `path`; an empty descriptor when nothing
// listens there, or when the path does not fit a socket address.
FileDescriptor connectTo(const std::string& path);

// How each of `calls`, connections that sent their request, is answered,
// read in order: "error" or "ok" as its reply says; "no reply" when the
// connection ended without a line; the line itself when it is no reply.
std::vector<std::string> replyOutcomes(const std::vector<FileDescriptor>& calls);

}  // namespace mivo::testkit
