// The whole path: mivo-mcp or a bare client, the socket, the app, SQLite.
#include "app/serving/listener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>

#include "app/tools/tool_replies.h"
#include "testing/app_socket.h"
#include "testing/run_server.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

using testkit::contains;
using testkit::idsIn;
using testkit::ServedApp;

// Why listening at `path` failed; empty when it did not.
std::string listenError(const std::string& path) {
  try {
    listenAt(path);
    return {};
  } catch (const Error& error) {
    return error.what();
  }
}

using mivo::testkit::connectTo;

using testkit::AppRun;
using testkit::runApp;

// Every byte the app sends on `fd` until it closes it.
std::string replyOf(const FileDescriptor& fd) {
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

TEST(Link, RequestThatDoesNotDecodeGetsAnErrorReply) {
  ServedApp app;
  for (std::string line : {"not json\n", "{\"client\":\"x\",\"tool\":\"list_recent\"}\n", "\n"}) {
    SCOPED_TRACE(line);
    FileDescriptor fd = connectTo(app.socketPath());
    ASSERT_TRUE(AgentWire::writeAll(line, fd.get()));
    // One line, then nothing.
    const std::string bytes = replyOf(fd);
    ASSERT_TRUE(bytes.ends_with('\n'));
    ASSERT_EQ(bytes.find('\n'), bytes.size() - 1);
    const auto reply = AgentWire::decodeReply(std::string_view(bytes).substr(0, bytes.size() - 1));
    ASSERT_TRUE(std::holds_alternative<AgentWire::Reply>(reply));
    EXPECT_TRUE(std::get<AgentWire::Reply>(reply).isError);
    EXPECT_TRUE(
        std::get<AgentWire::Reply>(reply).text.starts_with("Mivo could not read the request: "));
  }
  app.stop();
  EXPECT_TRUE(contains(app.log(), "\"?\" ? bad request "));
}

TEST(Link, ATextLongerThanTheServerReadsIsCutToFit) {
  // Each "/" is escaped on the link, so the line is half as long again as
  // the text.
  std::vector<Item> items = testkit::knownItems();
  Item& huge = items[4];
  huge.text.clear();
  for (int i = 0; i < 700000; ++i) huge.text += "a/é/";
  ServedApp app(items);
  const AgentWire::Reply reply = app.callThroughServer("get_transcript", R"({"id":"tran0001"})");
  EXPECT_FALSE(reply.isError);
  const std::string note = "\n[Cut short: the rest is more than Mivo sends in one reply.]\n";
  ASSERT_TRUE(reply.text.ends_with(note)) << reply.text.substr(0, 300);
  // Whole characters of the text, and most of what fits.
  const std::size_t start = reply.text.find("\n\n") + 2;
  const std::string kept = reply.text.substr(start, reply.text.size() - note.size() - start);
  EXPECT_TRUE(huge.text.starts_with(kept));
  EXPECT_GT(kept.size(), 2000000u);
}

TEST(Link, LogsOneLinePerCallWithoutArguments) {
  ServedApp app;
  app.call("search_library", R"({"query":"secretword"})");
  app.call("get_note", R"({"id":"nope"})");
  app.stop();
  const std::string log = app.log();
  // Each call is logged after its reply is sent, so the next call's line may
  // come first.
  EXPECT_TRUE(std::regex_search(
      log,
      std::regex(
          R"((^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d info: "Test client" search_library ok \d+ ms\n)")))
      << log;
  EXPECT_TRUE(contains(log, "\"Test client\" get_note error ")) << log;
  EXPECT_FALSE(contains(log, "secretword"));
  EXPECT_FALSE(contains(log, "nope"));
}

// A fault of the app itself inside a tool call, here from a clock that
// throws, gets an error reply that names it, and the workers go on: more
// calls meet the fault than there are workers, and then all is as usual.
TEST(Link, AFaultOtherThanAnErrorIsAnsweredAndServingGoesOn) {
  const struct {
    void (*fault)();
    std::string named;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "internal fault (std::bad_alloc)"},
      {[] { throw std::logic_error("the clock broke"); }, "internal fault (the clock broke)"},
      {[] { throw 7; }, "internal fault (an exception of no standard type)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    std::atomic<bool> broken{true};
    ServedApp app(testkit::knownItems(), {}, [&broken, fault = c.fault] {
      if (broken) fault();
      return testkit::fixedNow();
    });
    for (int call = 0; call < 8; ++call) {
      const AgentWire::Reply reply = app.call("list_recent", "{}");
      EXPECT_TRUE(reply.isError);
      EXPECT_EQ(reply.text, "Mivo could not answer: " + c.named + ".");
    }
    broken = false;
    EXPECT_FALSE(app.call("list_recent", "{}").isError);
    app.stop();
    EXPECT_TRUE(contains(app.log(), "\"Test client\" list_recent internal fault ")) << app.log();
  }
}

TEST(Link, SilentClientsDoNotHoldOthers) {
  ServedApp app;  // four workers
  std::vector<FileDescriptor> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(connectTo(app.socketPath()));
  EXPECT_EQ(idsIn(app.callThroughServer("search_library", R"({"query":"travel"})").text),
            (std::vector<std::string>{"meet0001"}));

  std::atomic<int> right{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&app, &right, c] {
      for (int i = 0; i < 10; ++i) {
        const bool search = (c + i) % 2 == 0;
        const AgentWire::Reply reply = search ? app.call("search_library", R"({"query":"walking"})")
                                              : app.call("get_dictation", R"({"id":"dict0002"})");
        if (!reply.isError &&
            contains(reply.text, search ? "(id note0001)" : "Follow up on the budget"))
          ++right;
      }
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(right.load(), 80);
}

TEST(Link, SilentAndDrippingClientsHoldNoWorkerAndDoNotDelayTheStop) {
  ServedApp app;  // four workers
  std::vector<FileDescriptor> idle;
  for (int i = 0; i < 64; ++i) idle.push_back(connectTo(app.socketPath()));
  // Clients that have begun a request and go on slowly.
  for (int i = 0; i < 8; ++i) {
    idle.push_back(connectTo(app.socketPath()));
    ASSERT_TRUE(AgentWire::writeAll(R"( {"client":"slow",)", idle.back().get()));
  }
  EXPECT_TRUE(
      contains(app.call("get_dictation", R"({"id":"dict0002"})").text, "Follow up on the budget"));
  EXPECT_EQ(idsIn(app.callThroughServer("search_library", R"({"query":"travel"})").text),
            (std::vector<std::string>{"meet0001"}));
  app.stop();
  // Each of them is closed unanswered.
  for (const FileDescriptor& fd : idle) {
    char byte = 0;
    EXPECT_EQ(::read(fd.get(), &byte, 1), 0);
  }
}

// More clients than the app has workers (four) ask for a reply of
// megabytes and do not read it: searches are still answered at once, and
// each client gets its whole reply when it reads.
TEST(Link, ClientsThatDoNotReadTheirRepliesHoldNoWorker) {
  std::vector<Item> items = testkit::knownItems();
  std::string& text = items[4].text;
  while (text.size() < (2u << 20)) text += " Loop unrolling and the budget of registers.";
  ServedApp app(items);
  std::vector<FileDescriptor> readers;
  for (int i = 0; i < 8; ++i) {
    readers.push_back(connectTo(app.socketPath()));
    ASSERT_TRUE(AgentWire::writeAll(
        "{\"client\":\"Slow\",\"tool\":\"get_transcript\",\"arguments\":{\"id\":\"tran0001\"}}\n",
        readers.back().get()));
  }
  EXPECT_EQ(idsIn(app.call("search_library", R"({"query":"travel"})").text),
            (std::vector<std::string>{"meet0001"}));
  EXPECT_EQ(idsIn(app.callThroughServer("search_library", R"({"query":"walking"})").text),
            (std::vector<std::string>{"note0001"}));
  for (const FileDescriptor& fd : readers) {
    const std::string bytes = replyOf(fd);
    ASSERT_TRUE(bytes.ends_with('\n'));
    const auto reply = AgentWire::decodeReply(std::string_view(bytes).substr(0, bytes.size() - 1));
    ASSERT_TRUE(std::holds_alternative<AgentWire::Reply>(reply));
    EXPECT_TRUE(std::get<AgentWire::Reply>(reply).text.ends_with(text + "\n"));
  }
  app.stop();
  EXPECT_TRUE(contains(app.log(), "\"Slow\" get_transcript ok ")) << app.log();
}

// Searches as many as the workers (four), each held until the test lets it
// go: the worker kept for quick calls still answers one item's call.
TEST(Link, SearchesDoNotHoldTheWorkerKeptForQuickCalls) {
  std::mutex mutex;
  std::condition_variable changed;
  int held = 0;
  bool go = false;
  // Searches and listings read the time; one item's call does not.
  ServedApp app(testkit::knownItems(), {}, [&] {
    std::unique_lock lock(mutex);
    ++held;
    changed.notify_all();
    changed.wait(lock, [&] { return go; });
    return testkit::fixedNow();
  });
  std::vector<std::future<AgentWire::Reply>> searches;
  for (int i = 0; i < 4; ++i)
    searches.push_back(std::async(
        std::launch::async, [&app] { return app.call("search_library", R"({"query":"x"})"); }));
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return held >= 3; });
  }
  // Caught, so that the searches are let go whatever happens.
  std::string answered;
  try {
    answered = app.call("get_note", R"({"id":"note0001"})").isError ? "an error" : "the note";
  } catch (const std::exception& error) {
    answered = error.what();
  }
  {
    const std::lock_guard lock(mutex);
    go = true;
  }
  changed.notify_all();
  EXPECT_EQ(answered, "the note");
  for (auto& search : searches) EXPECT_FALSE(search.get().isError);
}

