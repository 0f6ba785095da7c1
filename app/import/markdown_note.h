// A Markdown file as note apps write it: YAML front matter, then Markdown
// with inline #tags, task lists and wiki links.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mivo::app {

// What a note's file says about the note.
struct MarkdownNote {
  std::string text;                  // the Markdown after the front matter, less what a notes
                                     // app hides (withoutHiddenText())
  std::string title;                 // the front matter's, else the first level 1 heading's text
  std::optional<std::int64_t> date;  // the front matter's date, created or updated
  std::vector<std::string> tags;     // the front matter's, then the text's #tags
  std::vector<std::string> aliases;  // the front matter's
  std::vector<std::string> tasks;    // "[ ] Send the numbers", "[x] Book the room"
  bool operator==(const MarkdownNote&) const = default;
};

// Reads a note's file.
//   - Front matter is a first line "---", YAML, and a line "---" or "...";
//     without that last line there is none. It never reaches `text`, whether
//     it reads as YAML or not; a YAML mapping gives
//       title    a text;
//       date     the first of date, created and updated that reads as a
//                date (parseTimestamp(), local time unless a zone is given);
//       tags     a list, or a text of tags apart by commas or spaces, each
//                without its leading "#";
//       aliases  a list, or a text of aliases apart by commas.
//     Other members, and members of other shapes, are passed over. An
//     alias stands for its anchor's text or list, but anchors and the
//     aliases that repeat them take at most 1 MiB a front matter: past that
//     an alias gives nothing.
//   - The text's #tags are "#" after a space, or at the start of a block,
//     and then letters, digits, "_", "-" and "/", not all digits; not in
//     code and not in a wiki link. Tags count once each, whatever the case
//     of their ASCII letters, in order of first appearance.
//   - Tasks are the task list items (textBlocks()), with their box.
// Blank lines between the front matter and the Markdown are left out. Valid
// UTF-8 in gives valid UTF-8 out.
MarkdownNote readMarkdownNote(std::string_view content);

}  // namespace mivo::app
