// The one request that is not a tool: mivo-app's own commands send it to
// learn which app answers on a socket (mivo-mcp forwards only the
// catalogue's tools, so AI apps never reach it). It is answered whatever the
// settings. Both ends live here, so that what the app writes and what its
// commands read cannot drift apart.
//
// Request: {"client":"mivo-app","tool":"mivo-app.status","arguments":null}
// Reply:   {"pid":number,"library":string,"version":string}, not an error
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "library/agent_wire.h"

namespace mivo::app {

constexpr std::string_view kStatusRequest = "mivo-app.status";

// The app answering on a socket, as it says of itself.
struct RunningApp {
  pid_t pid = 0;
  std::string library;  // an absolute path
  std::string version;
};

// The request as the commands send it.
AgentWire::Request statusRequest();

// The reply's text for `app`.
std::string statusText(const RunningApp& app);

// The app a reply's text describes; nullopt unless it is the JSON object
// above with a process id from 1 to 4194304 (the kernel's largest).
// Members besides those three are ignored.
std::optional<RunningApp> parseStatus(std::string_view text);

}  // namespace mivo::app
