// The built mivo-app's serve, and the files it and the other commands make.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include "app/store/item_store.h"
#include "testing/process.h"
#include "testing/run_server.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

using testkit::AppRun;
using testkit::contains;
using testkit::runApp;
using testkit::TempFolder;

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tool result mivo-mcp gives for one search_library call over `socket`.
std::string searchThroughServer(const std::string& socket, const std::string& query) {
  mivo::testkit::ServerOptions options;
  options.environment["MIVO_MCP_SOCKET"] = socket;
  return mivo::testkit::runServer(
             R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_library","arguments":{"query":")" +
                 query + "\"}}}\n",
             options)
      .out;
}

// Sends SIGTERM to `pid` and waits until it has ended.
void terminate(pid_t pid) {
  const FileDescriptor watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  ASSERT_TRUE(watch);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  pollfd exited{watch.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&exited, 1, -1), 1);
}

// The permission bits of `path`, or -1 when it is missing.
int modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

TEST(LibraryFiles, AreTheOwnersAloneWhateverTheUmask) {
  const mode_t before = ::umask(022);
  TempFolder folder;
  const std::string library = folder.path() + "/share/Mivo/library.sqlite";
  const std::string note = folder.path() + "/note.md";
  std::ofstream(note) << "# A note\nSome words.\n";
  const AppRun made = runApp({"import", "--library", library, note}, folder.path() + "/s");
  ASSERT_EQ(made.status, 0) << made.err;
  {
    // The -wal and -shm files are there while a connection is open.
    ItemStore store(library);
    store.add(testkit::knownItems());
    for (const std::string& path : {folder.path() + "/share", folder.path() + "/share/Mivo"}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(modeOf(path), 0700);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
      SCOPED_TRACE(suffix);
      EXPECT_EQ(modeOf(library + suffix), 0600);
    }
  }
  ::umask(before);
}

// Files planted where the app keeps its own: each command refuses them and
// leaves the file a link points to as it was.
TEST(LibraryFiles, PlantedOnesAreRefused) {
  TempFolder folder;
  const std::string& base = folder.path();
  const std::string victim = base + "/victim", note = base + "/note.md";
  const std::string library = base + "/l.sqlite", shared = base + "/shared";
  std::ofstream(note) << "# A note\nSome words.\n";
  ItemStore(library).add(testkit::knownItems());
  const std::vector<std::string> importing = {"import", "--library", library, note};
  const struct {
    std::string label;
    std::function<void()> plant;
    std::vector<std::string> arguments;
    std::string expected;
    bool asRootOnly = false;
  } cases[] = {
      {"the log, a symbolic link",
       [&] { ::symlink(victim.c_str(), (base + "/app.log").c_str()); },
       {"serve", "--library", library, "--background", "--log", base + "/app.log"},
       base + "/app.log is a symbolic link"},
      {"the -wal, a symbolic link", [&] { ::symlink(victim.c_str(), (library + "-wal").c_str()); },
       importing, library + "-wal is a symbolic link"},
      {"the library, a symbolic link",
       [&] { ::symlink(library.c_str(), (base + "/link.sqlite").c_str()); },
       {"list", "--library", base + "/link.sqlite"},
       base + "/link.sqlite is a symbolic link"},
      {"the library, writable by others", [&] { ::chmod(library.c_str(), 0666); }, importing,
       library + " can be written by other users (mode 0666)"},
      {"the library's folder, writable by others",
       [&] {
         std::filesystem::create_directory(shared);
         ::chmod(shared.c_str(), 0777);
       },
       {"import", "--library", shared + "/l.sqlite", note},
       "the folder " + shared + " can be written by other users (mode 0777)"},
      {"the library, another user's", [&] { ASSERT_EQ(::chown(library.c_str(), 65534, 65534), 0); },
       importing, library + " belongs to another user (uid 65534)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.asRootOnly && ::geteuid() != 0) continue;  // only root can give a file away
    std::ofstream(victim) << "the person's own\n";
    c.plant();
    const AppRun run = runApp(c.arguments, base + "/agent.sock");
    if (run.status == 0 && c.arguments[0] == "serve") terminate(std::stoi(run.out));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(contains(run.err, c.expected)) << run.err;
    EXPECT_EQ(fileText(victim), "the person's own\n");
    // Undone, for the next case.
    for (const std::string& planted : {base + "/app.log", library + "-wal", base + "/link.sqlite"})
      ::unlink(planted.c_str());
    ::chmod(library.c_str(), 0600);
    ASSERT_EQ(::chown(library.c_str(), ::geteuid(), ::getegid()), 0);
  }
  EXPECT_EQ(ItemStore(library).count(), static_cast<std::int64_t>(testkit::knownItems().size()));
}

TEST(ServeInTheBackground, LogsToItsFileAndNothingToTheTerminal) {
  TempFolder folder;
  const std::string socket = folder.path() + "/agent.sock",
                    library = folder.path() + "/library.sqlite",
                    log = folder.path() + "/logs/app.log";
  ItemStore(library).add(testkit::knownItems());
  const AppRun started =
      runApp({"serve", "--library", library, "--background", "--log", log}, socket);
  ASSERT_EQ(started.status, 0) << started.err;
  EXPECT_EQ(started.err, "");
  EXPECT_TRUE(contains(searchThroughServer(socket, "travel"), "Quarterly budget review"));
  terminate(std::stoi(started.out));
  const std::string logged = fileText(log);
  EXPECT_TRUE(logged.starts_with("mivo-app: listening on " + socket)) << logged;
  EXPECT_TRUE(contains(logged, "\"An AI app\" search_library ok ")) << logged;
  EXPECT_TRUE(logged.ends_with("mivo-app: stopped\n")) << logged;
  EXPECT_EQ(modeOf(log), 0600);
}

TEST(ServeInTheBackground, ReportsWhyTheAppDidNotStart) {
  TempFolder folder;
  const std::string socket = folder.path() + "/agent.sock",
                    library = folder.path() + "/library.sqlite", log = folder.path() + "/app.log";
  std::ofstream(library) << std::string(8192, 'x');
  const AppRun started =
      runApp({"serve", "--library", library, "--background", "--log", log}, socket);
  EXPECT_EQ(started.status, 1);
  EXPECT_EQ(started.out, "");
  EXPECT_TRUE(started.err.starts_with("mivo-app: ")) << started.err;
  EXPECT_TRUE(contains(started.err, "not a database")) << started.err;
  EXPECT_FALSE(contains(fileText(log), "listening")) << fileText(log);
  EXPECT_NE(::access(socket.c_str(), F_OK), 0);
}

// AI apps start mivo-mcp in a folder of their choosing and expand nothing:
// serve refuses a socket path they would not find, before making anything.
TEST(ServeOnARelativeSocketPath, IsRefused) {
  TempFolder folder;
  const std::string library = folder.path() + "/library.sqlite";
  for (const std::string socket : {"~/agent.sock", "run/agent.sock"}) {
    SCOPED_TRACE(socket);
    const AppRun run =
        runApp({"serve", "--library", library, "--background", "--log", folder.path() + "/app.log"},
               socket);
    if (run.status == 0) terminate(std::stoi(run.out));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "mivo-app: MIVO_MCP_SOCKET is not an absolute path (" + socket +
                           "): AI apps start mivo-mcp in a folder of their own choosing and no "
                           "shell expands \"~\" or variables for it, so it would look elsewhere; "
                           "write the full path\n");
    EXPECT_FALSE(std::filesystem::exists(socket.substr(0, socket.find('/'))));
    EXPECT_FALSE(std::filesystem::exists(library));
  }
}