// One worker serving a library of `items` on a socket in a folder of its
// own, with the options a test sets; stopped when it goes, if not before.
class OneWorker {
 public:
  OneWorker(const std::vector<Item>& items, ServeOptions options) {
    ItemStore(library_).add(items);
    stores_ = openStores(library_, 1);
    options.logFd = log_.write.get();
    serving_ = std::thread([this, options] {
      serve(listening_.socket.get(), stop_.read.get(), stores_, nullptr, options);
    });
  }
  ~OneWorker() { stop(); }
  OneWorker(const OneWorker&) = delete;
  OneWorker& operator=(const OneWorker&) = delete;

  const std::string& socketPath() const { return listening_.path; }
  // Stops serving and returns the first line it logged.
  std::string stopAndReadLog() {
    stop();
    return AgentWire::readLine(log_.read.get(), 1000).value_or("");
  }

 private:
  void stop() {
    stop_.write.reset();
    if (serving_.joinable()) serving_.join();
    log_.write.reset();
  }

  testkit::TempFolder folder_;
  const std::string library_ = folder_.path() + "/library.sqlite";
  const Listening listening_ = listenAt(folder_.path() + "/agent.sock");
  Pipe stop_ = makePipe(), log_ = makePipe();
  std::vector<std::unique_ptr<ItemStore>> stores_;
  std::thread serving_;
};

