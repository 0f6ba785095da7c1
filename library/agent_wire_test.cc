#include "library/agent_wire.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "library/file_descriptor.h"
#include "testing/fake_app.h"

namespace mivo::AgentWire {
namespace {

using testkit::FakeApp;

// The outcome in a form that compares and prints well; long texts are cut
// to their size.
std::string describe(const Outcome& outcome) {
  if (const auto* reply = std::get_if<Reply>(&outcome)) {
    const std::string text =
        reply->text.size() <= 40 ? reply->text : std::to_string(reply->text.size()) + " bytes";
    return std::string(reply->isError ? "error reply: " : "reply: ") + text;
  }
  if (const auto* failure = std::get_if<Failure>(&outcome))
    return *failure == Failure::notListening ? "notListening" : "broken";
  if (std::holds_alternative<DecodingError>(outcome)) return "decoding error";
  return "encoding error";
}

std::string describe(const std::variant<Reply, DecodingError>& decoded) {
  if (const auto* reply = std::get_if<Reply>(&decoded)) return describe(Outcome(*reply));
  return "decoding error";
}

std::string lineOf(const Request& request) { return std::get<std::string>(encode(request)); }

const Request kListRecent{"An AI app", "list_recent",
                          JSONValue::object({{"limit", JSONValue::number(5)}})};

// --- Records and their lines ------------------------------------------------

TEST(WireMessages, RequestLineIsCompactWithEscapedSlashesAndOneLineFeed) {
  EXPECT_EQ(lineOf(kListRecent),
            "{\"arguments\":{\"limit\":5},\"client\":\"An AI app\",\"tool\":\"list_recent\"}\n");
  const Request tricky{"two\nlines", "transcribe_file",
                       JSONValue::object({{"path", JSONValue::string("/Users/me/talk.m4a")}})};
  const std::string line = lineOf(tricky);
  EXPECT_EQ(line,
            "{\"arguments\":{\"path\":\"\\/Users\\/me\\/talk.m4a\"},\"client\":\"two\\nlines\","
            "\"tool\":\"transcribe_file\"}\n");
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(WireMessages, RequestsReadBackAsWritten) {
  const JSONValue arguments[] = {
      JSONValue::null(),
      JSONValue::object({}),
      JSONValue::array({JSONValue::number(1)}),
      JSONValue::string("a/b \xE2\x86\x92 \"q\""),
      *JSONValue::parse(R"({"kinds":["note"],"limit":2.5,"x":{"y":[true,false,null]}})"),
  };
  for (const JSONValue& value : arguments) {
    SCOPED_TRACE(value.line());
    const Request request{"client/\xC3\xA9", "get_note", value};
    std::string line = lineOf(request);
    line.pop_back();
    const auto decoded = decodeRequest(line);
    ASSERT_TRUE(std::holds_alternative<Request>(decoded));
    const Request& back = std::get<Request>(decoded);
    EXPECT_EQ(back.client, request.client);
    EXPECT_EQ(back.tool, request.tool);
    EXPECT_EQ(back.arguments, request.arguments);
  }
}

TEST(WireMessages, BadRequestLinesAreDecodingErrors) {
  for (const char* line : {
           "",
           "{}",
           "[]",
           "nul",
           R"({"client":"c","tool":"t"})",
           R"({"client":"c","arguments":{}})",
           R"({"tool":"t","arguments":{}})",
           R"({"client":1,"tool":"t","arguments":{}})",
           R"({"client":"c","tool":null,"arguments":1})",
       }) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(std::holds_alternative<DecodingError>(decodeRequest(line)));
  }
}

TEST(WireMessages, ArgumentsThatJsonCannotHoldAreAnEncodingError) {
  const Request request{
      "c", "t", JSONValue::array({JSONValue::number(std::numeric_limits<double>::infinity())})};
  EXPECT_TRUE(std::holds_alternative<EncodingError>(encode(request)));
}

TEST(WireMessages, ReadingReplies) {
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {
      {R"({"text":"hi","isError":false})", "reply: hi"},
      {R"({"isError":true,"text":"no"})", "error reply: no"},
      {R"({"text":"a\/b","isError":false,"extra":[1,{"text":5}]})", "reply: a/b"},
      {" {\"text\" : \"\", \"isError\" : false}\r", "reply: "},
      {"", "decoding error"},
      {"\r", "decoding error"},
      {"not json", "decoding error"},
      {R"(["text","isError"])", "decoding error"},
      {R"({"text":"hi"})", "decoding error"},
      {R"({"isError":false})", "decoding error"},
      {R"({"text":"hi","isError":1})", "decoding error"},
      {R"({"text":"hi","isError":"true"})", "decoding error"},
      {R"({"text":"hi","isError":null})", "decoding error"},
      {R"({"text":null,"isError":false})", "decoding error"},
      {R"({"text":["hi"],"isError":false})", "decoding error"},
      {R"({"text":"hi","isError":fal)", "decoding error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(describe(decodeReply(c.line)), c.expected);
  }
}

TEST(WireMessages, RepliesReadBackAsWritten) {
  for (const Reply& reply : {Reply{"", false}, Reply{"line\nbreak /\t\xE2\x86\x92", true}}) {
    std::string line = std::get<std::string>(encode(reply));
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    line.pop_back();
    EXPECT_EQ(describe(decodeReply(line)), describe(Outcome(reply)));
  }
  EXPECT_EQ(std::get<std::string>(encode(Reply{"a/b", false})),
            "{\"isError\":false,\"text\":\"a\\/b\"}\n");
}

// --- Socket location ----------------------------------------------------------

TEST(SocketLocation, Paths) {
  const std::string accountHome = getpwuid(getuid())->pw_dir;
  const std::string underAccountHome = accountHome + "/.local/share/Mivo/agent.sock";
  const struct {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string expected;
  } cases[] = {
      {"override", {{"MIVO_MCP_SOCKET", "/run/x.sock"}, {"HOME", "/h"}}, "/run/x.sock"},
      {"override kept as it is: spaces", {{"MIVO_MCP_SOCKET", "  "}}, "  "},
      {"override kept as it is: tilde", {{"MIVO_MCP_SOCKET", "~/s"}}, "~/s"},
      {"override kept as it is: relative", {{"MIVO_MCP_SOCKET", "rel/s"}}, "rel/s"},
      {"empty override is unset",
       {{"MIVO_MCP_SOCKET", ""}, {"HOME", "/home/me"}},
       "/home/me/.local/share/Mivo/agent.sock"},
      {"XDG_DATA_HOME is not consulted",
       {{"HOME", "/home/me"}, {"XDG_DATA_HOME", "/elsewhere"}},
       "/home/me/.local/share/Mivo/agent.sock"},
      {"trailing slash", {{"HOME", "/home/me/"}}, "/home/me/.local/share/Mivo/agent.sock"},
      {"home with a space", {{"HOME", "/home/a b"}}, "/home/a b/.local/share/Mivo/agent.sock"},
      {"no HOME", {}, underAccountHome},
      {"empty HOME", {{"HOME", ""}}, underAccountHome},
      {"relative HOME", {{"HOME", "me"}}, underAccountHome},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(socketPath(c.environment), c.expected);
  }
}

// The app finds its library and log folders from the same home folder.
TEST(SocketLocation, HomeFolder) {
  std::string accountHome = getpwuid(getuid())->pw_dir;
  while (accountHome.ends_with('/')) accountHome.pop_back();
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{{"HOME", "/home/me"}, {"MIVO_MCP_SOCKET", "/run/x.sock"}}, "/home/me"},
      {{{"HOME", "/home/me//"}}, "/home/me"},
      {{{"HOME", "/"}}, ""},
      {{{"HOME", "me"}}, accountHome},
      {{}, accountHome},
  };
  for (const auto& [environment, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(homeFolder(environment), expected);
  }
}

TEST(SocketLocation, SocketEnvironmentFindsWhatTheWholeEnvironmentDoes) {
  const auto saved = currentEnvironment();
  const auto restore = [&saved](const char* name) {
    const auto it = saved.find(name);
    if (it != saved.end()) {
      ::setenv(name, it->second.c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  const std::optional<std::string> overrides[] = {std::nullopt, "", "/run/x.sock"};
  const std::optional<std::string> homes[] = {std::nullopt, "", "me", "/home/me"};
  for (const auto& socket : overrides) {
    for (const auto& home : homes) {
      SCOPED_TRACE(socket.value_or("(unset)") + " " + home.value_or("(unset)"));
      socket ? ::setenv("MIVO_MCP_SOCKET", socket->c_str(), 1) : ::unsetenv("MIVO_MCP_SOCKET");
      home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
      EXPECT_EQ(socketPath(socketEnvironment()), socketPath(currentEnvironment()));
    }
  }
  restore("MIVO_MCP_SOCKET");
  restore("HOME");
}

TEST(SocketLocation, AddressHoldsAtMost103BytesAndZerosAfterThem) {
  const struct {
    std::string path;
    bool fits;
  } cases[] = {
      {"/tmp/s", true},
      {"", true},
      {std::string(103, 'a'), true},
      {std::string(104, 'a'), false},
      {[] {
         std::string twoByteCharacters;
         for (int i = 0; i < 52; ++i) twoByteCharacters += "\xC3\xA9";
         return twoByteCharacters;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size());
    const std::optional<sockaddr_un> record = address(c.path);
    ASSERT_EQ(record.has_value(), c.fits);
    if (!record) continue;
    EXPECT_EQ(record->sun_family, AF_UNIX);
    EXPECT_EQ(std::string_view(record->sun_path, c.path.size()), c.path);
    for (std::size_t i = c.path.size(); i < sizeof record->sun_path; ++i)
      ASSERT_EQ(record->sun_path[i], '\0') << "at " << i;
  }
}

// --- Bytes on a socket ---------------------------------------------------------

// A connected pair whose reads give back each write as it was made.
std::pair<FileDescriptor, FileDescriptor> packetPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

TEST(SocketExchange, ReadLineTakesOneLineWhateverTheReadsBring) {
  const struct {
    const char* name;
    std::vector<std::string> writes;
    std::int64_t limit;
    std::optional<std::string> expected;
  } cases[] = {
      {"one line", {"abc\n"}, 100, "abc"},
      {"empty line", {"\n", "x\n"}, 100, ""},
      {"rest of the read dropped", {"ab\ncd\n"}, 100, "ab"},
      {"line feed first in a later read", {"abc", "\ndef"}, 100, "abc"},
      {"pieces", {"a", "b", "c\nd"}, 100, "abc"},
      {"end without a line feed", {"abc"}, 100, "abc"},
      {"end before any byte", {}, 100, std::nullopt},
      // A line feed inside the read that passes the limit still ends the line.
      {"limit passed within a read", {"abcdefgh\n"}, 3, "abcdefgh"},
      {"limit reached between reads", {"ab", "cd", "ef\n"}, 3, "abcd"},
      {"zero limit", {"abc\n"}, 0, std::nullopt},
      {"negative limit", {"abc\n"}, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [reader, writer] = packetPair();
    for (const std::string& bytes : c.writes) ASSERT_TRUE(writeAll(bytes, writer.get()));
    writer.reset();
    EXPECT_EQ(readLine(reader.get(), c.limit), c.expected);
  }
}

TEST(SocketExchange, WriteAllFailsOnAClosedPeerWithoutASignal) {
  // A stream socket: that is the kind whose writes raise SIGPIPE.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  FileDescriptor mine(fds[0]);
  ::close(fds[1]);
  // Without protection SIGPIPE would end the test program here.
  EXPECT_FALSE(writeAll("x", mine.get()));
  EXPECT_TRUE(writeAll("", mine.get()));
}

TEST(SocketExchange, WriteAllWritesToPipesToo) {
  auto [reader, writer] = makePipe();
  ASSERT_TRUE(reader);
  ASSERT_TRUE(writeAll("line\n", writer.get()));
  writer.reset();
  EXPECT_EQ(readLine(reader.get(), 100), "line");
}

// --- One exchange with a fake app -----------------------------------------------

constexpr std::string_view kReplyLine = "{\"text\":\"done\",\"isError\":false}";

TEST(SocketExchange, EveryWayAnExchangeEnds) {
  const std::string reply(kReplyLine);
  const struct {
    const char* name;
    std::function<void(FakeApp&)> app;
    double timeout;
    const char* expected;
  } cases[] = {
      {"reply", [&](FakeApp& a) { a.replyWith(reply + "\n"); }, 30, "reply: done"},
      {"error reply", [](FakeApp& a) { a.replyWith("{\"isError\":true,\"text\":\"off\"}\r\n"); },
       30, "error reply: off"},
      {"no line feed, then closed", [&](FakeApp& a) { a.replyWithoutLineFeedAndClose(reply); }, 30,
       "reply: done"},
      {"no line feed, left open until the time limit", [&](FakeApp& a) { a.stall(reply); }, 1,
       "reply: done"},
      {"two lines: the first is taken",
       [](FakeApp& a) {
         a.writeTwoLines("{\"text\":\"1\",\"isError\":false}",
                         "{\"text\":\"2\",\"isError\":false}");
       },
       30, "reply: 1"},
      {"closed without a reply", [](FakeApp& a) { a.closeWithoutReply(); }, 30, "broken"},
      {"nothing within the time limit", [](FakeApp& a) { a.stall(); }, 1, "broken"},
      {"empty line", [](FakeApp& a) { a.replyWith("\n"); }, 30, "decoding error"},
      {"not a reply", [](FakeApp& a) { a.replyWith("{\"text\":\"x\"}\n"); }, 30, "decoding error"},
      {"not listening", [](FakeApp& a) { a.stopListening(); }, 30, "notListening"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    c.app(app);
    EXPECT_EQ(describe(send(kListRecent, app.path(), c.timeout)), c.expected);
  }
  FakeApp app;
  EXPECT_EQ(describe(send(kListRecent, app.missingPath(), 30)), "notListening");
}

TEST(SocketExchange, AppThatClosesBeforeTheRequestIsWrittenBreaksTheExchange) {
  // The request is larger than the socket's buffer, so writing it must run
  // into the closed connection; the process must survive that.
  FakeApp app;
  app.readNothing();
  const Request big{"c", "t", JSONValue::string(std::string(4 << 20, 'a'))};
  EXPECT_EQ(describe(send(big, app.path(), 30)), "broken");
}

TEST(SocketExchange, AppReceivesExactlyTheRequestLine) {
  FakeApp app;
  app.replyWith(std::string(kReplyLine) + "\n");
  const Request request{"An AI app", "transcribe_file",
                        JSONValue::object({{"path", JSONValue::string("/Users/me/talk.m4a")}})};
  ASSERT_EQ(describe(send(request, app.path(), 30)), "reply: done");
  // Everything the connection carried, up to the server's close.
  EXPECT_EQ(app.received(),
            std::vector<std::string>{"{\"arguments\":{\"path\":\"\\/Users\\/me\\/talk.m4a\"},"
                                     "\"client\":\"An AI app\",\"tool\":\"transcribe_file\"}\n"});
}

TEST(SocketExchange, RepliesUpToTheLineLimit) {
  const auto replyOfSize = [](std::size_t textSize) {
    return "{\"text\":\"" + std::string(textSize, 'x') + "\",\"isError\":false}\n";
  };
  FakeApp app;
  app.replyWith(replyOfSize(3990000));
  EXPECT_EQ(describe(send(kListRecent, app.path(), 30)), "reply: 3990000 bytes");

  // Reading stops within one buffer after the limit: what was read is the
  // start of the line, not a whole reply.
  app.replyWith(replyOfSize(static_cast<std::size_t>(kLineLimit) + kReadBufferSize));
  EXPECT_EQ(describe(send(kListRecent, app.path(), 30)), "decoding error");
}

TEST(SocketExchange, PathOf103BytesConnectsAnd104DoesNot) {
  // The fake app's folder is /tmp/mivo-fake-app-XXXXXX: 25 bytes, then "/".
  for (const std::size_t length : {103u, 104u}) {
    SCOPED_TRACE(length);
    FakeApp app(std::string(length - 26, 's'));
    ASSERT_EQ(app.path().size(), length);
    app.replyWith(std::string(kReplyLine) + "\n");
    const std::string outcome = describe(send(kListRecent, app.path(), 30));
    EXPECT_EQ(outcome, length == 103 ? "reply: done" : "notListening");
    EXPECT_EQ(app.received().size(), length == 103 ? 1u : 0u);
  }
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  DIR* folder = ::opendir("/proc/self/fd");
  while (::readdir(folder) != nullptr) ++count;
  ::closedir(folder);
  return count;
}

TEST(SocketExchange, ThousandExchangesLeaveNoDescriptorOpen) {
  FakeApp app;
  const std::size_t before = openDescriptors();
  app.replyWith(std::string(kReplyLine) + "\n", 400);
  for (int i = 0; i < 400; ++i)
    ASSERT_EQ(describe(send(kListRecent, app.path(), 30)), "reply: done");
  app.closeWithoutReply(300);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(describe(send(kListRecent, app.path(), 30)), "broken");
  app.replyWith("nonsense\n", 200);
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(describe(send(kListRecent, app.path(), 30)), "decoding error");
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(describe(send(kListRecent, app.missingPath(), 30)), "notListening");
  EXPECT_EQ(app.received().size(), 900u);
  EXPECT_EQ(openDescriptors(), before);
}

TEST(SocketExchange, SocketOfAnotherUserIsNotTalkedTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  char folder[] = "/tmp/mivo-other-user-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  ::chmod(folder, 0777);
  const std::string path = std::string(folder) + "/agent.sock";
  Pipe ready = makePipe();
  ASSERT_TRUE(ready.read);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Listens as nobody and answers the first connection with a valid reply,
    // so that only the refusal can keep that reply from being taken.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un record = *address(path);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&record), sizeof record) != 0 ||
        ::listen(listener, 1) != 0)
      ::_exit(2);
    ready.read.reset();
    [[maybe_unused]] const ssize_t n = ::write(ready.write.get(), "r", 1);
    ready.write.reset();
    const int connection = ::accept(listener, nullptr, nullptr);
    writeAll(std::string(kReplyLine) + "\n", connection);
    ::_exit(0);
  }
  ready.write.reset();
  char byte = 0;
  ASSERT_EQ(::read(ready.read.get(), &byte, 1), 1) << "the other user's app did not start";
  ready.read.reset();
  EXPECT_EQ(describe(send(kListRecent, path, 30)), "notListening");
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::unlink(path.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace mivo::AgentWire
