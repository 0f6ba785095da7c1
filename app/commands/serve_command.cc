#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iostream>

#include "app/commands/command.h"
#include "app/error.h"
#include "app/serving/listener.h"
#include "app/serving/socket_file.h"
#include "app/store/item_store.h"
#include "app/transcription/transcription_jobs.h"
#include "library/agent_wire.h"

namespace mivo::app {
namespace {

// Calls answered at once, each with its own connection to the store.
constexpr int kWorkers = 8;
// Transcription jobs run at once; more wait their turn.
constexpr int kConcurrentJobs = 2;

}  // namespace

int serveCommand(const Command& command) {
  if (!command.operands.empty()) return usage(command, "takes no arguments");
  const std::string library = std::filesystem::absolute(libraryPath(command)).string();
  if (!openOrMakeLibrary(command)->integrations().access)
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
    ServeOptions options;
    options.library = library;
    options.version = appVersion();
    serve(listening.socket.get(), stop.get(), stores, &jobs, options);
  } catch (const Error& error) {
    removeSocketFile(listening);
    return fail(error.what());
  }
  removeSocketFile(listening);
  std::cerr << "mivo-app: stopped" << std::endl;
  return 0;
}

}  // namespace mivo::app
