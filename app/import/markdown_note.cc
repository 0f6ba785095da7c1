#include "app/import/markdown_note.h"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "app/store/local_time.h"
#include "app/store/note_text.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

using std::string_view;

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

// The members of the front matter the note reads. Which member gives the date
// is decided after reading, so all three date members are kept.
constexpr string_view kMembers[] = {"title", "date", "created", "updated", "tags", "aliases"};
enum Member : std::size_t { kTitle, kDate, kCreated, kUpdated, kTags, kAliases };
static_assert(std::size(kMembers) == kAliases + 1);

// Collections nested this deep make the YAML unreadable: the parser's stacks
// grow with the depth, whatever is kept.
constexpr int kDepthLimit = 500;

// The most memory that anchors and the aliases that repeat them may take for
// one front matter. Each anchor is held once; an anchor past the bound is not
// held, and an alias past it gives nothing, so a small front matter cannot
// repeat one anchor into gigabytes.
constexpr std::size_t kAnchorBytes = std::size_t{1} << 20;

// A node as the note reads it: a text, a list (its entries that are texts),
// or anything else (a null, a mapping).
struct Node {
  enum class Shape { other, scalar, list };
  Shape shape = Shape::other;
  std::vector<std::string> texts;
};

// The memory a text takes in a node, and a node.
std::size_t bytesOf(const std::string& text) { return sizeof text + text.size(); }
std::size_t bytesOf(const Node& node) {
  std::size_t bytes = sizeof node;
  for (const std::string& text : node.texts) bytes += bytesOf(text);
  return bytes;
}

// YAML the reader gives up on: it does not parse, an alias names no anchor,
// or its collections nest too deep.
struct Unreadable {};