TEST(Link, AReplyNotTakenInTimeIsDropped) {
  std::vector<Item> items = testkit::knownItems();
  items[4].text.assign(2u << 20, 'x');
  ServeOptions options;
  options.replySeconds = 1;
  OneWorker app(items, options);

  const FileDescriptor reader = connectTo(app.socketPath());
  ASSERT_TRUE(AgentWire::writeAll(
      R"({"client":"Slow","tool":"get_transcript","arguments":{"id":"tran0001"}})"
      "\n",
      reader.get()));
  // Closed once its time is up, with what the app wrote by then: no whole line.
  pollfd closed{reader.get(), POLLRDHUP, 0};
  ASSERT_EQ(::poll(&closed, 1, 60000), 1);
  EXPECT_FALSE(replyOf(reader).ends_with('\n'));
  // Meanwhile and after, the one worker answers.
  const auto outcome =
      AgentWire::send({"Test client", "get_dictation", *JSONValue::parse(R"({"id":"dict0002"})")},
                      app.socketPath(), 10);
  ASSERT_TRUE(std::holds_alternative<AgentWire::Reply>(outcome));
  EXPECT_TRUE(contains(std::get<AgentWire::Reply>(outcome).text, "Follow up on the budget"));
  EXPECT_TRUE(contains(app.stopAndReadLog(), "\"Slow\" get_transcript reply not delivered "));
}

TEST(Link, RepliesHeldForClientsPastTheirBoundDropTheOldest) {
  std::vector<Item> items = testkit::knownItems();
  items[4].text.assign(2u << 20, 'x');
  ServeOptions options;
  options.replySeconds = 600;
  options.heldReplyBytes = 3u << 20;
  OneWorker app(items, options);
  const auto ask = [&app] {
    FileDescriptor reader = connectTo(app.socketPath());
    EXPECT_TRUE(AgentWire::writeAll(
        R"({"client":"Slow","tool":"get_transcript","arguments":{"id":"tran0001"}})"
        "\n",
        reader.get()));
    return reader;
  };
  const FileDescriptor first = ask();
  // The second reply goes past the bound: the first client's is dropped,
  // long before its time is up, with what the app wrote by then.
  const FileDescriptor second = ask();
  pollfd closed{first.get(), POLLRDHUP, 0};
  ASSERT_EQ(::poll(&closed, 1, 60000), 1);
  EXPECT_FALSE(replyOf(first).ends_with('\n'));
  EXPECT_TRUE(replyOf(second).ends_with('\n'));
  EXPECT_TRUE(contains(app.stopAndReadLog(), "\"Slow\" get_transcript reply not delivered "));
}

