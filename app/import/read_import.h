// Reading the files and folders an import names: each file by its name as
// the JSON import form, captions or text, a folder by walking it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/import/text_import.h"
#include "app/store/item.h"

namespace mivo::app {

// A file that cannot be read, or does not hold what its form requires,
// throws an Error whose message names the file (and, in the import form,
// the item and the member at fault). Every file's text is read without a
// leading byte-order mark, and ill-formed UTF-8 in it as U+FFFD.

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
