// A note's file as the importer reads it, its bytes made valid UTF-8 as
// every file's are: no input crashes the reader, everything it gives is
// valid UTF-8, and front matter never reaches the text, which is the rest of
// the file less what a notes app hides.
//
// Input bytes with a NUL in them are YAML (before the NUL) and Markdown
// (after it), put together as a file with front matter; other inputs are
// the whole file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/import/markdown_note.h"
#include "app/store/note_text.h"
#include "fuzz/fuzz_check.h"
#include "library/utf8.h"

using mivo::isValidUtf8;
using mivo::fuzzing::check;

namespace {

// Whether the YAML has a line that would end the front matter early.
bool hasClosingLine(std::string_view yaml) {
  for (std::size_t at = 0; at <= yaml.size();) {
    const std::size_t end = std::min(yaml.find('\n', at), yaml.size());
    std::string_view line = yaml.substr(at, end - at);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.remove_suffix(1);
    if (line == "---" || line == "...") return true;
    at = end + 1;
  }
  return false;
}

// `text` less its first lines while they are blank: the text after front
// matter starts at its first line that is not.
std::string_view withoutBlankLines(std::string_view text) {
  while (true) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (end == text.size() ||
        text.substr(0, end).find_first_not_of(" \t\r") != std::string_view::npos)
      return text;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = mivo::repairUtf8(mivo::fuzzing::textOf(data, size));
  const std::size_t nul = input.find('\0');
  std::string content = input;
  std::string_view body;
  if (nul != std::string::npos) {
    content = "---\n" + input.substr(0, nul) + "\n---\n" + input.substr(nul + 1);
    body = std::string_view(content).substr(content.size() - (input.size() - nul - 1));
  }

  const mivo::app::MarkdownNote note = mivo::app::readMarkdownNote(content);
  // The text is what follows the front matter, less what a notes app hides.
  if (nul == std::string::npos && !content.starts_with("---"))
    check(note.text == mivo::app::withoutHiddenText(content), "the text is the file's");
  if (nul != std::string::npos && !hasClosingLine(input.substr(0, nul)))
    check(note.text == mivo::app::withoutHiddenText(withoutBlankLines(body)),
          "no front matter is in the text");
  check(isValidUtf8(note.text) && isValidUtf8(note.title), "the text and title are UTF-8");
  for (const auto* list : {&note.tags, &note.aliases, &note.tasks})
    for (const std::string& entry : *list)
      check(!entry.empty() && isValidUtf8(entry), "tags, aliases and tasks are UTF-8 text");
  for (const std::string& task : note.tasks)
    check(task.starts_with("[ ] ") || task.starts_with("[x] "), "a task shows its box");

  for (const mivo::app::TextBlock& block : mivo::app::textBlocks(note.text)) {
    check(!block.text.empty() && isValidUtf8(block.text), "a block is UTF-8 text");
    check(block.text.front() != ' ' && block.text.back() != ' ', "a block is trimmed");
    std::size_t after = 0;
    for (const auto& [begin, end] : block.names) {
      check(after <= begin && begin < end && end <= block.text.size(),
            "names are in order, within the text");
      after = end;
    }
  }
  check(isValidUtf8(mivo::app::noteText(note.text)), "the plain text is UTF-8");
  return 0;
}
