// Test support: a stand-in for the Mivo app at the far end of the app link. A
// real Unix-domain socket listening in a fresh temporary folder, served on a
// thread of its own.
#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "library/file_descriptor.h"

namespace mivo::testkit {

// A Unix-domain socket bound to `path` and listening, built by hand because
// the kernel binds paths that AgentWire::address refuses. Invalid (errno
// set) when the path does not fit or binding fails.
FileDescriptor listeningSocket(const std::string& path, int backlog);

class FakeApp {
 public:
  // Listens at `name` inside a fresh temporary folder. `name` may hold
  // folders, which are made, and may be long, so that the whole path reaches
  // a chosen length; a path the kernel would not bind throws
  // std::runtime_error.
  explicit FakeApp(std::string_view name = "agent.sock");
  // Stops serving, then removes the folder and everything in it.
  ~FakeApp();
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& path() const { return path_; }
  // A path in the same folder where nothing exists.
  std::string missingPath() const { return folder_ + "/missing.sock"; }

  // Verbs: how the app treats the next `times` connections, served one after
  // another on a thread. Arming a verb first finishes the previous one (see
  // received()). "Reading the request" means up to its first line feed.
  //
  // Reads the request, writes `bytes` as they are, then keeps reading until
  // the server closes, and closes. `bytes` should end with a line feed (see
  // replyWithoutLineFeedAndClose), or the two sides wait for each other until
  // the server's receive time limit runs out.
  void replyWith(std::string bytes, int times = 1);
  // Reads the request and closes without writing.
  void closeWithoutReply(int times = 1);
  // Reads the request, writes `line` with no line feed after it, and closes.
  void replyWithoutLineFeedAndClose(std::string line);
  // Reads the request and writes "first\nsecond\n" in one write, then waits
  // for the server to close.
  void writeTwoLines(std::string first, std::string second);
  // Reads the request, writes `bytes` (none by default) and then nothing more,
  // keeping the connection open until the server closes it.
  void stall(std::string bytes = "");
  // Accepts and closes at once, reading nothing.
  void readNothing();
  // Closes the listening socket but leaves its file: nothing listens there.
  void stopListening();

  // Waits until the armed connections have been served, or until none is
  // waiting to be accepted: call it once the exchanges under test have
  // returned, so every connection they made is queued by then. Returns the
  // bytes each served connection received, one string per connection, in
  // order, and forgets them.
  std::vector<std::string> received();

 private:
  enum class Verb { reply, replyAndClose, closeWithoutReply, readNothing };
  void arm(Verb verb, std::string bytes, int times);
  void serve(Verb verb, const std::string& bytes, int times, int stop);
  void finish();

  std::string folder_;
  std::string path_;
  FileDescriptor listener_;
  FileDescriptor stopRead_;
  FileDescriptor stopWrite_;
  std::thread server_;
  std::vector<std::string> received_;
};

}  // namespace mivo::testkit
