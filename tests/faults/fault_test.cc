// Faults of the whole process: the built mivo-mcp on real pipes, with a real
// socket at the app's end, under the faults an AI app and a Mivo app can
// cause. Nothing may be lost: every request with an id gets exactly one
// answer, in order, and the process ends with status 0 and nothing on
// standard error. No test waits on a clock: each waits for an event.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/agent_wire.h"
#include "library/json_value.h"
#include "testing/app_socket.h"
#include "testing/fake_app.h"
#include "testing/server_process.h"

#if defined(__SANITIZE_ADDRESS__)
#define MIVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIVO_ADDRESS_SANITIZER 1
#endif
#endif

namespace mivo {
namespace {

using testkit::AppSocket;
using testkit::FakeApp;
using testkit::ServerProcess;

constexpr std::string_view kBroken = "Mivo did not finish answering. Try again in a moment.";
const std::string kReply = "{\"text\":\"done\",\"isError\":false}\n";

std::string ping(long id) { return "{\"id\":" + std::to_string(id) + ",\"method\":\"ping\"}\n"; }
std::string pong(long id) {
  return "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"result\":{}}\n";
}

std::string toolCall(long id, std::string_view arguments = "{}") {
  return "{\"id\":" + std::to_string(id) +
         ",\"method\":\"tools/call\",\"params\":{\"name\":\"get_note\",\"arguments\":" +
         std::string(arguments) + "}}\n";
}

// `text` goes in as JSON string content, already escaped.
std::string toolAnswer(long id, std::string_view text, bool isError) {
  return "{\"id\":" + std::to_string(id) +
         ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"" + std::string(text) +
         "\",\"type\":\"text\"}],\"isError\":" + (isError ? "true" : "false") + "}}\n";
}

// What the app receives for toolCall(id, arguments) before any initialize.
std::string appRequest(std::string_view arguments = "{}") {
  return "{\"arguments\":" + std::string(arguments) +
         ",\"client\":\"An AI app\",\"tool\":\"get_note\"}\n";
}

// The server ends with status 0 once its input ends, having written nothing
// to standard error (where the sanitizers and valgrind report).
void expectCleanEnd(ServerProcess& server) {
  EXPECT_EQ(server.wait(), 0);
  EXPECT_EQ(server.errors(), "");
}

std::map<std::string, std::string> socketAt(const std::string& path) {
  return {{"MIVO_MCP_SOCKET", path}};
}

TEST(Faults, OutputClosedWhileAToolCallWaitsForTheApp) {
  AppSocket app;
  ServerProcess server(socketAt(app.path()));
  ASSERT_TRUE(server.write(toolCall(1)));
  FileDescriptor connection = app.accept();
  EXPECT_EQ(AppSocket::readRequest(connection.get()), appRequest());
  server.closeOutput();
  ASSERT_TRUE(AgentWire::writeAll(kReply, connection.get()));
  // The server finishes the exchange and closes its end of the connection
  // although its answer can no longer be delivered.
  char byte;
  EXPECT_EQ(::read(connection.get(), &byte, 1), 0);
  expectCleanEnd(server);
}

// Kills and reaps a forked child when the test ends, on every path out of it.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() { kill(); }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

TEST(Faults, AppKilledInTheMiddleOfAReply) {
  AppSocket app;
  // Close-on-exec, so that the server started below does not hold the pipe.
  Pipe ready = makePipe();
  ASSERT_TRUE(ready.read);
  const pid_t appPid = ::fork();
  ASSERT_GE(appPid, 0);
  if (appPid == 0) {
    // The app: only system calls from here on. Reads the request, writes the
    // first half of a reply, says so, and waits to be killed.
    const int connection = ::accept(app.listener(), nullptr, nullptr);
    char buffer[4096];
    for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;)
      if (std::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr) break;
    constexpr char kHalf[] = "{\"text\":\"half of a rep";
    if (::write(connection, kHalf, sizeof kHalf - 1) < 0 || ::write(ready.write.get(), "x", 1) < 0)
      ::_exit(1);
    for (;;) ::pause();
  }
  ChildGuard appProcess(appPid);
  ready.write.reset();
  const FileDescriptor appReady = std::move(ready.read);
  ServerProcess server(socketAt(app.path()));
  ASSERT_TRUE(server.write(toolCall(1) + ping(2)));
  char byte;
  ASSERT_EQ(::read(appReady.get(), &byte, 1), 1);
  EXPECT_FALSE(server.outputReady());
  appProcess.kill();
  EXPECT_EQ(server.readLine(), toolAnswer(1, kBroken, true));
  EXPECT_EQ(server.readLine(), pong(2));
  expectCleanEnd(server);
}

TEST(Faults, AppAcceptsAndNeverReadsALargeRequest) {
  // Far more than a socket buffer holds: the server blocks in the write, as
  // the exchange allows (no send time limit), until the app goes.
  const std::string arguments = "{\"x\":\"" + std::string(8 << 20, 'a') + "\"}";
  AppSocket app;
  ServerProcess server(socketAt(app.path()));
  ASSERT_TRUE(server.write(toolCall(1, arguments) + ping(2)));
  FileDescriptor connection = app.accept();
  pollfd firstBytes = {connection.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&firstBytes, 1, -1), 1);
  EXPECT_FALSE(server.outputReady());
  connection.reset();
  EXPECT_EQ(server.readLine(), toolAnswer(1, kBroken, true));
  EXPECT_EQ(server.readLine(), pong(2));
  expectCleanEnd(server);
}

