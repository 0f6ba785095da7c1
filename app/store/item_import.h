// Reading items to add to the library: the JSON import form (any kind,
// meetings with their segments) and plain text or Markdown files. The JSON
// form is described in app/README.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/store/item.h"

namespace mivo::app {

// A file that cannot be read or does not hold what its form requires throws
// an Error whose message names the file, the item and the member at fault.

// Items from the text of a JSON import file; `name` labels errors.
std::vector<Item> itemsFromJSON(std::string_view json, const std::string& name);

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

// Reads a file by its name: ".json" in the JSON form, anything else as text
// (".md" and ".markdown" are notes unless options.kind says otherwise).
std::vector<Item> importFile(const std::string& path, const TextImport& options);

// "MM:SS", "H:MM:SS" or a number of seconds as text; nullopt otherwise. Only
// the leading part may pass 59 ("120:00" is two hours); seconds, and minutes
// after hours, must be below 60, and only the last part may have a fraction.
std::optional<double> parseOffset(std::string_view text);

}  // namespace mivo::app
