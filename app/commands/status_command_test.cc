// mivo-app status and stop, run as built against real sockets in a
// temporary folder.
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/tools/status_request.h"
#include "gtest/gtest.h"
#include "library/agent_wire.h"
#include "library/file_descriptor.h"
#include "testing/fake_app.h"
#include "testing/process.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

using testkit::AppRun;
using testkit::contains;
using testkit::runApp;
using testkit::ServedApp;
using testkit::TempFolder;
using Environment = std::map<std::string, std::optional<std::string>>;

std::vector<std::string> warnings(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Warning: ")) lines.push_back(line.substr(9));
  return lines;
}

// A socket file left behind: bound, never listened on, closed.
void leaveStaleSocket(const std::string& path) {
  const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto address = AgentWire::address(path);
  ASSERT_TRUE(address);
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
}

TEST(Status, WarnsAboutWhatKeepsToolCallsFromTheApp) {
  TempFolder folder;
  const std::string& home = folder.path();
  const std::string absent = home + "/absent.sock";
  const std::string noApp = "no app listens: there is no socket at ";
  const std::string longPath = home + "/" + std::string(120, 'x') + ".sock";
  const std::string stale = home + "/stale.sock", file = home + "/file.sock";
  leaveStaleSocket(stale);
  std::ofstream(file) << "not a socket";
  const struct {
    std::string label;
    Environment environment;
    std::vector<std::string> expected;  // the start of each warning line, in order
  } cases[] = {
      {"tilde",
       {{"MIVO_MCP_SOCKET", "~/agent.sock"}},
       {"MIVO_MCP_SOCKET holds a literal \"~\"", noApp + "~/agent.sock"}},
      {"variable",
       {{"MIVO_MCP_SOCKET", "$HOME/agent.sock"}},
       {"MIVO_MCP_SOCKET holds a \"$\"", noApp + "$HOME/agent.sock"}},
      {"relative",
       {{"MIVO_MCP_SOCKET", "run/agent.sock"}},
       {"MIVO_MCP_SOCKET is a relative path", noApp + "run/agent.sock"}},
      {"home unset",
       {{"MIVO_MCP_SOCKET", absent}, {"HOME", std::nullopt}},
       {"HOME is not set", noApp + absent}},
      {"home relative",
       {{"MIVO_MCP_SOCKET", absent}, {"HOME", "me"}},
       {"HOME is not an absolute path (\"me\")", noApp + absent}},
      {"too long",
       {{"MIVO_MCP_SOCKET", longPath}},
       {"the socket path is " + std::to_string(longPath.size()) +
        " bytes long, more than the 103"}},
      {"stale",
       {{"MIVO_MCP_SOCKET", stale}},
       {"a socket file is at " + stale + " but no app of yours listens on it"}},
      {"not a socket", {{"MIVO_MCP_SOCKET", file}}, {file + " is not a socket"}},
      {"default socket missing",
       {{"MIVO_MCP_SOCKET", std::nullopt}},
       {noApp + home + "/.local/share/Mivo/agent.sock"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Environment environment = {{"HOME", home}, {"XDG_DATA_HOME", home + "/data"}};
    for (const auto& [name, value] : c.environment) environment[name] = value;
    const AppRun run = runApp({"status"}, "", environment);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::vector<std::string> lines = warnings(run.out);
    ASSERT_EQ(lines.size(), c.expected.size()) << run.out;
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(lines[i].starts_with(c.expected[i])) << lines[i];
    EXPECT_TRUE(contains(run.out, "App: none answers\n")) << run.out;
  }
  // The stale socket is still there: status only looks.
  EXPECT_TRUE(std::filesystem::exists(stale));
}

TEST(Status, NamesTheAnsweringAppItsLibraryAndItsSettings) {
  ServedApp app;
  const Environment environment = {{"HOME", app.folder()}};
  const AppRun run = runApp({"status"}, app.socketPath(), environment);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(run.out.starts_with(
      "Socket: " + app.socketPath() + " (from MIVO_MCP_SOCKET)\n" + "App: answering, process " +
      std::to_string(::getpid()) + ", version " MIVO_PROJECT_VERSION ", library " +
      app.libraryPath() + "\n" + "Settings in " + app.libraryPath() +
      " (the library the app serves)\nIntegrations\n  AI app access: on\n"))
      << run.out;
  EXPECT_TRUE(contains(run.out, "Transcription\n  Transcriber (transcriber): none\n")) << run.out;
  EXPECT_EQ(warnings(run.out), std::vector<std::string>{});

  // The call still reaches the app with access off, which status warns of.
  Integrations off;
  off.access = false;
  app.setIntegrations(off);
  const AppRun closed = runApp({"status"}, app.socketPath(), environment);
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(warnings(closed.out),
            std::vector<std::string>{"AI app access is off in " + app.libraryPath() +
                                     ", so every tool call gets an error; mivo-app settings "
                                     "access on turns it on"});

  // AI apps cannot send the status request: mivo-mcp forwards only tools.
  EXPECT_TRUE(
      contains(app.server(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)"
                          R"("mivo-app.status","arguments":{}}})"
                          "\n"),
               R"("error":{"code":-32602,"message":"Unknown tool"})"));
}

TEST(Stop, StopsTheAppServingTheSocketAndWaitsForIt) {
  TempFolder folder;
  const std::string socket = folder.path() + "/Mivo/agent.sock",
                    library = folder.path() + "/l.sqlite";
  const Environment environment = {{"HOME", folder.path()}};
  const AppRun started =
      runApp({"serve", "--library", library, "--background"}, socket, environment);
  ASSERT_EQ(started.status, 0) << started.err;
  EXPECT_TRUE(started.err.starts_with("mivo-app: created an empty library at " + library + "\n"))
      << started.err;
  const pid_t pid = std::stoi(started.out);
  const FileDescriptor watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  ASSERT_TRUE(watch);

  const AppRun stopped = runApp({"stop"}, socket, environment);
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_EQ(stopped.out,
            "Stopped the app on " + socket + " (process " + std::to_string(pid) + ").\n");
  // Gone, socket and all, by the time stop returned.
  pollfd exited{watch.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&exited, 1, 10000), 1);
  EXPECT_FALSE(std::filesystem::exists(socket));

  const AppRun again = runApp({"stop"}, socket, environment);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "mivo-app: no app is serving on " + socket + " (mivo-app status tells more)\n");
}

