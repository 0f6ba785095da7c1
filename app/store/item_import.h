// Reading items to add to the library: the JSON import form (any kind,
// meetings with their segments) and plain text or Markdown files. The JSON
// form is described in app/README.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/store/captions.h"
#include "app/store/item.h"
#include "library/json_value.h"

namespace mivo::app {

// A file that cannot be read or does not hold what its form requires throws
// an Error whose message names the file, the item and the member at fault.

// Items from the text of a JSON import file; `name` labels errors.
std::vector<Item> itemsFromJSON(std::string_view json, const std::string& name);

// The item in the JSON import form, as one object: every field that
// itemsFromJSON() reads, its id included, so that reading the object back
// gives the same item. Empty optional fields are left out; the date is
// local time with its offset from UTC ("2026-12-08T09:12:00+01:00").
JSONValue importForm(const Item& item);

// What the command line says about a text file; unset fields come from the
// file: the date from its modification time, a note's title from its first
// Markdown heading or else the file's name, a transcript's source from the
// file's path.
struct TextImport {
  std::optional<Kind> kind;
  std::optional<std::int64_t> date;
  std::string title;
  std::string app;
  std::string source;
};

// One item from a text or Markdown file's content. Meetings read one
// segment per line, "Speaker: words" with an optional "[MM:SS]" or
// "[H:MM:SS]" first; a line without a speaker continues the one before.
Item itemFromText(std::string_view content, const std::string& path, const TextImport& options,
                  std::int64_t fileDate);

// One item from a captions file's cues: a meeting (options.kind) gets one
// segment per caption, its speakers and times; any other kind, a transcript
// unless options.kind says otherwise, gets the text, one paragraph per
// speaker turn ("Anna: words"). The duration is the last cue's end.
Item itemFromCaptions(const std::vector<Caption>& captions, const std::string& path,
                      const TextImport& options, std::int64_t fileDate);

// Reads a file by its name: ".json" in the JSON form (unless options.kind
// is set), ".vtt" and ".srt" as captions, anything else as text (".md" and
// ".markdown" are notes unless options.kind says otherwise). A file that is
// empty or holds only white space throws: it holds no item.
std::vector<Item> importFile(const std::string& path, const TextImport& options);

// What reading the paths of one import gave.
struct ImportRead {
  std::vector<Item> items;  // in the order of the paths, a folder's files in name order
  std::size_t files = 0;    // files read
  std::size_t skipped = 0;  // files in folders passed over: empty, or of no form read here
};

// Reads every path as importFile() does; a folder is walked, sub-folders
// too, in name order, passing over hidden files and folders (".name") and
// folders reached through symbolic links. In a folder only ".json", ".md",
// ".markdown", ".txt", ".vtt" and ".srt" files are read, and empty ones are
// skipped; a file named in `paths` is read whatever its name, and refused
// when empty. `progress`, when set, is called after each file. Throws at the
// first file that cannot be read as its kind, naming it.
ImportRead readImport(const std::vector<std::string>& paths, const TextImport& options,
                      const std::function<void(const ImportRead&)>& progress = {});

}  // namespace mivo::app
