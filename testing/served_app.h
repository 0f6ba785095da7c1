// Test support for mivo-app: a library in a temporary folder with a few
// known items, served on a real socket on threads of this process.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/serving/listener.h"
#include "app/serving/socket_file.h"
#include "app/store/item.h"
#include "app/store/item_store.h"
#include "app/store/local_time.h"
#include "app/transcription/transcription_jobs.h"
#include "app/transcription/transcription_settings.h"
#include "library/agent_wire.h"
#include "library/file_descriptor.h"
#include "library/json_value.h"

namespace mivo::app::testkit {

// Fixed "now" of every test: Saturday 12 December 2026, 21:50 in the tests'
// time zone (central European, set for the whole test process).
std::int64_t fixedNow();

// Whether `part` stands anywhere in `text`.
bool contains(const std::string& text, const std::string& part);
// The ids of every "(id ...)" in a reply, in order.
std::vector<std::string> idsIn(const std::string& text);

// A fresh folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes an executable shell script `name` into `folder` ("#!/bin/sh" and
// `body`) and returns its path: the fake transcribers and fetchers.
std::string writeScript(const std::string& folder, const std::string& name,
                        const std::string& body);

// What the built mivo-app did when run with `arguments` and MIVO_MCP_SOCKET
// set to `socket`, and `environment` set (or, with nullopt, removed) on top.
struct AppRun {
  int status = -1;
  std::string out, err;
};
// `before`, when given, is a command line that runs mivo-app (hungMount()'s).
AppRun runApp(const std::vector<std::string>& arguments, const std::string& socket,
              const std::map<std::string, std::optional<std::string>>& environment = {},
              const std::vector<std::string>& before = {});

// The words that run a program, put after them, as if the file system
// holding `folder` had stopped answering: every call of the program naming
// a path at or under `folder` waits in the kernel until the program ends
// (testing/hung_mount.cc). Standard error first says "hung_mount: holding
// CALL PATH" for each such call. Empty when this machine does not allow
// it (seccomp's user notification), for the test to skip.
std::vector<std::string> hungMount(const std::string& folder);

// A handful of items of every kind at known dates, with known ids.
std::vector<Item> knownItems();

// The app serving a temporary library on a socket in a temporary folder,
// ready when constructed: the socket listens before serving starts.
class ServedApp {
 public:
  // The jobs' lines go to the app's log, whatever `jobWrites` says, and the
  // results they keep for the next start to recoveryPath() unless it names
  // a file. `now` is the tools' "now" (the jobs' is fixedNow).
  explicit ServedApp(std::vector<Item> items = knownItems(), JobWrites jobWrites = {},
                     TimeSource now = fixedNow);
  ~ServedApp();
  ServedApp(const ServedApp&) = delete;
  ServedApp& operator=(const ServedApp&) = delete;

  const std::string& socketPath() const { return socketPath_; }
  const std::string& libraryPath() const { return libraryPath_; }
  const std::string& folder() const { return folder_.path(); }
  const std::string& recoveryPath() const { return recoveryPath_; }
  // What the app has logged so far.
  std::string log();

  // Verbs.
  // One call straight over the socket, as mivo-mcp makes it.
  AgentWire::Reply call(const std::string& tool, const std::string& argumentsJSON);
  // The same call through the built mivo-mcp: the reply text and flag from
  // its tool result.
  AgentWire::Reply callThroughServer(const std::string& tool, const std::string& argumentsJSON);
  // Every byte mivo-mcp writes for these input lines.
  std::string server(const std::string& input);
  void setIntegrations(const Integrations& settings);
  void setTranscription(const TranscriptionSettings& settings);
  // How long each worker's searches and listings may take (ItemStore::setTimeLimit).
  void setTimeLimit(std::chrono::milliseconds limit);
  // Stops serving and waits for the calls in hand; the destructor does it too.
  void stop();

 private:
  TempFolder folder_;
  std::string socketPath_, libraryPath_, logPath_, recoveryPath_;
  Listening listening_;
  FileDescriptor stopWrite_, stopRead_, logFd_;
  std::vector<std::unique_ptr<ItemStore>> stores_;
  std::unique_ptr<TranscriptionJobs> jobs_;
  std::thread serving_;
};

}  // namespace mivo::app::testkit
