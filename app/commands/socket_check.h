// What is at the socket mivo-mcp uses: an app that answers (and which one),
// or why a tool call would not reach one. mivo-app's status, stop and
// settings commands ask; tools never do.
#pragma once

#include <optional>
#include <string>

#include "app/tools/status_request.h"

namespace mivo::app {

struct SocketCheck {
  enum class State {
    answering,  // an app answered the status request
    silent,     // something took the connection but gave no well-formed reply
    stale,      // a socket file that nothing listens on
    missing,    // nothing at the path
    notSocket,  // something other than a socket at the path
    tooLong,    // the path does not fit a socket address
  };
  State state = State::missing;
  // When answering: the app, unless it answered without saying who it is
  // (an app that does not know the status request).
  std::optional<RunningApp> app;
};

// Sends the status request to `path` and tells what it found. Waits at
// most kCheckSeconds for each piece of the reply.
constexpr double kCheckSeconds = 10;
SocketCheck checkSocket(const std::string& path);

// True when a connection to `path` is accepted (nothing is sent): cheap
// enough to poll while waiting for an app to go.
bool acceptsConnections(const std::string& path);

}  // namespace mivo::app
