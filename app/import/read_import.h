// Reading the files and folders an import names: each file by its name as
// the JSON import form, captions or text, a folder by walking it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/import/file_types.h"
#include "app/import/text_import.h"
#include "app/store/item.h"

namespace mivo::app {

// A file that cannot be read, or does not hold what its type requires,
// throws an Error whose message names the file (and, in the import form,
// the item and the member at fault). Each file is read as its type in
// file_types.h says.

// A file a folder walk passed over, and why, as it follows the path: "is a
// FIFO", "is empty", "cannot be read: Permission denied".
struct Skipped {
  std::string path;
  std::string reason;
};

// The skipped files, one line each ("Skipped PATH: REASON."), the first ten
// and then how many more; empty when none was.
std::string skippedLines(const std::vector<Skipped>& skipped);

// A file read whole, a part of which could not be read, and what: created
// "soon" is not a date. Its item is made all the same.
struct Misread {
  std::string path;
  std::string faults;  // apart by "; "
};

// The misread files, one line each ("Read in part PATH: FAULTS."), the first
// five and then how many more; empty when none was. A vault of many
// such notes gives a few lines, not one a note.
std::string misreadLines(const std::vector<Misread>& misread);

// A file read: its items, or why it holds none (`skipped` says, as
// Skipped::reason does). A file of one item (holdsOneItem()) gives one that
// knows its file: the absolute, normalised path, and the size and
// modification time the file had when it was opened (the time left unknown
// when it is too recent to tell a later change from it).
struct FileRead {
  std::vector<Item> items;
  std::string skipped;
  bool empty = false;               // read whole, and holds only white space
  std::vector<std::string> faults;  // what in it could not be read, its items made all the same
};

// Reads the file at `path` as `type`, and only if it is a regular file
// (never a FIFO, a device or, as its last component, a symbolic link): a
// file of one item of at most kMaxItemTextBytes, a file of the import form
// as large as it was when opened. The file's times are its modification time
// and, where the file system keeps one, its birth time. Throws Error when
// its content is not what the type requires.
FileRead readFile(const std::string& path, const FileType& type, const TextImport& options);

// Reads a file named on its own, whatever its name, as namedFileType()
// says: as readFile(), following a symbolic link, but a file that holds no
// item (empty, not regular, too large) or whose kind cannot be told throws
// Error, naming it. What could not be read of a file read is added to
// `misread` when given.
std::vector<Item> importFile(const std::string& path, const TextImport& options,
                             std::vector<Misread>* misread = nullptr);

// The bytes of the open regular file `fd`, of `size` bytes when it was
// looked at, or nullopt when it holds more than `limit` by the time it is
// read: a file that grows while it is read stops there. Throws Error,
// naming `path`, when it cannot be read.
std::optional<std::string> contentOf(int fd, std::size_t size, std::size_t limit,
                                     const std::string& path);

// Faults one after another, apart by "; ", as Misread holds them.
std::string joinedFaults(const std::vector<std::string>& faults);

// `path` made absolute, its symbolic links, "." and ".." resolved: the
// path an item knows its file by, and a kept folder's.
std::string normalPath(const std::string& path);

// A file a folder walk found to read, with its size and modification time
// (nanoseconds since the epoch) as it found them.
struct FoundFile {
  std::string path;
  std::int64_t size = 0;
  std::int64_t modified = 0;
};

// What walking a folder found, without reading a file.
struct FolderWalk {
  std::vector<FoundFile> files;  // in name order, sub-folders in their place
  std::vector<Skipped> skipped;  // in the same order
  // Folders that could not be read (among `skipped` too): what they hold
  // is not known, which is not the same as gone.
  std::vector<std::string> unread;
};

// Walks `folder` and its sub-folders in name order. Hidden files and
// folders (".name") are passed over unnamed. A regular file is found unless
// `skip` gives a reason to skip it; anything else (a symbolic link, to a
// folder too, a FIFO, a socket, a device) is skipped and named, and so is a
// folder that cannot be read. Throws Error only when `folder` itself cannot
// be read.
FolderWalk walkFolder(const std::string& folder,
                      const std::function<std::optional<std::string>(const std::string&)>& skip);

// Whether a walk passes over the entry at a path, a folder or not, unnamed
// as it does hidden ones.
using PassOverRule = std::function<bool(const std::string& path, bool isFolder)>;

// As walkFolder(), over each of `paths` within `folder` as if it were an
// entry of a folder walked: a folder is walked (a link to one is not), a file
// found or skipped, a path not there or hidden passed over. `folder` itself
// is walked whatever its name: a person may keep "~/.notes". Each entry for
// which `passOver`, when set, says yes is passed over unnamed, a folder
// with all it holds; it is asked of every path given too.
FolderWalk walkPaths(const std::string& folder, const std::vector<std::string>& paths,
                     const std::function<std::optional<std::string>(const std::string&)>& skip,
                     const PassOverRule& passOver = {});

// What reading the paths of one import gave.
struct ImportRead {
  std::vector<Item> items;       // in the order of the paths, a folder's files in name order
  std::size_t files = 0;         // files read
  std::vector<Skipped> skipped;  // files in folders passed over, and why
  std::vector<Misread> misread;  // files read in part
};

// Reads every path: a file as importFile() does, a folder by walking it. In
// a folder only files of a type folderFileType() tells are read, and the
// files that hold nothing, or that are no regular file, are skipped and
// named.
// `progress`, when set, is called after each file. Throws at the first file
// whose content cannot be read as its form, naming it.
ImportRead readImport(const std::vector<std::string>& paths, const TextImport& options,
                      const std::function<void(const ImportRead&)>& progress = {});

}  // namespace mivo::app