TEST(ServeTwice, ASecondAppOnTheSameLibraryIsRefusedBeforeItTouchesAJob) {
  TempFolder folder;
  const std::string library = folder.path() + "/library.sqlite";
  const AppRun first =
      runApp({"serve", "--library", library, "--background", "--log", folder.path() + "/first.log"},
             folder.path() + "/first.sock");
  ASSERT_EQ(first.status, 0) << first.err;
  // The first app's job, running.
  Item job = testkit::knownItems()[5];
  job.id = "job00001", job.state = TranscriptState::running, job.text.clear();
  ItemStore(library).add({job});

  const std::string second = folder.path() + "/second.sock";
  const AppRun again = runApp(
      {"serve", "--library", library, "--background", "--log", folder.path() + "/second.log"},
      second);
  if (again.status == 0) terminate(std::stoi(again.out));
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "mivo-app: another mivo-app (process " +
                           std::to_string(std::stoi(first.out)) + ") already serves " + library +
                           "; one library is served by one app at a time\n");
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_EQ(ItemStore(library).find("job00001")->state, TranscriptState::running);
  EXPECT_EQ(modeOf(library + ".lock"), 0600);

  // Once the first app has gone, the library is free.
  terminate(std::stoi(first.out));
  const AppRun after = runApp(
      {"serve", "--library", library, "--background", "--log", folder.path() + "/second.log"},
      second);
  ASSERT_EQ(after.status, 0) << after.err;
  terminate(std::stoi(after.out));
}

