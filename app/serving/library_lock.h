// One serving app per library. A second app on the same library (on another
// socket, say) would take the first one's running transcription jobs for
// ones a crash left behind and mark them failed, so serving takes a lock
// beside the library first: an advisory lock (flock) on LIBRARY.lock, a file
// of the user's alone (made with mode 0600, under the rules of
// owned_file.h), which holds the serving app's process id. The lock goes
// with the app, however it ends; the file stays.
#pragma once

#include <string>

#include "library/file_descriptor.h"

namespace mivo::app {

// LIBRARY.lock, for the library at `library`.
std::string libraryLockPath(const std::string& library);

// Takes the lock of the library at `library` for this process, which holds
// it as long as the returned descriptor is open (it is closed on exec, so
// no command the app runs keeps it). Throws an Error that names the library
// and the process serving it when another process holds the lock, and
// when the lock file cannot be opened.
FileDescriptor lockLibrary(const std::string& library);

}  // namespace mivo::app
