// The served app under concurrent requests and a stop: the input's lines
// are sent at once, each on a connection of its own, to the app serving a
// small library whose transcriber never ends, so that calls wait for jobs;
// some clients read their replies and some never do; then the app is told
// to stop. Every reading client must get one whole reply line or be closed
// unanswered, and the app must stop promptly. Each run serves afresh, with
// two workers and one job at a time, so that each run costs little.
//
// Input: byte 0 says which of the (at most kConnections) connections never
// read (bit i for connection i); byte 1, bit 0: stop at once rather than
// after a search has been answered; bit 1: the last line is left unfinished
// (neither a line feed nor the end of sending). The rest is the request
// lines; "@DIR@" in them becomes the folder that holds talk.wav and
// other.mp3, so that transcribe_file finds a recording.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/serving/listener.h"
#include "app/serving/socket_file.h"
#include "app/store/item_store.h"
#include "app/transcription/transcription_jobs.h"
#include "app/transcription/transcription_settings.h"
#include "fuzz/fuzz_check.h"
#include "library/agent_wire.h"
#include "testing/app_socket.h"
#include "testing/served_app.h"

namespace AgentWire = mivo::AgentWire;
using mivo::FileDescriptor;
using mivo::fuzzing::check;

namespace {

constexpr std::size_t kConnections = 8;
// Far more than a stop takes; a run past it has kept the app from stopping.
constexpr auto kStopLimit = std::chrono::seconds(5);

// Made once: the library, with every kind of item and a transcriber that
// runs until it is stopped, and the recordings.
struct Files {
  Files() {
    mivo::app::ItemStore store(library);
    store.add(mivo::app::testkit::knownItems());
    mivo::app::TranscriptionSettings settings;
    settings.transcriber = {
        mivo::app::testkit::writeScript(folder.path(), "waits", "exec sleep 600\n"), "{file}"};
    settings.waitSeconds = 20;
    mivo::app::setTranscriptionSettings(store, settings);
    for (const char* name : {"/talk.wav", "/other.mp3"})
      std::ofstream(folder.path() + name) << "RIFF";
  }
  mivo::app::testkit::TempFolder folder;
  const std::string library = folder.path() + "/library.sqlite",
                    socket = folder.path() + "/agent.sock";
  const FileDescriptor log{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
};

std::string withFolder(std::string line, const std::string& folder) {
  for (std::size_t at = 0; (at = line.find("@DIR@", at)) != std::string::npos; at += folder.size())
    line.replace(at, 5, folder);
  return line;
}

FileDescriptor connectTo(const std::string& path) {
  FileDescriptor fd = mivo::testkit::connectTo(path);
  check(static_cast<bool>(fd), "the app accepts connections");
  return fd;
}

// Everything the app sends on `fd` until it closes it.
std::string readAll(int fd) {
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      check(errno == EINTR || errno == ECONNRESET, "a connection reads to its end");
      if (errno == ECONNRESET) break;
      continue;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// One whole line, its only line feed at its end, that decodes as a reply.
bool isReply(std::string_view bytes) {
  return mivo::fuzzing::isOneLine(bytes) &&
         std::holds_alternative<AgentWire::Reply>(
             AgentWire::decodeReply(bytes.substr(0, bytes.size() - 1)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Files files;
  if (size < 2) return 0;
  const std::uint8_t unread = data[0], how = data[1];
  std::string_view rest = mivo::fuzzing::textOf(data + 2, size - 2);
  std::vector<std::string> lines;
  while (!rest.empty() && lines.size() < kConnections) {
    const std::size_t end = rest.find('\n');
    lines.push_back(withFolder(std::string(rest.substr(0, end)), files.folder.path()));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }

  mivo::app::Listening listening = mivo::app::listenAt(files.socket);
  const auto stores = mivo::app::openStores(files.library, 2);
  mivo::app::JobWrites writes;
  writes.logFd = files.log.get();
  mivo::Pipe stop = mivo::makePipe();
  writes.stop = stop.read.get();
  auto jobs = std::make_unique<mivo::app::TranscriptionJobs>(files.library, 1,
                                                             mivo::app::testkit::fixedNow, writes);
  mivo::app::ServeOptions options;
  options.logFd = files.log.get();
  options.now = mivo::app::testkit::fixedNow;
  std::thread serving([&] {
    mivo::app::serve(listening.socket.get(), stop.read.get(), stores, jobs.get(), options);
  });

  std::vector<FileDescriptor> connections;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    connections.push_back(connectTo(listening.path));
    const bool last = i + 1 == lines.size();
    if (last && (how & 2) != 0) {
      AgentWire::writeAll(lines[i], connections.back().get());
      continue;
    }
    AgentWire::writeAll(lines[i] + "\n", connections.back().get());
  }
  if ((how & 1) == 0) {
    // Every line sent before it has been taken by a worker by the time this
    // is answered. Read here rather than with AgentWire::send(), whose read
    // with a time limit ends at libFuzzer's timer signal.
    const FileDescriptor search = connectTo(listening.path);
    AgentWire::writeAll(
        R"({"client":"Fuzz","tool":"search_library","arguments":{"query":"budget"}})"
        "\n",
        search.get());
    check(isReply(readAll(search.get())), "a search is answered meanwhile");
  }
  const auto stopped = std::chrono::steady_clock::now();
  stop.write.reset();
  serving.join();
  check(std::chrono::steady_clock::now() - stopped < kStopLimit, "the app stops promptly");
  // Connections it never accepted end with the listening socket.
  listening.socket.reset();
  mivo::app::removeSocketFile(listening);
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if ((unread >> i) & 1) continue;
    const std::string bytes = readAll(connections[i].get());
    // Closed unanswered, or answered.
    check(bytes.empty() || isReply(bytes), "a reply is one whole line that decodes");
  }
  jobs.reset();
  return 0;
}