TEST(Link, ARequestThatDoesNotArriveInTimeIsDropped) {
  ServeOptions options;
  options.requestSeconds = 1;
  OneWorker app(testkit::knownItems(), options);

  FileDescriptor slow = connectTo(app.socketPath());
  ASSERT_TRUE(AgentWire::writeAll(R"({"client":"slow",)", slow.get()));
  char byte = 0;
  EXPECT_EQ(::read(slow.get(), &byte, 1), 0);  // closed once its time is up
  EXPECT_TRUE(contains(app.stopAndReadLog(), "\"?\" ? request too slow "));
}

TEST(Link, FolderAndSocketModesAndCleanStop) {
  ServedApp app;
  struct stat info {};
  ASSERT_EQ(::stat((app.folder() + "/run").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(app.socketPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Link, StaleSocketIsReplacedButALiveOneIsNot) {
  testkit::TempFolder folder;
  const std::string path = folder.path() + "/agent.sock";
  {
    // A socket file whose listener has gone.
    FileDescriptor old(::socket(AF_UNIX, SOCK_STREAM, 0));
    const auto address = AgentWire::address(path);
    ASSERT_EQ(::bind(old.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
  }
  const Listening first = listenAt(path);
  EXPECT_EQ(listenError(path), "another mivo-app is already listening on " + path);
  EXPECT_TRUE(connectTo(path));  // the first one's file is still there

  const std::string plain = folder.path() + "/plain";
  std::ofstream(plain) << "x";
  EXPECT_TRUE(contains(listenError(plain), "is not a socket"));

  removeSocketFile(first);
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST(Link, MakesEveryMissingFolderOfARelativePath) {
  testkit::TempFolder folder;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  EXPECT_NO_THROW(listenAt("a/bc/agent.sock"));
  std::filesystem::current_path(before);
  struct stat info {};
  ASSERT_EQ(::stat((folder.path() + "/a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat((folder.path() + "/a/bc/agent.sock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
}

TEST(Link, ThePeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a client of another user needs root";
  ServedApp app;
  // Let the other user reach the socket at all; the app must still refuse.
  ::chmod(app.folder().c_str(), 0755);
  ::chmod((app.folder() + "/run").c_str(), 0755);
  ::chmod(app.socketPath().c_str(), 0666);
  const auto address = *AgentWire::address(app.socketPath());
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only system calls between fork and exit: other threads may hold locks.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    const char request[] = "{\"client\":\"x\",\"tool\":\"list_recent\",\"arguments\":{}}\n";
    // The app may refuse and close before the request is written: the
    // refusal is still there to read.
    (void)::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    char reply[512] = {};
    std::size_t got = 0;
    for (ssize_t n;
         got < sizeof reply - 1 && (n = ::read(fd, reply + got, sizeof reply - 1 - got)) > 0;)
      got += static_cast<std::size_t>(n);
    ::_exit(std::strstr(reply, "own user") != nullptr && std::strstr(reply, "note0001") == nullptr
                ? 0
                : 5);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  app.stop();
  EXPECT_TRUE(contains(app.log(), "refused: another user"));
}

TEST(Executable, ServesInTheBackgroundAndStopsCleanlyOnSIGTERM) {
  testkit::TempFolder folder;
  const std::string socket = folder.path() + "/Mivo/agent.sock",
                    library = folder.path() + "/l.sqlite";
  const AppRun imported =
      runApp({"import", "--library", library, MIVO_APP_SAMPLE "/meetings.json"}, socket);
  ASSERT_EQ(imported.status, 0) << imported.err;

  const AppRun started = runApp(
      {"serve", "--library", library, "--background", "--log", folder.path() + "/log"}, socket);
  ASSERT_EQ(started.status, 0) << started.err;
  const pid_t pid = std::stoi(started.out);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(pidfd, 0);
  FileDescriptor watch(pidfd);

  const AppRun again = runApp({"serve", "--library", library}, socket);
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(contains(again.err, "another mivo-app is already listening on " + socket))
      << again.err;

  mivo::testkit::ServerOptions options;
  options.environment["MIVO_MCP_SOCKET"] = socket;
  const auto run = mivo::testkit::runServer(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_library","arguments":{"query":"waitlist"}}})"
      "\n",
      options);
  EXPECT_TRUE(contains(run.out, "Offsite workshop: launch plan")) << run.out;

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  pollfd exited{watch.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&exited, 1, 10000), 1);
  EXPECT_NE(::access(socket.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace mivo::app
