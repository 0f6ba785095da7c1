// A note's front matter, any YAML at all, read as the importer reads it: no
// input crashes the reader or makes it allocate without bound (aliases of
// large anchors included), what it gives is valid UTF-8 text, and the note's
// text after the front matter is kept.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/import/markdown_note.h"
#include "fuzz/fuzz_check.h"
#include "library/utf8.h"

using mivo::isValidUtf8;
using mivo::fuzzing::check;

namespace {

// What the front matter may give at most: every alias of an anchor counts
// against a budget of 1 MiB, and the input is at most a few KiB.
constexpr std::size_t kMostGiven = 4u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string yaml = mivo::repairUtf8(mivo::fuzzing::textOf(data, size));
  const std::string content = "---\n" + yaml + "\n---\nThe body.\n";
  const mivo::app::MarkdownNote note = mivo::app::readMarkdownNote(content);
  // Unless the YAML holds a line that ends the front matter early, or a
  // comment mark that hides the rest of the note.
  if (yaml.find("---") == std::string::npos && yaml.find("...") == std::string::npos &&
      yaml.find("%%") == std::string::npos)
    check(note.text == "The body.\n", "the text after the front matter is kept");
  check(isValidUtf8(note.title), "the title is UTF-8");
  std::size_t given = note.title.size();
  for (const auto* list : {&note.tags, &note.aliases})
    for (const std::string& entry : *list) {
      check(!entry.empty() && isValidUtf8(entry), "tags and aliases are UTF-8 text");
      given += entry.size();
    }
  check(given <= kMostGiven, "aliases do not multiply what a small input gives");
  return 0;
}
