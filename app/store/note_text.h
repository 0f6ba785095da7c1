// A note's Markdown read as plain text: what a search's passage and a
// listing's preview show of a note, and what the importer takes a note's
// title, tasks and tags from. Read with md4c as CommonMark with tables, task
// lists, strikethrough, wiki links and bare web addresses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mivo::app {

// One block of a note's text, in reading order.
struct TextBlock {
  enum class Type { heading, paragraph, item, row, code };
  Type type = Type::paragraph;
  int level = 0;  // a heading's, 1 to 6
  // A task list item's box: ' ' while open, 'x' when done; 0 for any other block.
  char task = 0;
  std::string text;
  // The [begin, end) byte ranges of `text`, in order, that came from code
  // spans and wiki links: code and page names rather than the note's words.
  std::vector<std::pair<std::size_t, std::size_t>> names;
  bool operator==(const TextBlock&) const = default;
};

// `markdown` less what a notes app keeps out of sight: comments between
// "%%" and "%%" (on one line or many; an unclosed "%%" hides the rest, as
// a notes app shows it), query blocks (fenced code whose language is
// dataview, dataviewjs, tasks or query: a query, not the note's words) and
// block ids ("^decision-1" ending a line, after a space). Code blocks and
// code spans keep what they hold. Linear in the size of `markdown`.
std::string withoutHiddenText(std::string_view markdown);

// The blocks of `markdown` that hold text: headings, paragraphs, the text
// of a list item up to the first block nested in it, table rows, and each
// line of code that is not blank. In their text
//   - marks of emphasis, strikethrough and headings, list markers and task
//     boxes are gone;
//   - what withoutHiddenText() leaves out is left out;
//   - links and images are their text and alt text, autolinks their address;
//     "[[Page]]" and "[[Page|label]]" are Page and label, a heading's link
//     "[[Page#Part]]" is "Page > Part" ("[[#Part]]" Part, "[[Page#^id]]"
//     Page); "![[embeds]]" are left out;
//   - a notes app's marks are gone: "==highlight==" is its words, and a
//     callout's "[!tip] Title" its title (the type, "Tip", when it has
//     none);
//   - HTML (tags, comments, HTML blocks) is left out; character references
//     are the characters they name (numeric ones and the common named ones);
//     NUL is U+FFFD;
//   - table cells are joined by " · ", empty ones left out;
//   - every run of white space is one space, with none at either end.
// Blocks with no text are left out. Valid UTF-8 in gives valid UTF-8 out.
std::vector<TextBlock> textBlocks(std::string_view markdown);

// A note's Markdown as one run of plain text: its blocks' text joined with
// "; " after a block that does not end in punctuation and " " after one that
// does, so that list items and table rows stay apart.
std::string noteText(std::string_view markdown);

}  // namespace mivo::app
