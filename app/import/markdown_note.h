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
  std::optional<std::int64_t> date;  // when it was written: the front matter's created
  std::vector<std::string> tags;     // the front matter's, then the text's #tags
  std::vector<std::string> aliases;  // the front matter's
  std::vector<std::string> tasks;    // "[ ] Send the numbers", "[x] Book the room"
  std::optional<std::int64_t> modified;  // the front matter's updated
  // The front matter's other members: "status: draft", "attendees: Anna, Tom".
  std::vector<std::string> properties;
  // What in the front matter could not be read, in a few words each:
  // created "soon" is not a date.
  std::vector<std::string> faults;
  bool operator==(const MarkdownNote&) const = default;
};

// Reads a note's file.
//   - Front matter is a first line "---", YAML, and a line "---" or "...";
//     without that last line there is none. It never reaches `text`. Its
//     members are known by their keys in any letter case, spaces, "_" and
//     "-" left out, and give
//       title       a text;
//       date        the first of created, created_at, created_on,
//                   creation date, date created and date that reads as a
//                   date (readWrittenDate(): local time unless a zone is
//                   given);
//       modified    the same of updated, modified and their spellings
//                   (updated_at, last modified, date modified, ...);
//       tags        "tags" or "tag": a list, or a text of tags apart by
//                   commas or spaces, each without its leading "#";
//       aliases     "aliases" or "alias": a list, or a text of aliases apart
//                   by commas;
//       properties  every other member that holds a text or a list of
//                   texts, and a date member that holds no date, as
//                   "key: value", a list's texts joined by ", ": at most 64
//                   of them, of 16 KiB between them, each value cut after
//                   500 bytes with "…". Mappings are passed over.
//     A date member none of whose kind reads as a date is named in
//     `faults`. YAML that does not parse is named there too, and read as
//     note apps read it: one "key: value" a line, "key: [a, b]", and
//     "- entry" lines under a key with no value. An alias stands for its
//     anchor's text or list, but anchors and the aliases that repeat them
//     take at most 1 MiB a front matter: past that an alias gives nothing.
//     A front matter of more than 64 KiB is not read, and named in `faults`.
//   - The text's #tags are "#" after a space, or at the start of a block,
//     and then letters, digits, "_", "-" and "/", not all digits; not in
//     code and not in a wiki link. Tags count once each, whatever the case
//     of their ASCII letters, in order of first appearance.
//   - Tasks are the task list items (textBlocks()), with their box.
// Blank lines between the front matter and the Markdown are left out. Valid
// UTF-8 in gives valid UTF-8 out.
MarkdownNote readMarkdownNote(std::string_view content);

}  // namespace mivo::app
