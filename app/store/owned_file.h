// The files the app keeps in the person's name: the library with its -wal
// and -shm, the lock beside it, the log, the results a stop could not save. In a folder that other
// users can write, any of them could be planted in advance: a file of another user's, or one they
// can write, which then holds the person's words for them to read; or a symbolic link that makes
// the app write into some other file of the person's. So each is opened without following a
// symbolic link, and only when the file and its folder are the user's own and nobody else can write
// them. The folders the app makes for them (and for its socket) are made here too, the owner's
// alone.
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

// Makes the folder `folder` and every missing folder on the way to it, each
// with mode 0700 (mkdir's mode keeps only the owner's bits, whatever the
// umask); folders already there, or reached through a symbolic link the
// person made, are left as they are. Nothing is made for an empty path.
// Throws Error naming the folder and saying why when one cannot be made, or
// when something on the way is there but is no folder.
void makeOwnedFolder(const std::string& folder);

// For a file kept relative to its folder, so that the folder checked is the
// one the file is opened in: the folder of the file at `path`, opened and
// checked by the rules above, and made first by makeOwnedFolder() when
// `make` is set. An empty descriptor when it is missing and not to be made.
// Throws Error naming the folder when it is no folder, breaks the rules or
// cannot be opened.
FileDescriptor openOwnedFolderOf(const std::string& path, bool make);

// Opens the file at `path` in `folder`, the descriptor openOwnedFolderOf()
// gave for it, with `flags` (O_NOFOLLOW, O_CLOEXEC and O_NOCTTY are added;
// with O_CREAT a new file gets mode 0600), and checks it by the rules above.
// An empty descriptor when it is missing and `flags` has no O_CREAT. Throws
// Error naming the file when it is a symbolic link, no plain file, breaks
// the rules or cannot be opened.
FileDescriptor openOwnedFileIn(const FileDescriptor& folder, const std::string& path, int flags);

}  // namespace mivo::app
