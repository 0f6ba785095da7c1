#include <fcntl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "app/commands/command.h"
#include "app/commands/default_paths.h"
#include "app/error.h"
#include "app/serving/folder_watcher.h"
#include "app/serving/library_lock.h"
#include "app/serving/library_watch.h"
#include "app/serving/listener.h"
#include "app/serving/socket_file.h"
#include "app/store/item_store.h"
#include "app/store/log.h"
#include "app/store/owned_file.h"
#include "app/transcription/transcription_jobs.h"
#include "library/agent_wire.h"

namespace mivo::app {
namespace {

// Calls answered at once, each with its own connection to the store.
constexpr int kWorkers = 8;
// Transcription jobs run at once; more wait their turn.
constexpr int kConcurrentJobs = 2;
// What a background app writes to its parent once it serves; anything else
// it writes is the message of the Error that kept it from starting.
constexpr char kReady = '+';

// How starting went, told to the parent of a background app; nothing in the
// foreground. Why it failed is also the serving app's last line in its log.
class StartReport {
 public:
  explicit StartReport(FileDescriptor parent = {}) : parent_(std::move(parent)) {}
  void ready() { tell(std::string_view(&kReady, 1)); }
  void failed(std::string_view message) { tell(message); }

 private:
  void tell(std::string_view what) {
    if (parent_) AgentWire::writeAll(what, parent_.get());
    parent_.reset();
  }
  FileDescriptor parent_;
};

// The listening socket systemd handed over, if it did. Throws Error when it
// handed over something this app cannot serve on.
std::optional<FileDescriptor> handedSocket() {
  const int count = ::sd_listen_fds(1);
  if (count < 0) throw Error{"cannot read the sockets systemd handed over"};
  if (count == 0) return std::nullopt;
  if (count > 1)
    throw Error{"systemd handed over " + std::to_string(count) + " sockets; mivo-app serves one"};
  if (::sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, nullptr, 0) <= 0)
    throw Error{"the socket systemd handed over is not a listening Unix-domain stream socket"};
  // Not for the transcribers the app runs.
  ::fcntl(SD_LISTEN_FDS_START, F_SETFD, FD_CLOEXEC);
  return FileDescriptor(SD_LISTEN_FDS_START);
}

// Ends serving with `status`. A folder watcher left behind in a file system
// that does not answer may wake at any moment: the process then ends here,
// without the clean-up of exit() (destructors of statics, handlers of
// libraries) that the thread could run into. What serving wrote is written
// by then; standard output and error are flushed.
int endServing(int status, bool watcherLeft) {
  if (!watcherLeft) return status;
  std::cout.flush();
  std::cerr.flush();
  ::_exit(status);
}

// Opens the library, listens and serves until SIGINT or SIGTERM. Reports
// "ready" only once every connection to the library is open and the socket
// listens, so an app that is about to fail never says it listens. Whatever
// ends it, from here on the app tells of it in its log (standard error): a
// failure is the log's last line, and the status 1.
int serveLibrary(const Command& command, const std::string& library,
                 std::optional<FileDescriptor> handed, StartReport& report) {
  const Log log;
  const std::string path = mivo::AgentWire::socketPath(mivo::AgentWire::currentEnvironment());
  Listening listening;
  bool watcherLeft = false;
  try {
    if (!openOrMakeLibrary(library, command.options.contains("--library"))->integrations().access) {
      // Started by systemd for a call, the app answers it, and every call
      // after, that access is off: failing would only have the call retried
      // and the app restarted, again and again.
      if (!handed)
        throw Error(
            "AI app access is switched off in Settings → Integrations, so not listening "
            "(mivo-app settings access on turns it on)");
      log.warning(
          "AI app access is switched off in Settings → Integrations; every call is answered so "
          "(mivo-app settings access on turns it on)");
    }
    // The file the connections below open, for the watch.
    const std::optional<FileIdentity> served = identityOf(library);
    if (!served) throw Error("the library " + library + " was deleted as the app started");
    // Every connection is opened before the first call is accepted; a busy
    // library (an import under way) is waited for.
    const auto stores = openStores(library, kWorkers);
    // A socket systemd made is systemd's to remove.
    if (handed)
      listening.socket = std::move(*handed);
    else
      listening = listenAt(path);
    // SIGINT and SIGTERM end serving through a descriptor; blocked before
    // any thread starts (the jobs' and the workers'), so every thread leaves
    // them to it. Until here they end the app as usual, a wait for a busy
    // library included.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    mivo::FileDescriptor stop(::signalfd(-1, &signals, SFD_CLOEXEC));
    if (!stop) throw Error{"cannot watch for signals"};
    // A library deleted or replaced while served ends serving as a signal
    // would, and the app then says why and exits with 1.
    const LibraryWatch watch(library, *served, [] { ::kill(::getpid(), SIGTERM); });
    if (watch.unwatched())
      log.warning("the library's folder cannot be watched (" + *watch.unwatched() +
                  "; other programs hold the inotify instances or watches): whether the "
                  "library is replaced is looked at every second instead");

    // Before the jobs: a second app on the library (on another socket; one
    // on the same socket failed to listen above) must not take the first
    // one's running jobs for a crash's leftovers, nor serve beside it. A stop
    // ends the waits for the library, as it ends the workers' and the jobs'
    // own; what the jobs cannot save by then is kept for the next start.
    const FileDescriptor lock = lockLibrary(library);
    JobWrites writes;
    writes.recoveryPath = defaultRecoveryPath(mivo::AgentWire::currentEnvironment());
    writes.stop = stop.get();
    TranscriptionJobs jobs(library, kConcurrentJobs, systemTime, writes);
    // Kept folders are synced, then followed as they change, on a thread of
    // their own that ends with the stop.
    FolderWatcher watcher(library, STDERR_FILENO);

    log.info("listening on " + (listening.path.empty() ? "the socket systemd handed over" : path) +
             " (library " + library + ")");
    report.ready();
    ServeOptions options;
    options.library = library;
    options.version = projectVersion();
    watcher.start(stop.get());
    try {
      serve(listening.socket.get(), stop.get(), stores, &jobs, options);
    } catch (...) {
      watcherLeft = !watcher.stop();
      throw;
    }
    // Before the jobs end and the lock goes: the watcher writes to the
    // library too.
    watcherLeft = !watcher.stop();
    if (const std::optional<std::string> change = watch.change())
      throw Error("the library " + library + " " + *change +
                  " while the app served it, so it stopped serving (mivo-app serve serves the "
                  "library now at that path)");
  } catch (...) {
    removeSocketFile(listening);
    const std::string why = faultMessage();
    report.failed(why);
    log.error(why);
    return endServing(1, watcherLeft);
  }
  removeSocketFile(listening);
  log.info("stopped");
  return endServing(0, watcherLeft);
}

// The parent's side of --background: waits until the child serves, then
// prints its process id; or throws Error saying why it did not start.
int awaitChild(pid_t child, FileDescriptor said, const std::string& logPath) {
  std::string bytes;
  char buffer[512];
  for (ssize_t n; (n = ::read(said.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() == 1 && bytes[0] == kReady) {
    std::cout << child << "\n";
    return 0;
  }
  ::waitpid(child, nullptr, 0);
  if (bytes.empty()) throw Error("the app stopped before it listened; see " + logPath);
  throw Error(bytes);
}

}  // namespace

int serveCommand(const Command& command) {
  if (!command.operands.empty()) throw usageError("takes no arguments");
  // Read before a fork: systemd hands its sockets to this process only.
  std::optional<FileDescriptor> handed = handedSocket();
  const std::string socket = AgentWire::socketPath(AgentWire::currentEnvironment());
  if (!handed && !socket.starts_with('/'))
    throw Error("MIVO_MCP_SOCKET is not an absolute path (" + socket +
                "): AI apps start mivo-mcp in a folder of their own choosing and no shell "
                "expands \"~\" or variables for it, so it would look elsewhere; write the full "
                "path");
  const std::string library = std::filesystem::absolute(givenOrDefaultLibrary(command)).string();
  // Made here, so that a new library is reported where the app was started.
  std::error_code missing;
  if (!std::filesystem::exists(library, missing) && !missing)
    openOrMakeLibrary(library, command.options.contains("--library"));

  const auto logOption = command.options.find("--log");
  std::string logPath;
  if (logOption != command.options.end())
    logPath = logOption->second;
  else if (command.background)
    logPath = defaultLogPath(mivo::AgentWire::currentEnvironment());
  if (logPath.empty()) {
    StartReport report;
    return serveLibrary(command, library, std::move(handed), report);
  }
  makeOwnedFolder(std::filesystem::path(logPath).parent_path().string());
  FileDescriptor log = openOwnedFile(logPath, O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY);
  std::cout.flush();
  std::cerr.flush();

  if (!command.background) {
    ::dup2(log.get(), STDERR_FILENO);
    StartReport report;
    return serveLibrary(command, library, std::move(handed), report);
  }

  Pipe said = makePipe();
  if (!said.read) throw Error("cannot start in the background");
  const pid_t child = ::fork();
  if (child < 0) throw Error("cannot start in the background");
  if (child > 0) {
    said.write.reset();
    return awaitChild(child, std::move(said.read), logPath);
  }
  said.read.reset();
  ::setsid();
  // Nothing goes to the terminal left behind: the call log and any message
  // go to the log file.
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) ::dup2(null, STDIN_FILENO), ::close(null);
  ::dup2(log.get(), STDOUT_FILENO);
  ::dup2(log.get(), STDERR_FILENO);
  log.reset();
  StartReport report(std::move(said.write));
  return serveLibrary(command, library, std::move(handed), report);
}

}  // namespace mivo::app
