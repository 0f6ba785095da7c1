// Whether a process is the mivo-app serving a socket. An app's process id
// comes from its own answer to the status request, and whatever listens on
// the socket may claim any id; so before `mivo-app stop` signals a process,
// the kernel is asked whether that process is a mivo-app and holds the very
// socket listening at the path (the one it bound, or the one systemd handed
// it).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace mivo::app {

// nullopt when process `pid` runs mivo-app, as this user, and has the socket
// listening at `path` among its open files; else why not, as words to
// follow "process PID, which ".
std::optional<std::string> notTheServingApp(pid_t pid, const std::string& path);

}  // namespace mivo::app