TEST(Faults, RepliesAroundTheLineLimit) {
  // The reply line with its line feed; `size` counts the bytes before it.
  const auto replyOfSize = [](std::size_t size) {
    const std::string frame = "{\"text\":\"\",\"isError\":false}";
    return "{\"text\":\"" + std::string(size - frame.size(), 'r') + "\",\"isError\":false}\n";
  };
  const struct {
    const char* name;
    std::size_t size;
    bool passedOn;
  } cases[] = {
      {"just under the limit", AgentWire::kLineLimit - 1, true},
      // The line feed can come in the read that passes the limit; past one
      // read buffer more it cannot.
      {"over the limit by a read buffer", AgentWire::kLineLimit + AgentWire::kReadBufferSize,
       false},
      {"far over the limit", 3 * AgentWire::kLineLimit, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    app.replyWith(replyOfSize(c.size));
    ServerProcess server(socketAt(app.path()));
    ASSERT_TRUE(server.write(toolCall(1) + ping(2)));
    const std::string text = c.passedOn ? std::string(c.size - 27, 'r') : std::string(kBroken);
    const std::optional<std::string> answer = server.readLine();
    EXPECT_TRUE(answer == toolAnswer(1, text, !c.passedOn)) << answer.value_or("").substr(0, 200);
    EXPECT_EQ(server.readLine(), pong(2));
    expectCleanEnd(server);
  }
}

// Sends requests in batches small enough that neither pipe fills while the
// other side waits, and checks every answer, in order.
void exchange(ServerProcess& server, long firstId, long count, std::string (*request)(long),
              std::string (*answer)(long)) {
  constexpr long kBatch = 100;
  for (long start = firstId; start < firstId + count; start += kBatch) {
    std::string batch;
    for (long id = start; id < start + kBatch; ++id) batch += request(id);
    ASSERT_TRUE(server.write(batch));
    for (long id = start; id < start + kBatch; ++id) ASSERT_EQ(server.readLine(), answer(id));
  }
}

// Memory that keeps growing with the number of requests would pass this
// bound between the two samples; noise in the allocator would not. Under
// AddressSanitizer freed memory sits in quarantine, and under a wrapper such
// as valgrind the resident size is the wrapper's, so it says nothing there;
// leaks are left to LeakSanitizer and memcheck.
void expectSteady(long before, long after) {
  ::testing::Test::RecordProperty("residentKilobytesBefore", std::to_string(before));
  ::testing::Test::RecordProperty("residentKilobytesAfter", std::to_string(after));
#ifndef MIVO_ADDRESS_SANITIZER
  if (std::getenv("MIVO_SERVER_WRAPPER") != nullptr) return;
  EXPECT_LE(after, before + before / 2 + 1024) << "resident kilobytes grew from " << before;
#else
  (void)before, (void)after;
#endif
}

TEST(Faults, TenThousandToolCallsKeepDescriptorsAndMemorySteady) {
  FakeApp app;
  app.replyWith(kReply, 10000);
  ServerProcess server(socketAt(app.path()));
  const auto call = [](long id) { return toolCall(id, "{\"n\":" + std::to_string(id) + "}"); };
  const auto done = [](long id) { return toolAnswer(id, "done", false); };
  exchange(server, 1, 1000, +call, +done);
  const long rss = server.residentKilobytes();
  const int descriptors = server.openDescriptors();
  exchange(server, 1001, 9000, +call, +done);
  EXPECT_EQ(server.openDescriptors(), descriptors);
  expectSteady(rss, server.residentKilobytes());
  expectCleanEnd(server);
  const std::vector<std::string> received = app.received();
  ASSERT_EQ(received.size(), 10000u);
  EXPECT_EQ(received.back(), appRequest("{\"n\":10000}"));
}

// One of several kinds of request in turn, each with its exact answer, and
// lines without an id in between that must not be answered.
std::string mixedRequest(long id) {
  switch (id % 5) {
    case 0: return ping(id);
    case 1:
      return "{\"id\":" + std::to_string(id) +
             ",\"method\":\"resources/list\"}\n{\"method\":\"ping\"}\n";
    case 2:
      return "{\"id\":" + std::to_string(id) +
             ",\"method\":\"tools/call\",\"params\":{\"name\":\"nope\"}}\n";
    case 3:
      return "{\"id\":[" + std::to_string(id) +
             "],\"method\":\"ping\"}\n{\"method\":\"notifications/x\"}\n";
    default:
      return "{\"id\":\"" + std::to_string(id) +
             "\",\"method\":\"ping\",\"params\":{\"a\":[1,2,3]}}\n";
  }
}

std::string mixedAnswer(long id) {
  const std::string n = std::to_string(id);
  switch (id % 5) {
    case 0: return pong(id);
    case 1:
      return "{\"error\":{\"code\":-32601,\"message\":\"Method not found: "
             "resources/list\"},\"id\":" +
             n + ",\"jsonrpc\":\"2.0\"}\n";
    case 2:
      return "{\"error\":{\"code\":-32602,\"message\":\"Unknown tool\"},\"id\":" + n +
             ",\"jsonrpc\":\"2.0\"}\n";
    case 3: return "{\"id\":[" + n + "],\"jsonrpc\":\"2.0\",\"result\":{}}\n";
    default: return "{\"id\":\"" + n + "\",\"jsonrpc\":\"2.0\",\"result\":{}}\n";
  }
}

TEST(Faults, HundredThousandRequestsKeepMemorySteady) {
  ServerProcess server;
  exchange(server, 1, 10000, mixedRequest, mixedAnswer);
  const long rss = server.residentKilobytes();
  exchange(server, 10001, 90000, mixedRequest, mixedAnswer);
  expectSteady(rss, server.residentKilobytes());
  expectCleanEnd(server);
}

TEST(Faults, HundredMegabyteRequestLineReachesTheAppWhole) {
  const std::string arguments = "{\"x\":\"" + std::string(100 << 20, 'y') + "\"}";
  AppSocket app;
  ServerProcess server(socketAt(app.path()));
  // The server reads the whole line before it handles it, so this write
  // completes before the app is contacted.
  ASSERT_TRUE(server.write(toolCall(1, arguments) + ping(2)));
  FileDescriptor connection = app.accept();
  const std::string received = AppSocket::readRequest(connection.get());
  EXPECT_TRUE(received == appRequest(arguments)) << received.size() << " bytes received";
  ASSERT_TRUE(AgentWire::writeAll(kReply, connection.get()));
  EXPECT_EQ(server.readLine(), toolAnswer(1, "done", false));
  EXPECT_EQ(server.readLine(), pong(2));
  expectCleanEnd(server);
}

TEST(Faults, HostileBytesInsideToolCalls) {
  const std::string parseError =
      "{\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n";
  const struct {
    const char* name;
    std::string request, reply;  // the tool call line with id 1, the app's reply
    std::string answer;          // the answer to the tool call
    std::vector<std::string> appReceived;
  } cases[] = {
      {"invalid UTF-8 in the arguments becomes U+FFFD",
       toolCall(1, "{\"q\":\"a\xFF\xC0\x80z\"}"),
       kReply,
       toolAnswer(1, "done", false),
       {appRequest("{\"q\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\"}")}},
      {"an escaped NUL travels escaped",
       toolCall(1, "{\"q\":\"a\\u0000z\"}"),
       kReply,
       toolAnswer(1, "done", false),
       {appRequest("{\"q\":\"a\\u0000z\"}")}},
      {"a raw NUL inside a string is not JSON",
       toolCall(1, std::string("{\"q\":\"a\0z\"}", 11)),
       kReply,
       parseError,
       {}},
      {"a NUL after the request is not JSON",
       toolCall(1).insert(toolCall(1).size() - 1, 1, '\0'),
       kReply,
       parseError,
       {}},
      {"a lone surrogate escape is not JSON",
       toolCall(1, "{\"q\":\"\\udc00\"}"),
       kReply,
       parseError,
       {}},
      {"a reply with an escaped NUL is passed on",
       toolCall(1),
       "{\"text\":\"a\\u0000z\",\"isError\":false}\n",
       toolAnswer(1, "a\\u0000z", false),
       {appRequest()}},
      {"a reply with invalid UTF-8 did not finish",
       toolCall(1),
       "{\"text\":\"a\xFFz\",\"isError\":false}\n",
       toolAnswer(1, kBroken, true),
       {appRequest()}},
      {"a reply with a lone surrogate escape did not finish",
       toolCall(1),
       "{\"text\":\"\\ud800\",\"isError\":false}\n",
       toolAnswer(1, kBroken, true),
       {appRequest()}},
      {"a reply with a NUL after it did not finish",
       toolCall(1),
       std::string("{\"text\":\"\",\"isError\":false}\0\n", 29),
       toolAnswer(1, kBroken, true),
       {appRequest()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    app.replyWith(c.reply);
    ServerProcess server(socketAt(app.path()));
    ASSERT_TRUE(server.write(c.request + ping(2)));
    EXPECT_EQ(server.readLine(), c.answer);
    EXPECT_EQ(server.readLine(), pong(2));
    expectCleanEnd(server);
    EXPECT_EQ(app.received(), c.appReceived);
  }
}

}  // namespace
}  // namespace mivo