// Reads the first YAML document of a front matter as libyaml's events, once,
// keeping only the top level mapping's members the note reads. Every other
// node is passed over by its depth, holding nothing but its anchors.
class FrontMatterParser {
 public:
  explicit FrontMatterParser(string_view yaml) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(yaml.data()),
                                 yaml.size());
  }
  ~FrontMatterParser() {
    if (hasEvent_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  FrontMatterParser(const FrontMatterParser&) = delete;
  FrontMatterParser& operator=(const FrontMatterParser&) = delete;

  // The members, each as its first occurrence gives it; none when the YAML is
  // not a mapping. Throws Unreadable.
  std::array<std::optional<Node>, std::size(kMembers)> members() {
    std::array<std::optional<Node>, std::size(kMembers)> found;
    next();
    if (next() == YAML_STREAM_END_EVENT) return found;
    if (next() != YAML_MAPPING_START_EVENT) return found;
    while (next() != YAML_MAPPING_END_EVENT) {
      const std::optional<std::size_t> member = memberOfKey();
      next();
      if (member && !found[*member])
        found[*member] = value();
      else
        skip();
    }
    next();  // the document's end, which may still be an error
    return found;
  }

 private:
  yaml_event_type_t next() {
    if (hasEvent_) yaml_event_delete(&event_);
    hasEvent_ = yaml_parser_parse(&parser_, &event_) != 0;
    if (!hasEvent_) throw Unreadable{};
    if (event_.type == YAML_MAPPING_START_EVENT || event_.type == YAML_SEQUENCE_START_EVENT) {
      if (++depth_ >= kDepthLimit) throw Unreadable{};
    } else if (event_.type == YAML_MAPPING_END_EVENT || event_.type == YAML_SEQUENCE_END_EVENT) {
      --depth_;
    }
    return event_.type;
  }

  static string_view text(const yaml_char_t* bytes, std::size_t length) {
    return {reinterpret_cast<const char*>(bytes), length};
  }
  static const char* name(const yaml_char_t* anchor) {
    return reinterpret_cast<const char*>(anchor);
  }

  // The scalar the current event holds; a plain untagged null is no text.
  Node scalarNode() const {
    const auto& scalar = event_.data.scalar;
    const string_view value = text(scalar.value, scalar.length);
    if (scalar.style == YAML_PLAIN_SCALAR_STYLE && scalar.tag == nullptr &&
        (value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL"))
      return {};
    return {Node::Shape::scalar, {std::string(value)}};
  }

  // The node an alias names; nullptr for one not held for lack of room.
  const Node* anchored() const {
    const auto found = anchors_.find(name(event_.data.alias.anchor));
    if (found != anchors_.end()) return &found->second;
    if (!anchorsDropped_) throw Unreadable{};
    return nullptr;
  }

  bool spend(std::size_t bytes) {
    if (bytes > spareBytes_) return false;
    spareBytes_ -= bytes;
    return true;
  }

  // Holds `node` as what `anchor` names, within the room left.
  void hold(const char* anchor, const Node& node) {
    if (spend(std::strlen(anchor) + bytesOf(node))) {
      anchors_.insert_or_assign(anchor, node);
    } else {
      drop(anchor);
    }
  }
  void drop(const std::string& anchor) {
    anchors_.erase(anchor);
    anchorsDropped_ = true;
  }

  // The current scalar, held under its anchor if it has one.
  Node heldScalar() {
    Node node = scalarNode();
    if (event_.data.scalar.anchor != nullptr) hold(name(event_.data.scalar.anchor), node);
    return node;
  }

  // A copy of what an alias names, within the room left.
  Node copyOf(const Node* node) { return node && spend(bytesOf(*node)) ? *node : Node{}; }

  // Which member the current event, a key, names.
  std::optional<std::size_t> memberOfKey() {
    const auto member = [](string_view key) -> std::optional<std::size_t> {
      const auto found = std::find(std::begin(kMembers), std::end(kMembers), key);
      if (found == std::end(kMembers)) return std::nullopt;
      return static_cast<std::size_t>(found - std::begin(kMembers));
    };
    if (event_.type == YAML_SCALAR_EVENT) {
      const Node node = heldScalar();
      if (node.shape == Node::Shape::scalar) return member(node.texts.front());
    } else if (event_.type == YAML_ALIAS_EVENT) {
      const Node* node = anchored();
      if (node != nullptr && node->shape == Node::Shape::scalar) return member(node->texts.front());
    } else {
      skip();
    }
    return std::nullopt;
  }

  // The node the current event starts, as a member's value.
  Node value() {
    if (event_.type == YAML_SCALAR_EVENT) return heldScalar();
    if (event_.type == YAML_ALIAS_EVENT) return copyOf(anchored());
    if (event_.type != YAML_SEQUENCE_START_EVENT) {
      skip();
      return {};
    }
    const std::string anchor =
        event_.data.sequence_start.anchor ? name(event_.data.sequence_start.anchor) : "";
    Node list{Node::Shape::list, {}};
    while (next() != YAML_SEQUENCE_END_EVENT) {
      Node entry;
      if (event_.type == YAML_SCALAR_EVENT) {
        entry = heldScalar();
      } else if (event_.type == YAML_ALIAS_EVENT) {
        const Node* node = anchored();
        if (node != nullptr && node->shape == Node::Shape::scalar) entry = copyOf(node);
      } else {
        skip();
      }
      if (entry.shape == Node::Shape::scalar) list.texts.push_back(std::move(entry.texts.front()));
    }
    if (!anchor.empty()) hold(anchor.c_str(), list);
    return list;
  }

  // Passes over the node the current event starts, holding its anchors: the
  // texts of anchored scalars, and the text entries of anchored lists.
  void skip() {
    struct OpenList {
      std::string anchor;
      int depth;  // of its entries
      Node node;
      std::size_t bytes;
      bool dropped;
    };
    // The anchored lists open around the current event; between them they
    // hold no more than the room left.
    std::vector<OpenList> open;
    std::size_t openBytes = 0;
    const int outside = depth_ - (event_.type == YAML_MAPPING_START_EVENT ||
                                  event_.type == YAML_SEQUENCE_START_EVENT);
    while (true) {
      OpenList* list = !open.empty() && open.back().depth == depth_ && !open.back().dropped
                           ? &open.back()
                           : nullptr;
      Node entry;
      switch (event_.type) {
        case YAML_SCALAR_EVENT:
          if (event_.data.scalar.anchor != nullptr || list != nullptr) entry = heldScalar();
          break;
        case YAML_ALIAS_EVENT:
          if (const Node* node = anchored();
              list != nullptr && node != nullptr && node->shape == Node::Shape::scalar)
            entry = *node;
          break;
        case YAML_MAPPING_START_EVENT:
          if (event_.data.mapping_start.anchor != nullptr)
            hold(name(event_.data.mapping_start.anchor), {});
          break;
        case YAML_SEQUENCE_START_EVENT:
          if (event_.data.sequence_start.anchor != nullptr)
            open.push_back({name(event_.data.sequence_start.anchor), depth_,
                            Node{Node::Shape::list, {}}, 0, false});
          break;
        case YAML_SEQUENCE_END_EVENT:
          if (!open.empty() && open.back().depth == depth_ + 1) {
            OpenList& closed = open.back();
            openBytes -= closed.bytes;
            if (closed.dropped)
              drop(closed.anchor);
            else
              hold(closed.anchor.c_str(), closed.node);
            open.pop_back();
          }
          break;
        default: break;
      }
      if (list != nullptr && entry.shape == Node::Shape::scalar) {
        const std::size_t bytes = bytesOf(entry.texts.front());
        if (openBytes + bytes <= spareBytes_) {
          list->node.texts.push_back(std::move(entry.texts.front()));
          list->bytes += bytes;
          openBytes += bytes;
        } else {
          openBytes -= list->bytes;
          list->node.texts = {};
          list->dropped = true;
        }
      }
      if (depth_ == outside) return;
      next();
    }
  }

  yaml_parser_t parser_;
  yaml_event_t event_;
  bool hasEvent_ = false;
  int depth_ = 0;
  std::unordered_map<std::string, Node> anchors_;
  std::size_t spareBytes_ = kAnchorBytes;
  bool anchorsDropped_ = false;  // an alias may name an anchor not held
};

// The text of a scalar member; nullopt for a missing member or another shape.
std::optional<std::string> scalar(const std::optional<Node>& node) {
  if (!node || node->shape != Node::Shape::scalar) return std::nullopt;
  return node->texts.front();
}

// A list's texts, or a text's parts apart by any of `separators`.
std::vector<std::string> entries(const std::optional<Node>& node, string_view separators) {
  if (!node || node->shape == Node::Shape::other) return {};
  if (node->shape == Node::Shape::list) return node->texts;
  std::vector<std::string> out;
  const std::string& text = node->texts.front();
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end + 1;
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
// parse gives nothing; the note itself is still read.
void readFrontMatter(string_view yaml, MarkdownNote& note) {
  std::string repaired;
  if (!isValidUtf8(yaml)) yaml = repaired = repairUtf8(yaml);
  std::array<std::optional<Node>, std::size(kMembers)> members;
  try {
    members = FrontMatterParser(yaml).members();
  } catch (const Unreadable&) {
    return;
  }
  if (const auto title = scalar(members[kTitle])) note.title = cleaned(*title);
  for (const Member member : {kDate, kCreated, kUpdated}) {
    const auto text = scalar(members[member]);
    if (!text) continue;
    note.date = parseTimestamp(*text);
    if (note.date) break;
  }
  for (const std::string& tag : entries(members[kTags], ", \t")) addTag(note.tags, tag);
  for (const std::string& alias : entries(members[kAliases], ","))
    addOnce(note.aliases, cleaned(alias), false);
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
  // What the notes app hides is neither kept nor indexed.
  note.text = withoutHiddenText(content);
  for (const TextBlock& block : textBlocks(note.text)) {
    if (note.title.empty() && block.type == TextBlock::Type::heading && block.level == 1)
      note.title = block.text;
    if (block.task != 0) note.tasks.push_back(std::string("[") + block.task + "] " + block.text);
    if (block.type != TextBlock::Type::code) addInlineTags(block, note.tags);
  }
  return note;
}

}  // namespace mivo::app
