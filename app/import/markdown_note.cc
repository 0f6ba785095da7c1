#include "app/import/markdown_note.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>

#include "app/store/local_time.h"
#include "app/store/note_text.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

using std::string_view;

// The members of the front matter that may give a note's date, in the order
// they are tried.
constexpr string_view kDateMembers[] = {"date", "created", "updated"};

string_view withoutLineEnd(string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

// The YAML between a first line "---" and a line "---" or "...", and the
// text after it, blank lines at its start left out; nullopt without both.
struct Split {
  string_view yaml, text;
};
std::optional<Split> splitFrontMatter(string_view content) {
  std::size_t end = content.find('\n');
  if (end == string_view::npos || withoutLineEnd(content.substr(0, end)) != "---")
    return std::nullopt;
  const std::size_t yamlStart = end + 1;
  for (std::size_t at = yamlStart; at < content.size(); at = end + 1) {
    end = std::min(content.find('\n', at), content.size());
    const string_view line = withoutLineEnd(content.substr(at, end - at));
    if (line != "---" && line != "...") continue;
    string_view text = content.substr(std::min(end + 1, content.size()));
    while (true) {
      const std::size_t lineEnd = std::min(text.find('\n'), text.size());
      if (lineEnd == text.size() ||
          text.substr(0, lineEnd).find_first_not_of(" \t\r") != string_view::npos)
        break;
      text.remove_prefix(lineEnd + 1);
    }
    return Split{content.substr(yamlStart, at - yamlStart), text};
  }
  return std::nullopt;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// `text` on one line: runs of white space made one space, none at the ends.
// YAML escapes can make ill-formed UTF-8 ("\uD800"), which is repaired.
std::string cleaned(string_view text) {
  std::string out;
  for (const char c : text) {
    if (!isSpace(c))
      out += c;
    else if (!out.empty() && out.back() != ' ')
      out += ' ';
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return isValidUtf8(out) ? out : repairUtf8(out);
}

// The text of a scalar member; nullopt for a missing member or another shape.
// (A missing member's node throws when asked its type.)
std::optional<std::string> scalar(const YAML::Node& node) {
  if (!node.IsDefined() || !node.IsScalar()) return std::nullopt;
  return node.Scalar();
}

// A list's scalars, or a scalar's parts apart by any of `separators`.
std::vector<std::string> entries(const YAML::Node& node, string_view separators) {
  std::vector<std::string> out;
  if (!node.IsDefined()) return out;
  if (node.IsSequence()) {
    for (const YAML::Node& element : node)
      if (element.IsScalar()) out.push_back(element.Scalar());
  } else if (node.IsScalar()) {
    const std::string& text = node.Scalar();
    for (std::size_t at = 0; at <= text.size();) {
      const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
      out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
  }
  return out;
}

void addOnce(std::vector<std::string>& list, std::string entry, bool anyCase) {
  if (entry.empty()) return;
  const auto same = [&](const std::string& other) {
    return anyCase ? asciiLowerCase(other) == asciiLowerCase(entry) : other == entry;
  };
  if (std::none_of(list.begin(), list.end(), same)) list.push_back(std::move(entry));
}

void addTag(std::vector<std::string>& tags, string_view tag) {
  while (tag.starts_with('#')) tag.remove_prefix(1);
  addOnce(tags, cleaned(tag), true);
}

// Reads the members of the front matter into `note`. YAML that does not
// parse gives nothing.
void readFrontMatter(string_view yaml, MarkdownNote& note) {
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    if (!root.IsMap()) return;
    if (const auto title = scalar(root["title"])) note.title = cleaned(*title);
    for (string_view member : kDateMembers) {
      const auto text = scalar(root[std::string(member)]);
      if (!text) continue;
      note.date = parseTimestamp(*text);
      if (note.date) break;
    }
    for (const std::string& tag : entries(root["tags"], ", \t")) addTag(note.tags, tag);
    for (const std::string& alias : entries(root["aliases"], ","))
      addOnce(note.aliases, cleaned(alias), false);
  } catch (const YAML::Exception&) {
    // Front matter that is not YAML says nothing about the note; the note
    // itself is still read.
    note.title.clear();
    note.date.reset();
    note.tags.clear();
    note.aliases.clear();
  }
}

// Punctuation and spaces beyond ASCII, which end a tag: Latin-1's, the
// general punctuation block's and CJK's, and U+FFFD.
bool endsTag(char32_t c) {
  return (c >= 0xA0 && c <= 0xBF) || (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) ||
         c == 0xFFFD;
}

// The length of the tag character at the start of `text`, or 0.
std::size_t tagCharacter(string_view text) {
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80)
    return (isAsciiDigit(static_cast<char>(c)) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
            c == '_' || c == '-' || c == '/')
               ? 1
               : 0;
  const std::size_t length = sequenceLength(text);
  if (length == 0) return 0;
  char32_t value = c & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i)
    value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return endsTag(value) ? 0 : length;
}

void addInlineTags(const TextBlock& block, std::vector<std::string>& tags) {
  const string_view text = block.text;
  auto name = block.names.begin();
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '#' || (at > 0 && text[at - 1] != ' ')) continue;
    while (name != block.names.end() && name->second <= at) ++name;
    if (name != block.names.end() && name->first <= at) continue;
    std::size_t end = at + 1;
    while (end < text.size()) {
      const std::size_t length = tagCharacter(text.substr(end));
      if (length == 0) break;
      end += length;
    }
    const string_view tag = text.substr(at + 1, end - at - 1);
    if (tag.find_first_not_of("0123456789") != string_view::npos) addTag(tags, tag);
    at = end - 1;
  }
}

}  // namespace

MarkdownNote readMarkdownNote(string_view content) {
  MarkdownNote note;
  if (const std::optional<Split> split = splitFrontMatter(content)) {
    readFrontMatter(split->yaml, note);
    content = split->text;
  }
  note.text = std::string(content);
  for (const TextBlock& block : textBlocks(content)) {
    if (note.title.empty() && block.type == TextBlock::Type::heading && block.level == 1)
      note.title = block.text;
    if (block.task != 0) note.tasks.push_back(std::string("[") + block.task + "] " + block.text);
    if (block.type != TextBlock::Type::code) addInlineTags(block, note.tags);
  }
  return note;
}

}  // namespace mivo::app
