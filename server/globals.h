// The server's whole state: the protocol versions it speaks (fixed), the
// client's name (set by initialize) and the app's version (set at start-up).
#pragma once

#include <string>
#include <vector>

namespace mivo::server {

// The protocol versions spoken, newest first; the first is offered when a
// client asks for one that is not listed.
extern const std::vector<std::string> supportedVersions;
// The AI client's display name, sent to the app with every tool call.
extern std::string clientName;
// The server's version, read once at start-up; "0" when none is found.
extern std::string appVersion;

}  // namespace mivo::server