// Whether process `pid` has not ended.
bool running(pid_t pid) {
  const FileDescriptor watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  pollfd ended{watch.get(), POLLIN, 0};
  return watch && ::poll(&ended, 1, 0) == 0;
}

// Whatever listens on the socket may name any process as the app: stop
// signals only the mivo-app that holds the socket listening there.
TEST(Stop, SignalsOnlyTheMivoAppHoldingTheSocket) {
  TempFolder folder;
  mivo::testkit::Launch sleeping;
  sleeping.argv = {"sleep", "600"};
  mivo::testkit::Process bystander(sleeping);
  const std::string other = folder.path() + "/other.sock";
  const AppRun started = runApp({"serve", "--library", folder.path() + "/l.sqlite", "--background",
                                 "--log", folder.path() + "/app.log"},
                                other);
  ASSERT_EQ(started.status, 0) << started.err;
  const pid_t app = std::stoi(started.out);
  const struct {
    std::string label;
    pid_t pid;
    std::string why;
  } cases[] = {
      {"a process that is no app", bystander.pid(), "which is not a mivo-app (it runs "},
      {"an app serving another socket", app, "which does not hold the socket listening on "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    mivo::testkit::FakeApp impostor;
    const auto line = AgentWire::encode(
        AgentWire::Reply{statusText({c.pid, folder.path() + "/l.sqlite", "1.0"}), false});
    impostor.replyWith(std::get<std::string>(line));
    const AppRun run = runApp({"stop"}, impostor.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "the app on " + impostor.path() + " said it is process " +
                                      std::to_string(c.pid) + ", " + c.why))
        << run.err;
    EXPECT_TRUE(running(c.pid));
  }
  // The app on its own socket is stopped as ever.
  const AppRun stopped = runApp({"stop"}, other);
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_FALSE(running(app));
}

}  // namespace
}  // namespace mivo::app
