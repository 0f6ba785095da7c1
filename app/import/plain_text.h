// Plain text from a note's Markdown, for previews and excerpts.
#pragma once

#include <string>
#include <string_view>

namespace mivo::app {

// The words of `markdown` without its markup, one output line per line of
// text, joined by "\n" with no line feed at the end; blank lines and lines
// that are only markup (rules, code fences, table delimiter rows, link
// definitions) are left out, so a caller may join the lines with spaces.
//   - heading marks, list markers (and task boxes), block quote marks go;
//   - "*", "_", "**", "__" and "~~" go where they open or close emphasis, but
//     stay inside words ("snake_case", "5*3") and between spaces ("a * b");
//   - code spans and fenced code keep their text without the backticks;
//   - links and images become their text and alt text, reference links too,
//     "<https://…>" autolinks the address; HTML tags and comments go;
//   - table cells are joined by " · ";
//   - a backslash keeps the punctuation after it as text; runs of spaces
//     become one.
// Runs in time linear in the length of the text.
std::string plainText(std::string_view markdown);

}  // namespace mivo::app
