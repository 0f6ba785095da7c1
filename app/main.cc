// mivo-app: a headless stand-in for the Mivo app's side of the link. It keeps
// the person's library in SQLite and answers mivo-mcp's tool calls from it.
#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/serving/listener.h"
#include "app/serving/socket_file.h"
#include "app/store/item_import.h"
#include "app/store/item_store.h"
#include "app/store/local_time.h"
#include "app/transcription/transcription_jobs.h"
#include "app/transcription/transcription_settings.h"
#include "library/agent_wire.h"

namespace {

using namespace mivo::app;

constexpr const char* kUsage =
    "usage: mivo-app serve [--library FILE] [--background]\n"
    "       mivo-app import [--library FILE] [--kind KIND] [--date DATE] [--title TITLE]\n"
    "                       [--app APP] [--source PATH-OR-LINK] FILE...\n"
    "       mivo-app settings [--library FILE] [access on|off] [KIND on|off]\n"
    "                         [transcriber COMMAND-LINE|none] [video-fetcher COMMAND-LINE|none]\n"
    "                         [wait SECONDS] [time-limit SECONDS]...\n"
    "KIND is dictation, note, meeting or transcript. A COMMAND-LINE is one argument:\n"
    "words split at spaces, \"double quotes\" group, {file}, {url} and {out} are\n"
    "filled in, and no shell runs it. DATE is \"YYYY-MM-DD\" or\n"
    "\"YYYY-MM-DD HH:MM\" in local time. The library is by default\n"
    "Mivo/library.sqlite in XDG_DATA_HOME (or ~/.local/share).\n";

// Calls answered at once, each with its own connection to the store.
constexpr int kWorkers = 8;
// Transcription jobs run at once; more wait their turn.
constexpr int kConcurrentJobs = 2;

struct Command {
  std::string name;
  std::map<std::string, std::string> options;  // "--kind" -> "note"
  bool background = false;
  std::vector<std::string> operands;
};

int usage() {
  std::cerr << kUsage;
  return 2;
}

int fail(const std::string& message) {
  std::cerr << "mivo-app: " << message << "\n";
  return 1;
}

std::optional<Command> parse(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Command command{argv[1], {}, false, {}};
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--background") {
      command.background = true;
    } else if (arg.starts_with("--")) {
      if (i + 1 == argc) return std::nullopt;
      command.options[arg] = argv[++i];
    } else {
      command.operands.push_back(arg);
    }
  }
  return command;
}

std::string libraryPath(const Command& command) {
  const auto given = command.options.find("--library");
  if (given != command.options.end()) return given->second;
  return defaultLibraryPath(mivo::AgentWire::currentEnvironment());
}

// Makes the library's folder when the library is about to be made.
void makeLibraryFolder(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
}

void printIntegrations(ItemStore& library, const std::string& path) {
  const Integrations settings = library.integrations();
  std::cout << "Settings in " << path << "\n";
  std::cout << "Integrations\n";
  std::cout << "  AI app access: " << (settings.access ? "on" : "off") << "\n";
  for (Kind kind : kAllKinds)
    std::cout << "  " << kindSettingLabel(kind) << " (" << kindName(kind)
              << "): " << (settings.allows(kind) ? "on" : "off") << "\n";
}

int settings(const Command& command) {
  if (command.operands.size() % 2 != 0) return usage();
  const std::string path = libraryPath(command);
  makeLibraryFolder(path);
  ItemStore library(path);
  Integrations settings = library.integrations();
  TranscriptionSettings transcription = transcriptionSettings(library);
  for (std::size_t i = 0; i < command.operands.size(); i += 2) {
    const std::string& name = command.operands[i];
    const std::string& value = command.operands[i + 1];
    if (isTranscriptionSetting(name)) {
      changeTranscriptionSetting(transcription, name, value);
      continue;
    }
    if (value != "on" && value != "off") return fail("say on or off for " + name);
    if (name == "access") {
      settings.access = value == "on";
    } else if (const auto kind = kindNamed(name)) {
      settings.kinds[static_cast<std::size_t>(*kind)] = value == "on";
    } else {
      return fail("no setting named " + name +
                  "; use access, dictation, note, meeting, transcript, transcriber, "
                  "video-fetcher, wait or time-limit");
    }
  }
  if (!command.operands.empty()) {
    library.setIntegrations(settings);
    setTranscriptionSettings(library, transcription);
  }
  printIntegrations(library, path);
  std::cout << describeTranscriptionSettings(transcriptionSettings(library));
  return 0;
}

