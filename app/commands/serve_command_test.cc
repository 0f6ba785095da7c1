// The built mivo-app's serve, and the files it and the other commands make.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "app/store/item_store.h"
#include "app/store/sqlite.h"
#include "app/transcription/transcription_settings.h"
#include "testing/app_socket.h"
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
  // The first line, after its time.
  EXPECT_EQ(logged.find(" info: listening on " + socket + " "), 19u) << logged;
  EXPECT_TRUE(contains(logged, " info: \"An AI app\" search_library ok ")) << logged;
  EXPECT_TRUE(logged.ends_with(" info: stopped\n")) << logged;
  // Every line has its time and level, the first one too.
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (info|warning|error): [^\n]+\n)");
  EXPECT_EQ(std::regex_replace(logged, line, ""), "") << logged;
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
  // The child's reason, once, on one line.
  EXPECT_TRUE(started.err.starts_with("mivo-app: ")) << started.err;
  EXPECT_EQ(started.err.find('\n'), started.err.size() - 1) << started.err;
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
    EXPECT_TRUE(contains(run.err, " error: the library " + library + " " + c.what +
                                      " while the app served it, so it stopped serving"))
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/agent.sock"));
  }
}

// systemd-socket-activate listening on `socket`, to start mivo-app serving
// `library` with MIVO_MCP_SOCKET set to `appSocket`; nullopt when it is not
// installed.
std::optional<mivo::testkit::Process> activated(const std::string& socket,
                                                const std::string& library,
                                                const std::string& appSocket) {
  mivo::testkit::Launch launch;
  launch.argv = {
      "systemd-socket-activate", "-l", socket, MIVO_APP_PATH, "serve", "--library", library};
  launch.environment["MIVO_MCP_SOCKET"] = appSocket;
  try {
    return mivo::testkit::Process(launch);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

TEST(ServeOnAHandedSocket, AnswersThereAndLeavesTheFileToSystemd) {
  TempFolder folder;
  const std::string socket = folder.path() + "/handed.sock",
                    library = folder.path() + "/library.sqlite";
  ItemStore(library).add(testkit::knownItems());
  // Where the app would make its own socket: it must not.
  std::optional<mivo::testkit::Process> activator =
      activated(socket, library, folder.path() + "/own.sock");
  if (!activator) GTEST_SKIP() << "systemd-socket-activate is not installed";
  // It says so once the socket listens, and starts the app at the first connection.
  const auto listening = AgentWire::readLine(activator->errors().get(), 4096);
  ASSERT_TRUE(listening && contains(*listening, "Listening on " + socket))
      << listening.value_or("");

  EXPECT_TRUE(contains(searchThroughServer(socket, "travel"), "Quarterly budget review"));
  EXPECT_TRUE(contains(searchThroughServer(socket, "walking"), "Ideas for the Lisbon offsite"));
  ASSERT_EQ(::kill(activator->pid(), SIGTERM), 0);
  const mivo::testkit::ProcessRun run = mivo::testkit::finish(*activator, "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.err, " info: listening on the socket systemd handed over")) << run.err;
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
  std::optional<mivo::testkit::Process> activator = activated(socket, library, socket);
  if (!activator) GTEST_SKIP() << "systemd-socket-activate is not installed";
  const auto listening = AgentWire::readLine(activator->errors().get(), 4096);
  ASSERT_TRUE(listening && contains(*listening, "Listening on " + socket))
      << listening.value_or("");

  for (const char* query : {"travel", "walking"}) {
    SCOPED_TRACE(query);
    EXPECT_TRUE(contains(searchThroughServer(socket, query), "AI app access is switched off"));
  }
  ASSERT_EQ(::kill(activator->pid(), SIGTERM), 0);
  const mivo::testkit::ProcessRun run = mivo::testkit::finish(*activator, "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.err, " warning: AI app access is switched off")) << run.err;
}

// How soon the app must have stopped after SIGTERM, whatever holds it:
// well inside systemd's stop timeout.
constexpr int kStopMilliseconds = 2000;

using mivo::testkit::connectTo;
using mivo::testkit::replyOutcomes;
using ::testing::Each;

// A connection that has sent its request, and reads its reply only when asked.
FileDescriptor sentRequest(const std::string& socket, const std::string& tool,
                           const std::string& argumentsJSON) {
  FileDescriptor fd = connectTo(socket);
  const std::string line =
      R"({"client":"Test client","tool":")" + tool + R"(","arguments":)" + argumentsJSON + "}\n";
  EXPECT_TRUE(AgentWire::writeAll(line, fd.get()));
  return fd;
}

// The arguments of transcribe_file for `path`.
std::string pathArgument(const std::string& path) {
  std::string line = JSONValue::object({{"path", JSONValue::string(path)}}).line();
  line.pop_back();
  return line;
}

// mivo-app serving a library in the foreground, as systemd runs it, with
// its state folder in `state`, and its standard error read here; run by the
// command line `before`, when given (testkit::hungMount()'s).
class ServingApp {
 public:
  ServingApp(const std::string& library, const std::string& socket, const std::string& state,
             const std::vector<std::string>& before = {}) {
    mivo::testkit::Launch launch;
    launch.argv = before;
    launch.argv.insert(launch.argv.end(), {MIVO_APP_PATH, "serve", "--library", library});
    launch.program = launch.argv[0];
    launch.environment = {{"MIVO_MCP_SOCKET", socket}, {"XDG_STATE_HOME", state}};
    process_.emplace(launch);
    EXPECT_TRUE(saw(" info: listening on ")) << said_;
  }
  ServingApp(const ServingApp&) = delete;
  ServingApp& operator=(const ServingApp&) = delete;

  // Reads standard error until `text` comes, after what was seen before;
  // false when the app ended first.
  bool saw(const std::string& text) {
    while (true) {
      if (const std::size_t found = said_.find(text, seen_); found != std::string::npos) {
        seen_ = found + text.size();
        return true;
      }
      char buffer[4096];
      const ssize_t n = ::read(process_->errors().get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      said_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Sends SIGTERM: true when the app has ended within kStopMilliseconds,
  // having said it stopped, with status 0.
  bool stopsInTime() {
    const FileDescriptor watch(static_cast<int>(::syscall(SYS_pidfd_open, process_->pid(), 0)));
    EXPECT_EQ(::kill(process_->pid(), SIGTERM), 0);
    pollfd ended{watch.get(), POLLIN, 0};
    const bool inTime = ::poll(&ended, 1, kStopMilliseconds) == 1;
    EXPECT_TRUE(saw(" info: stopped\n")) << said_;
    EXPECT_EQ(process_->wait(), 0);
    return inTime;
  }
  const std::string& said() const { return said_; }

 private:
  std::optional<mivo::testkit::Process> process_;
  std::string said_;
  std::size_t seen_ = 0;
};

// A library whose transcriber runs until it is told the text, through a
// named pipe, and a recording for it.
struct TranscribingLibrary {
  TranscribingLibrary() {
    ::mkfifo(gate.c_str(), 0600);
    ItemStore store(library);
    store.add(testkit::knownItems());
    TranscriptionSettings settings;
    settings.transcriber = {
        testkit::writeScript(folder.path(), "gated",
                             "read line < " + gate + "\nprintf 'The talk, %s.\\n' \"$line\"\n"),
        "{file}"};
    settings.waitSeconds = 0;
    setTranscriptionSettings(store, settings);
    std::ofstream(recording) << "RIFF";
  }
  void openGate(const std::string& word) { std::ofstream(gate) << word << "\n"; }

  TempFolder folder;
  const std::string library = folder.path() + "/library.sqlite",
                    socket = folder.path() + "/agent.sock", state = folder.path() + "/state",
                    recovery = state + "/Mivo/unsaved-results.jsonl",
                    gate = folder.path() + "/gate", recording = folder.path() + "/talk.wav";
};

// Another program holds the library's write lock when the job ends and when
// the app is told to stop: it stops at once, keeps the job's text, and
// saves it at the next start.
TEST(ServeStops, WithoutWaitingForAnotherProgramAndKeepsTheJobsText) {
  TranscribingLibrary files;
  std::string id;
  {
    ServingApp app(files.library, files.socket, files.state);
    const auto started = AgentWire::send(
        {"Test client", "transcribe_file", *JSONValue::parse(pathArgument(files.recording))},
        files.socket, 10);
    ASSERT_TRUE(std::holds_alternative<AgentWire::Reply>(started));
    id = testkit::idsIn(std::get<AgentWire::Reply>(started).text).at(0);
    Database holder(files.library);
    holder.execute("BEGIN IMMEDIATE");
    files.openGate("kept for later");
    ASSERT_TRUE(app.saw(" warning: waiting to save the transcript " + id + ": ")) << app.said();
    EXPECT_TRUE(app.stopsInTime()) << app.said();
    EXPECT_TRUE(
        contains(app.said(), "kept in " + files.recovery + " to be saved at the next start"))
        << app.said();
    holder.execute("ROLLBACK");
  }
  EXPECT_EQ(modeOf(files.recovery), 0600);
  EXPECT_TRUE(contains(fileText(files.recovery), "The talk, kept for later."));

  ServingApp again(files.library, files.socket, files.state);
  const auto read = AgentWire::send(
      {"Test client", "get_transcript", *JSONValue::parse(R"({"id":")" + id + R"("})")},
      files.socket, 10);
  ASSERT_TRUE(std::holds_alternative<AgentWire::Reply>(read));
  EXPECT_TRUE(std::get<AgentWire::Reply>(read).text.ends_with("\n\nThe talk, kept for later.\n"))
      << std::get<AgentWire::Reply>(read).text;
  EXPECT_EQ(modeOf(files.recovery), -1);
  EXPECT_TRUE(again.stopsInTime());
}

// Calls of transcribe_file for sixteen recordings, twice the app's workers.
std::vector<FileDescriptor> transcriptionCalls(TranscribingLibrary& files) {
  std::vector<FileDescriptor> calls;
  for (int i = 0; i < 16; ++i) {
    const std::string path = files.folder.path() + "/" + std::to_string(i) + ".wav";
    std::ofstream(path) << "RIFF";
    calls.push_back(sentRequest(files.socket, "transcribe_file", pathArgument(path)));
  }
  return calls;
}

// Whatever the calls in hand wait for, a search is still answered, and the
// app stops within kStopMilliseconds of SIGTERM.
TEST(ServeStops, InTimeWhateverTheCallsInHandWaitFor) {
  const struct {
    const char* waiting;
    // Makes calls that wait; returns their connections.
    std::function<std::vector<FileDescriptor>(TranscribingLibrary&)> calls;
    bool holdLock;  // whether another program holds the library meanwhile
    bool answered;  // whether each of them gets a whole reply by the stop
  } cases[] = {
      {"for their transcription jobs",
       [](TranscribingLibrary& files) {
         TranscriptionSettings settings;
         settings.transcriber = {"sleep", "1000", "{file}"};
         settings.waitSeconds = 170;
         ItemStore store(files.library);
         setTranscriptionSettings(store, settings);
         return transcriptionCalls(files);
       },
       false, true},
      {"for their clients to read megabytes",
       [](TranscribingLibrary& files) {
         Item huge = testkit::knownItems()[4];
         huge.text.assign(2u << 20, 'x');
         ItemStore(files.library).add({huge});
         std::vector<FileDescriptor> calls;
         for (int i = 0; i < 8; ++i)
           calls.push_back(sentRequest(files.socket, "get_transcript", R"({"id":"tran0001"})"));
         return calls;
       },
       false, false},
      {"for another program's write lock", transcriptionCalls, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waiting);
    TranscribingLibrary files;
    ServingApp app(files.library, files.socket, files.state);
    std::optional<Database> holder;
    if (c.holdLock) {
      holder.emplace(files.library);
      holder->execute("BEGIN IMMEDIATE");
    }
    const std::vector<FileDescriptor> calls = c.calls(files);
    EXPECT_TRUE(contains(searchThroughServer(files.socket, "travel"), "Quarterly budget review"));
    EXPECT_TRUE(app.stopsInTime()) << app.said();
    if (c.answered) {
      EXPECT_THAT(replyOutcomes(calls), Each(std::string("error")));
    }
  }
}

// A kept folder on a share whose server went away holds the folder
// watcher in a call that does not return: the app stops in time all the
// same, and says which folder held it.
TEST(ServeStops, InTimeWhileAKeptFolderDoesNotAnswer) {
  TranscribingLibrary files;
  const std::string share = files.folder.path() + "/share";
  std::filesystem::create_directory(share);
  std::ofstream(share + "/a.md") << "# A\n";
  ASSERT_EQ(runApp({"folders", "add", "--library", files.library, share}, files.socket).status, 0);
  const std::vector<std::string> hung = testkit::hungMount(share);
  if (hung.empty()) GTEST_SKIP() << "this machine does not let a test hang a folder (seccomp)";

  ServingApp app(files.library, files.socket, files.state, hung);
  ASSERT_TRUE(app.saw("hung_mount: holding a call on " + share)) << app.said();
  EXPECT_TRUE(app.stopsInTime()) << app.said();
  EXPECT_TRUE(contains(app.said(),
                       " warning: the folder watcher did not end within 1 s of the stop: it "
                       "waits on " +
                           share + ", whose file system does not answer"))
      << app.said();
}

}  // namespace
}  // namespace mivo::app
