/*
 * Test fixtures for the app: temporary folders, executable scripts, a fixed clock and time zone, a
 * known set of items, and runs of the built app with its output captured in files. ServedApp fills
 * a library file in a temporary folder, opens a listening socket, a stop pipe, a log, four stores
 * and a job runner, and then serves on a background thread. stop() closes the write end of the
 * stop pipe and joins that thread. Tests reach the served app either straight over the socket or
 * through the server program started by runServer.
 */
#include "testing/served_app.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "app/commands/command.h"
#include "app/store/local_time.h"
#include "library/platform_descriptors.h"
#include "testing/process.h"
#include "testing/run_server.h"

namespace mivo::app::testkit {
namespace {

// Every test runs in one known zone, whatever the machine's: central European
// time with its summer time rule, written out so no zone files are needed.
const bool kZoneSet = [] {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  // This constant is initialised at namespace scope, so TZ is set during static initialisation,
  // before any test runs; tzset makes the C time functions pick it up.
  return true;
}();

// Parses through parseLocalTime in the zone set above; text it cannot parse is a mistake in the
// test data, so it throws logic_error.
std::int64_t at(const char* localTime) {
  const auto time = parseLocalTime(localTime);
  if (!time) throw std::logic_error(std::string("bad test time ") + localTime);
  return *time;
}

}  // namespace

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> idsIn(const std::string& text) {
  std::vector<std::string> ids;
  // Matches "(id " followed by lowercase letters or digits and then ")", with group 1 as the id;
  // e.g. "(id dict0001) (id X1)" yields only dict0001.
  const std::regex id(R"(\(id ([0-9a-z]+)\))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator();
       ++it)
    ids.push_back((*it)[1]);
  return ids;
}

std::int64_t fixedNow() { return at("2026-12-12 21:50"); }

TempFolder::TempFolder() {
  // mkdtemp rewrites the trailing XXXXXX in place, so the string's own buffer is passed, and
  // afterwards it holds the created folder's name.
  std::string pattern = (std::filesystem::temp_directory_path() / "mivo-app-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // Removal errors are ignored, so the destructor does not throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string writeScript(const std::string& folder, const std::string& name,
                        const std::string& body) {
  const std::string path = folder + "/" + name;
  // The stream is a temporary, so it is closed at the end of this statement, before chmod makes
  // the file executable.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  if (::chmod(path.c_str(), 0755) != 0) throw std::runtime_error("chmod failed");
  return path;
}

AppRun runApp(const std::vector<std::string>& arguments, const std::string& socket,
              const std::map<std::string, std::optional<std::string>>& environment,
              const std::vector<std::string>& before) {
  // Files, not pipes: an app gone to the background keeps standard error open.
  TempFolder folder;
  // Both files live in a TempFolder that is removed when this function returns, after they have
  // been read.
  const std::string outPath = folder.path() + "/out", errPath = folder.path() + "/err";
  const FileDescriptor out(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const FileDescriptor err(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  mivo::testkit::Launch launch;
  // `before` comes first, so the app path becomes an argument of that command; program is argv[0]
  // either way, which means the first word is run as a path without a PATH search.
  launch.argv = before;
  launch.argv.push_back(MIVO_APP_PATH);
  launch.program = launch.argv[0];
  launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
  launch.environment = environment;
  // try_emplace keeps any MIVO_MCP_SOCKET the caller put in environment, including a nullopt that
  // removes it.
  launch.environment.try_emplace("MIVO_MCP_SOCKET", socket);
  // The child shares this process's standard input; with all three streams mapped, Process makes
  // no pipes and keeps no ends of its own.
  launch.descriptors = {
      {STDIN_FILENO, STDIN_FILENO}, {STDOUT_FILENO, out.get()}, {STDERR_FILENO, err.get()}};
  // wait() returns when the app exits, even if a background child still has the error file open,
  // because the files are only read afterwards.
  const int status = mivo::testkit::Process(launch).wait();
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  return {status, read(outPath), read(errPath)};
}

std::vector<std::string> hungMount(const std::string& folder) {
  // Exits 125 when it cannot set itself up.
  static const bool allowed = [] {
    mivo::testkit::Launch launch;
    launch.program = MIVO_HUNG_MOUNT_PATH;
    launch.argv = {MIVO_HUNG_MOUNT_PATH, "/nowhere", "/bin/true"};
    mivo::testkit::Process process(launch);
    return mivo::testkit::finish(process, "").status == 0;
  }();
  if (!allowed) return {};
  // These words are meant as runApp's `before`, which then appends the app path after folder.
  return {MIVO_HUNG_MOUNT_PATH, folder};
}

std::vector<Item> knownItems() {
  std::vector<Item> items;
  Item d;
  d.kind = Kind::dictation, d.id = "dict0001", d.title = "Reply to Sarah about the offsite";
  // Each comma expression assigns its fields left to right.
  d.date = at("2026-12-08 09:12"), d.duration = 42, d.app = "Mail";
  d.text = "Reply to Sarah about the offsite: the budget is approved, book the venue in Lisbon.";
  items.push_back(d);

  // d2 copies d, so the fields not reassigned, such as kind and the duration of 42, carry over.
  Item d2 = d;
  d2.id = "dict0002", d2.title = "Budget follow-up", d2.date = at("2026-11-20 16:40");
  d2.text = "Follow up on the budget for the design sprint.";
  d2.app = "Slack";
  items.push_back(d2);

  Item n;
  n.kind = Kind::note, n.id = "note0001", n.title = "Ideas for the Lisbon offsite";
  n.date = at("2026-12-10 08:05"), n.duration = 185;
  n.text = "# Ideas for the Lisbon offsite\n\n- A walking tour\n- A budget dinner";
  n.tags = {"offsite", "ideas"}, n.summary = "Activities for the offsite.";
  n.highlights = {"A walking tour on day one"}, n.tasks = {"Ask Sarah about the dinner"};
  items.push_back(n);

  Item m;
  m.kind = Kind::meeting, m.id = "meet0001", m.title = "Quarterly budget review";
  m.date = at("2026-12-01 14:00"), m.duration = 3620, m.app = "Zoom";
  m.summary = "The team agreed the quarterly budget.";
  m.highlights = {"Budget approved"}, m.tasks = {"Tom sends the final numbers"};
  m.segments = {{"Anna Berg", 5, 40, "Welcome, today we review the quarterly budget."},
                {"Tom Lee", 41, 95, "The travel line is over by ten percent."},
                {"Anna Berg", 3605, 3620, "Let's close there."}};
  items.push_back(m);

  Item t;
  t.kind = Kind::transcript, t.id = "tran0001", t.title = "How compilers optimise loops";
  t.date = at("2026-10-03 19:30"), t.duration = 1260;
  t.source = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  t.text = "Today we look at loop unrolling and why the budget of registers matters.";
  items.push_back(t);

  // f copies t and keeps its kind and its duration of 1260, replacing only id, title, date, source
  // and text.
  Item f = t;
  f.id = "tran0002", f.title = "Interview with the architect", f.date = at("2026-07-15 11:00");
  f.source = "/home/me/Recordings/architect.m4a";
  f.text = "The architect talks about \"AND\" gates, NEAR misses and the OR of two plans.";
  items.push_back(f);
  return items;
}

ServedApp::ServedApp(std::vector<Item> items, JobWrites jobWrites, TimeSource now) {
  socketPath_ = folder_.path() + "/run/agent.sock";
  libraryPath_ = folder_.path() + "/library.sqlite";
  logPath_ = folder_.path() + "/app.log";
  // The items are written through a temporary ItemStore before anything listens, so the first call
  // already sees them.
  ItemStore(libraryPath_).add(std::move(items));
  listening_ = listenAt(socketPath_);
  int pipeFds[2];
  // Stop pipe: serve and the jobs are given its read end, and stop() closes the write end.
  if (Platform::openPipe(pipeFds, 0) != 0) throw std::runtime_error("pipe failed");
  stopRead_.reset(pipeFds[0]);
  stopWrite_.reset(pipeFds[1]);
  logFd_.reset(::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  // Four stores on the library file are handed to serve; setTimeLimit changes all of them.
  stores_ = openStores(libraryPath_, 4);
  jobWrites.logFd = logFd_.get();
  if (jobWrites.recoveryPath.empty())
    jobWrites.recoveryPath = folder_.path() + "/state/Mivo/unsaved-results.jsonl";
  recoveryPath_ = jobWrites.recoveryPath;
  jobWrites.stop = stopRead_.get();
  // The jobs use fixedNow as their clock, not the `now` passed in.
  jobs_ = std::make_unique<TranscriptionJobs>(libraryPath_, 2, fixedNow, jobWrites);
  ServeOptions options;
  options.now = std::move(now);
  options.logFd = logFd_.get();
  options.library = libraryPath_;
  options.version = projectVersion();
  // The lambda captures this, so listening_, stopRead_, stores_ and jobs_ must outlive the thread;
  // the destructor stops and joins it before any of them is destroyed. options is captured by
  // copy.
  serving_ = std::thread([this, options] {
    serve(listening_.socket.get(), stopRead_.get(), stores_, jobs_.get(), options);
  });
}

ServedApp::~ServedApp() { stop(); }

void ServedApp::stop() {
  // Once the thread has been joined, later calls, including the destructor's, return here.
  if (!serving_.joinable()) return;
  // Closing the write end makes the stop pipe's read end report end of file to whoever is waiting
  // on it.
  stopWrite_.reset();
  serving_.join();
  // As mivo-app does on its way out.
  listening_.socket.reset();
  removeSocketFile(listening_);
}

std::string ServedApp::log() {
  std::ifstream in(logPath_);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

AgentWire::Reply ServedApp::call(const std::string& tool, const std::string& argumentsJSON) {
  // Malformed argument JSON is a mistake in the test, hence logic_error.
  const auto arguments = JSONValue::parse(argumentsJSON);
  if (!arguments) throw std::logic_error("bad test arguments " + argumentsJSON);
  auto outcome = AgentWire::send({"Test client", tool, *arguments}, socketPath_, 30);
  // Any outcome other than a Reply becomes a runtime_error.
  if (auto* reply = std::get_if<AgentWire::Reply>(&outcome)) return *reply;
  throw std::runtime_error("the exchange failed");
}

AgentWire::Reply ServedApp::callThroughServer(const std::string& tool,
                                              const std::string& argumentsJSON) {
  // Builds one JSON-RPC tools/call request line with id 1; tool is put between the quotes as it is
  // and argumentsJSON is inserted verbatim, so both must already be valid in that place.
  const std::string out =
      server(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool +
             R"(","arguments":)" + argumentsJSON + "}}\n");
  const auto response = JSONValue::parse(out);
  const JSONValue* result = response ? response->member("result") : nullptr;
  if (result == nullptr) throw std::runtime_error("no tool result in " + out);
  // Only the text of the first content element is returned, with isError as the flag.
  const JSONValue& content = (*result->member("content")->arrayValue())[0];
  return {std::string(*content.member("text")->stringValue()),
          *result->member("isError")->boolValue()};
}

std::string ServedApp::server(const std::string& input) {
  mivo::testkit::ServerOptions options;
  // The server is pointed at this app's socket and inherits every other variable.
  options.environment["MIVO_MCP_SOCKET"] = socketPath_;
  const mivo::testkit::ServerRun run = mivo::testkit::runServer(input, options);
  // A nonzero exit, or an ending by a signal (-1), throws with the server's standard error.
  if (run.status != 0) throw std::runtime_error("mivo-mcp failed: " + run.err);
  return run.out;
}

void ServedApp::setIntegrations(const Integrations& settings) {
  // The settings are written into the library file through a fresh ItemStore.
  ItemStore(libraryPath_).setIntegrations(settings);
}

void ServedApp::setTimeLimit(std::chrono::milliseconds limit) {
  // This covers each of the four stores opened in the constructor.
  for (const auto& store : stores_) store->setTimeLimit(limit);
}

void ServedApp::setTranscription(const TranscriptionSettings& settings) {
  ItemStore library(libraryPath_);
  setTranscriptionSettings(library, settings);
}

}  // namespace mivo::app::testkit