int import(const Command& command) {
  if (command.operands.empty()) return usage();
  TextImport options;
  for (const auto& [name, value] : command.options) {
    if (name == "--kind") {
      options.kind = kindNamed(value);
      if (!options.kind) return fail("no kind named " + value);
    } else if (name == "--date") {
      options.date = parseLocalTime(value);
      if (!options.date) return fail("--date takes \"YYYY-MM-DD\" or \"YYYY-MM-DD HH:MM\"");
    } else if (name == "--title") {
      options.title = value;
    } else if (name == "--app") {
      options.app = value;
    } else if (name == "--source") {
      options.source = value;
    } else if (name != "--library") {
      return usage();
    }
  }
  std::vector<Item> items;
  for (const std::string& file : command.operands) {
    std::vector<Item> more = importFile(file, options);
    items.insert(items.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  const std::string path = libraryPath(command);
  makeLibraryFolder(path);
  ItemStore library(path);
  const std::vector<std::string> ids = library.add(std::move(items));
  std::cout << "Added " << ids.size() << (ids.size() == 1 ? " item" : " items") << " to " << path
            << "; it holds " << library.count() << " in all.\n";
  return 0;
}

int serveCommand(const Command& command) {
  if (!command.operands.empty()) return usage();
  const std::string library = libraryPath(command);
  makeLibraryFolder(library);
  if (!ItemStore(library).integrations().access)
    return fail(
        "AI app access is switched off in Settings → Integrations, so not listening "
        "(mivo-app settings access on turns it on)");

  const std::string path = mivo::AgentWire::socketPath(mivo::AgentWire::currentEnvironment());
  Listening listening = listenAt(path);

  if (command.background) {
    // The socket already listens, so callers may connect as soon as the
    // parent has exited; their connections wait in the backlog.
    const pid_t child = ::fork();
    if (child < 0) return fail("cannot start in the background");
    if (child > 0) {
      std::cout << child << "\n";
      return 0;
    }
    ::setsid();
    // Standard error stays open: it is the call log, and whoever started
    // the app in the background may have sent it to a file.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDIN_FILENO), ::dup2(null, STDOUT_FILENO), ::close(null);
  }

  // SIGINT and SIGTERM end serving through a descriptor; blocked before any
  // worker starts, so every thread leaves them to it.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  mivo::FileDescriptor stop(::signalfd(-1, &signals, SFD_CLOEXEC));
  if (!stop) return fail("cannot watch for signals");

  std::cerr << "mivo-app: listening on " << path << " (library " << library << ")" << std::endl;
  try {
    // Every connection is opened before the first call is accepted.
    const auto stores = openStores(library, kWorkers);
    TranscriptionJobs jobs(library, kConcurrentJobs, systemTime);
    serve(listening.socket.get(), stop.get(), stores, &jobs, ServeOptions{});
  } catch (const Error& error) {
    removeSocketFile(listening);
    return fail(error.what());
  }
  removeSocketFile(listening);
  std::cerr << "mivo-app: stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A client that hangs up early must not end the app.
  std::signal(SIGPIPE, SIG_IGN);
  const std::optional<Command> command = parse(argc, argv);
  if (!command) return usage();
  try {
    if (command->name == "serve") return serveCommand(*command);
    if (command->name == "import") return import(*command);
    if (command->name == "settings") return settings(*command);
  } catch (const Error& error) {
    return fail(error.what());
  }
  return usage();
}
