// The socket file the app listens on: made with its folder, owned by this
// user alone, and removed only while it is still the file bound.
#pragma once

#include <sys/types.h>

#include <string>

#include "app/error.h"
#include "library/file_descriptor.h"

namespace mivo::app {

struct Listening {
  FileDescriptor socket;
  std::string path;
  ino_t inode = 0;  // of the socket file bound, so only that file is removed
};

// Listens at `path`: makes its folder when missing (mode 0700, and any
// missing parents too), replaces a socket file there that nothing listens
// on, and binds the socket with mode 0600. Fails without touching the file
// when something is listening there already or the path holds anything but
// a socket, and when the path is longer than a socket address holds: throws
// an Error that says which.
Listening listenAt(const std::string& path);

// Removes the socket file, if it is still the one `listening` bound.
void removeSocketFile(const Listening& listening);

}  // namespace mivo::app