// An app whose library is deleted or replaced stops serving the file
// nothing else sees any more, and says why.
TEST(ServeALibraryThatGoes, StopsAndSaysWhy) {
  const struct {
    std::string label;
    std::function<void(const std::string& library)> change;
    std::string what;
  } cases[] = {
      {"deleted", [](const std::string& library) { std::filesystem::remove(library); },
       "was deleted"},
      {"replaced",
       [](const std::string& library) {
         ItemStore(library + ".new").add(testkit::knownItems());
         std::filesystem::rename(library + ".new", library);
       },
       "was replaced by another file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    const std::string library = folder.path() + "/library.sqlite";
    mivo::testkit::Launch launch;
    launch.program = MIVO_APP_PATH;
    launch.argv = {MIVO_APP_PATH, "serve", "--library", library};
    launch.environment["MIVO_MCP_SOCKET"] = folder.path() + "/agent.sock";
    mivo::testkit::Process app(launch);
    auto line = AgentWire::readLine(app.errors().get(), 4096);
    while (line && !contains(*line, "listening on"))
      line = AgentWire::readLine(app.errors().get(), 4096);
    ASSERT_TRUE(line) << "the app did not start";

    c.change(library);
    // Not a measure of time: only so that an app that keeps serving fails
    // the test instead of holding it up.
    const FileDescriptor watch(static_cast<int>(::syscall(SYS_pidfd_open, app.pid(), 0)));
    pollfd ended{watch.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 20000), 1) << "still serving";
    const mivo::testkit::ProcessRun run = mivo::testkit::finish(app, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "mivo-app: the library " + library + " " + c.what +
                                      " while the app served it, so it stopped serving"))
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/agent.sock"));
  }
}

TEST(ServeOnAHandedSocket, AnswersThereAndLeavesTheFileToSystemd) {
  TempFolder folder;
  const std::string socket = folder.path() + "/handed.sock",
                    library = folder.path() + "/library.sqlite";
  ItemStore(library).add(testkit::knownItems());
  mivo::testkit::Launch launch;
  launch.argv = {
      "systemd-socket-activate", "-l", socket, MIVO_APP_PATH, "serve", "--library", library};
  // Where the app would make its own socket: it must not.
  launch.environment["MIVO_MCP_SOCKET"] = folder.path() + "/own.sock";
  std::optional<mivo::testkit::Process> activator;
  try {
    activator.emplace(launch);
  } catch (const std::system_error&) {
    GTEST_SKIP() << "systemd-socket-activate is not installed";
  }
  // It says so once the socket listens, and starts the app at the first connection.
  const auto listening = AgentWire::readLine(activator->errors().get(), 4096);
  ASSERT_TRUE(listening && contains(*listening, "Listening on " + socket)) << *listening;

  EXPECT_TRUE(contains(searchThroughServer(socket, "travel"), "Quarterly budget review"));
  EXPECT_TRUE(contains(searchThroughServer(socket, "walking"), "Ideas for the Lisbon offsite"));
  ASSERT_EQ(::kill(activator->pid(), SIGTERM), 0);
  const mivo::testkit::ProcessRun run = mivo::testkit::finish(*activator, "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.err, "mivo-app: listening on the socket systemd handed over"))
      << run.err;
  EXPECT_TRUE(contains(run.err, "\"An AI app\" search_library ok ")) << run.err;
  EXPECT_EQ(::access((folder.path() + "/own.sock").c_str(), F_OK), -1);
  struct stat info {};
  EXPECT_EQ(::lstat(socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
}

// Under socket activation, access off is an answer, not a failure: a failing
// app would only be started again at the next call, and systemd would
// restart it until its start limit.
TEST(ServeOnAHandedSocket, AnswersEveryCallThatAccessIsOff) {
  TempFolder folder;
  const std::string socket = folder.path() + "/handed.sock",
                    library = folder.path() + "/library.sqlite";
  {
    ItemStore store(library);
    store.add(testkit::knownItems());
    Integrations off;
    off.access = false;
    store.setIntegrations(off);
  }
  mivo::testkit::Launch launch;
  launch.argv = {
      "systemd-socket-activate", "-l", socket, MIVO_APP_PATH, "serve", "--library", library};
  launch.environment["MIVO_MCP_SOCKET"] = socket;
  std::optional<mivo::testkit::Process> activator;
  try {
    activator.emplace(launch);
  } catch (const std::system_error&) {
    GTEST_SKIP() << "systemd-socket-activate is not installed";
  }
  const auto listening = AgentWire::readLine(activator->errors().get(), 4096);
  ASSERT_TRUE(listening && contains(*listening, "Listening on " + socket)) << *listening;

  for (const char* query : {"travel", "walking"}) {
    SCOPED_TRACE(query);
    EXPECT_TRUE(contains(searchThroughServer(socket, query), "AI app access is switched off"));
  }
  ASSERT_EQ(::kill(activator->pid(), SIGTERM), 0);
  const mivo::testkit::ProcessRun run = mivo::testkit::finish(*activator, "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.err, "mivo-app: AI app access is switched off")) << run.err;
}

}  // namespace
}  // namespace mivo::app
