// The files the app keeps in the person's name: the library with its -wal
// and -shm, the lock beside it, the log, the results a stop could not save. In a folder that other
// users can write, any of them could be planted in advance: a file of another user's, or one they
// can write, which then holds the person's words for them to read; or a symbolic link that makes
// the app write into some other file of the person's. So each is opened without following a
// symbolic link, and only when the file and its folder are the user's own and nobody else can write
// them.
//
// "Nobody else" is the owner alone, or the owner and the owner's own group
// when that is a user private group (one named as the user, the user's
// primary group). A folder may also be root's.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "app/error.h"
#include "library/file_descriptor.h"

namespace mivo::app {

// Opens the file at `path` with `flags` (O_NOFOLLOW and O_CLOEXEC are
// added; with O_CREAT a new file gets mode 0600, whatever the umask). Throws
// an Error that names the file and says what is wrong when it, or the folder
// it is in, breaks the rules above, or when it cannot be opened.
FileDescriptor openOwnedFile(const std::string& path, int flags);

// Checks a file that SQLite opens by its name (the library, its -wal and
// -shm) and its folder by the same rules, without opening it: closing any
// descriptor of a file drops every POSIX lock this process holds on it,
// those of SQLite's connections to it included. A file that is not there
// passes, unless `make` is set: then it is made, empty, with mode 0600.
// Throws Error as openOwnedFile() does.
void checkOwnedFile(const std::string& path, bool make = false);

// What breaks the rules above in a file or folder of this status ("belongs
// to another user (uid 1001)"), or nullopt when nothing does: for files
// opened some other way, such as relative to their checked folder.
std::optional<std::string> ownershipFault(const struct stat& info, bool folder);

}  // namespace mivo::app
