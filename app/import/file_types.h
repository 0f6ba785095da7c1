// The types of file the app knows, one row each: the names that tell a
// type, what its files hold, the kind of their item, and how they are read.
// Every decision by a file's name (an import's, a kept folder's, the
// transcriber's) and every message that lists types is made from this table.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/text_import.h"
#include "app/store/item.h"

namespace mivo::app {

// What a file holds.
enum class FileForm {
  importForm,   // items of the JSON import form, with ids and kinds of their own
  importLines,  // the same, one item a line
  text,         // one item: its text
  captions,     // one item: its timed cues
  recording,    // audio or video, which only a transcriber reads
  drawing,      // a notes app's drawing or canvas: shapes and their JSON, never read
};

// Whether a type's reader gets the file's text or its bytes as they are.
enum class Encoding { text, binary };

// Turns a file's content into its items. A text type's reader gets the text
// without a leading byte-order mark and with ill-formed UTF-8 as U+FFFD; a
// binary type's gets the bytes. Neither is called on a file of white space
// only. `options.kind` is the kind given, else the type's own. What a
// reader could not read of a file it still read (a note's date) is added
// to `faults`. Throws Error, naming the file, when the content is not what
// the type requires.
using FileReader = std::vector<Item> (*)(std::string content, const std::string& path,
                                         const TextImport& options, const FileTimes& times,
                                         std::vector<std::string>& faults);

struct FileType {
  std::string_view name;                     // in messages: "Markdown", "captions", "MP3"
  std::vector<std::string_view> extensions;  // name endings in lower case: ".md", ".canvas"
  FileForm form;
  // Its item's kind when none is given; captions tell theirs, a transcript
  // or a meeting (itemFromCaptions()).
  std::optional<Kind> kind;
  Encoding encoding;
  FileReader read;  // null for a recording
};

// Every type, in the order messages name them.
const std::vector<FileType>& fileTypes();

// The type a file's name tells by its ending, in any letter case, the
// longest that matches ("a.excalidraw.md" is a drawing, not Markdown), or
// null when it tells none. A name that is only an ending (".md") tells none.
const FileType* fileTypeOf(std::string_view path);

// Why files of the type are passed over whatever the kind given, as a
// skipped file's line says it; null for a type that is read.
const char* neverReadReason(const FileType& type);

// Whether a file of the form holds one item, which knows its file.
bool holdsOneItem(FileForm form);

// Whether a type's files are read only when a kind is given: text that
// says nothing of its kind (".txt").
bool needsKind(const FileType& type);

// The type a file in a walked folder is read as, `kind` given or not: the
// type its name tells, but plain text of that kind for a file of the JSON
// import form (a kind given makes every file one item of it). Null for a
// file a walk passes over: a name that tells no type, a recording, a
// drawing, or a type that needs a kind when none is given.
const FileType* folderFileType(std::string_view path, const std::optional<Kind>& kind);

// The type a file named on its own is read as: as in a folder, but plain
// text when its name tells nothing that can be read, and a drawing's own
// type, which its reader refuses (neverReadReason()).
const FileType& namedFileType(std::string_view path, const std::optional<Kind>& kind);

// The names of the types of `forms`, in the table's order, each once, the
// last joined by `conjunction`: "text, Markdown or captions".
std::string fileTypeNames(std::initializer_list<FileForm> forms, std::string_view conjunction);

}  // namespace mivo::app
