#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>

#include "app/commands/command.h"
#include "app/commands/serving_process.h"
#include "app/commands/socket_check.h"
#include "app/transcription/platform_process.h"
#include "library/agent_wire.h"
#include "library/file_descriptor.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

// How long the app may take to finish the calls in hand and go.
constexpr int kStopWaitMilliseconds = 5000;

}  // namespace

int stopCommand(const Command& command) {
  if (!command.operands.empty()) throw usageError("takes no arguments");
  const std::string path = AgentWire::socketPath(AgentWire::currentEnvironment());
  const SocketCheck check = checkSocket(path);
  if (check.state != SocketCheck::State::answering)
    throw Error("no app is serving on " + path + " (mivo-app status tells more)");
  if (!check.app)
    throw Error("the app on " + path + " does not say its process id; stop it by hand");
  const pid_t pid = check.app->pid;

  // A process descriptor names this process and no later one of the same
  // number, so the signal cannot reach another process if the app is gone.
  const FileDescriptor process(Platform::openProcess(pid));
  if (!process)
    throw Error("the app on " + path + " said it is process " + std::to_string(pid) +
                ", which is not running");
  // The pid is the app's own word, and whatever listens there may claim any:
  // signal it only when it is the mivo-app that holds the listening socket.
  if (const auto why = notTheServingApp(pid, path))
    throw Error("the app on " + path + " said it is process " + std::to_string(pid) + ", which " +
                *why + "; not stopping it");
  if (Platform::signalProcess(process.get(), SIGTERM) != 0)
    throw Error("cannot send SIGTERM to process " + std::to_string(pid));

  // Done when the process has gone: until then it may still hold the
  // library, for the jobs' last results, after it stopped answering.
  pollfd ended{process.get(), POLLIN, 0};
  if (::poll(&ended, 1, kStopWaitMilliseconds) != 1)
    throw Error("the app on " + path + " (process " + std::to_string(pid) + ") " +
                (acceptsConnections(path) ? "still answers" : "has not ended") + " " +
                std::to_string(kStopWaitMilliseconds / 1000) + " s after SIGTERM");
  if (acceptsConnections(path)) {
    // What listens now is not the process signalled: systemd's socket,
    // which starts the app again at the next call.
    std::cout << "Stopped the app on " << visibleText(path) << " (process " << pid
              << "); the socket still listens and starts an app at the next call "
                 "(systemctl --user stop mivo-app.socket stops that).\n";
    return 0;
  }
  std::cout << "Stopped the app on " << visibleText(path) << " (process " << pid << ").\n";
  return 0;
}

}  // namespace mivo::app
