#include "app/import/markdown_note.h"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "app/import/date_forms.h"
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
struct Unreadable {
  std::string why;
};

// A top level member of the front matter: its key's text and its value.
struct Member {
  std::string key;
  Node node;
};

// The most members beside title, dates, tags and aliases that a front
// matter gives a note, and the most bytes they hold between them: a note's
// properties are a few short lines, and a front matter of megabytes (a
// plugin's data) must not make the note's reading grow with it.
constexpr std::size_t kMostProperties = 64;
// The most bytes of front matter read: a note's front matter is a few
// lines, and what is past this (a note that pastes data there) is named,
// not parsed, so no note costs more than this to take apart.
constexpr std::size_t kMostFrontMatterBytes = 64 * 1024;
constexpr std::size_t kPropertyBytes = 16 * 1024;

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

  // The top level mapping's members, in order, those that `room` turns down
  // passed over and those it keeps cut to fit; none when the YAML is not a
  // mapping. Throws Unreadable.
  template <typename Room>
  std::vector<Member> members(Room& room) {
    std::vector<Member> found;
    next();
    if (next() == YAML_STREAM_END_EVENT) return found;
    if (next() != YAML_MAPPING_START_EVENT) return found;
    while (next() != YAML_MAPPING_END_EVENT) {
      std::optional<std::string> key = keyText();
      next();
      if (key && room.keeps(*key)) {
        Node node = value(room.most(*key));
        found.push_back({std::move(*key), std::move(node)});
        room.fit(found.back());
      } else {
        skip();
      }
    }
    next();  // the document's end, which may still be an error
    return found;
  }

 private:
  yaml_event_type_t next() {
    if (hasEvent_) yaml_event_delete(&event_);
    hasEvent_ = yaml_parser_parse(&parser_, &event_) != 0;
    if (!hasEvent_) {
      std::string why = parser_.problem != nullptr ? parser_.problem : "it does not parse";
      if (parser_.problem_mark.line > 0 || parser_.problem_mark.column > 0)
        why += " on line " + std::to_string(parser_.problem_mark.line + 1);
      throw Unreadable{std::move(why)};
    }
    if (event_.type == YAML_MAPPING_START_EVENT || event_.type == YAML_SEQUENCE_START_EVENT) {
      if (++depth_ >= kDepthLimit) throw Unreadable{"its lists nest too deep"};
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
    if (!anchorsDropped_) throw Unreadable{"an alias names no anchor"};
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

  // The text of the current event, a key; nullopt for a key that is no
  // text (a list, a mapping), which is passed over.
  std::optional<std::string> keyText() {
    if (event_.type == YAML_SCALAR_EVENT) {
      Node node = heldScalar();
      if (node.shape == Node::Shape::scalar) return std::move(node.texts.front());
    } else if (event_.type == YAML_ALIAS_EVENT) {
      const Node* node = anchored();
      if (node != nullptr && node->shape == Node::Shape::scalar) return node->texts.front();
    } else {
      skip();
    }
    return std::nullopt;
  }

  // The node the current event starts, as a member's value.
  // A list of more than `most` bytes keeps only its first entries: a
  // property shows a few. An anchored one is held as skip() holds it, within
  // the room for anchors.
  Node value(std::size_t most = std::numeric_limits<std::size_t>::max()) {
    if (event_.type == YAML_SCALAR_EVENT) return heldScalar();
    if (event_.type == YAML_ALIAS_EVENT) return copyOf(anchored());
    if (event_.type != YAML_SEQUENCE_START_EVENT) {
      skip();
      return {};
    }
    const std::string anchor =
        event_.data.sequence_start.anchor ? name(event_.data.sequence_start.anchor) : "";
    if (!anchor.empty() && most != std::numeric_limits<std::size_t>::max()) {
      skip();
      const auto held = anchors_.find(anchor);
      return held == anchors_.end() ? Node{} : copyOf(&held->second);
    }
    Node list{Node::Shape::list, {}};
    std::size_t bytes = 0;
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
      if (entry.shape != Node::Shape::scalar || bytes > most) continue;
      bytes += entry.texts.front().size();
      list.texts.push_back(std::move(entry.texts.front()));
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

// What a member of the front matter is to the note, by its key in any
// letter case, with spaces, "_" and "-" left out: "Created", "created_at"
// and "Creation date" are all when the note was written.
enum class Role { title, created, modified, tags, aliases, property };
struct RoleKeys {
  Role role;
  std::initializer_list<string_view> keys;  // in the order they are tried
};
const RoleKeys kRoles[] = {
    {Role::title, {"title"}},
    {Role::created, {"created", "createdat", "createdon", "creationdate", "datecreated", "date"}},
    {Role::modified,
     {"updated", "modified", "updatedat", "modifiedat", "updatedon", "modifiedon", "lastmodified",
      "lastupdated", "datemodified", "dateupdated", "modificationdate"}},
    {Role::tags, {"tags", "tag"}},
    {Role::aliases, {"aliases", "alias"}},
};

std::string foldedKey(string_view key) {
  std::string out;
  for (const char c : key)
    if (c != ' ' && c != '_' && c != '-') out += c;
  return asciiLowerCase(out);
}

// A key's role, and its place in its role's order of trying.
struct Place {
  Role role = Role::property;
  std::size_t rank = 0;
};

Place placeOf(string_view key) {
  const std::string folded = foldedKey(key);
  for (const RoleKeys& row : kRoles)
    if (const auto found = std::find(row.keys.begin(), row.keys.end(), folded);
        found != row.keys.end())
      return {row.role, static_cast<std::size_t>(found - row.keys.begin())};
  return {};
}

Role roleOf(string_view key) { return placeOf(key).role; }

// The most bytes of a property's value that a note keeps: a status, a
// date, a few names. A longer value is cut after a character, with "…".
constexpr std::size_t kPropertyValueBytes = 500;
constexpr std::size_t kPropertyKeyBytes = 100;

// Which members a reading keeps: every member of a role, and properties
// while there is room for them, each cut to what a note keeps of it.
class MemberRoom {
 public:
  bool keeps(string_view key) {
    if (roleOf(key) != Role::property) return true;
    if (properties_ == kMostProperties || key.size() > kPropertyKeyBytes) return false;
    ++properties_;
    return true;
  }
  // The bytes of a list a member of `key` keeps.
  static std::size_t most(string_view key) {
    return roleOf(key) == Role::property ? kPropertyValueBytes
                                         : std::numeric_limits<std::size_t>::max();
  }
  static void fit(Member& member) {
    if (roleOf(member.key) != Role::property) return;
    std::size_t bytes = 0, kept = 0;
    for (std::string& text : member.node.texts) {
      if (bytes > kPropertyValueBytes) break;
      if (text.size() > kPropertyValueBytes + 1)
        text.resize(utf8Boundary(text, kPropertyValueBytes + 1));
      bytes += text.size();
      ++kept;
    }
    member.node.texts.resize(kept);
  }

 private:
  std::size_t properties_ = 0;
};

// `text` without white space at its ends, and without the quotes around it.
string_view unquoted(string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front())
    text = text.substr(1, text.size() - 2);
  return text;
}

// A front matter YAML turns down ("title: Re: budget numbers"), read as
// notes apps read it: one "key: value" a line, "key: [a, b]", and "- entry"
// lines under a key with no value. Other lines are passed over.
std::vector<Member> leniently(string_view yaml) {
  std::vector<Member> found;
  MemberRoom room;
  bool listOpen = false;  // the last member kept takes "- entry" lines
  for (std::size_t at = 0; at < yaml.size();) {
    const std::size_t end = std::min(yaml.find('\n', at), yaml.size());
    // Control characters, which YAML refuses, are read as spaces.
    std::string text(withoutLineEnd(yaml.substr(at, end - at)));
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
    const string_view line = text;
    at = end + 1;
    const string_view entry = unquoted(line);
    if (entry.empty() || entry.starts_with('#')) continue;
    if (entry.starts_with('-') && (entry.size() == 1 || entry[1] == ' ')) {
      if (listOpen) found.back().node.texts.emplace_back(unquoted(entry.substr(1)));
      continue;
    }
    listOpen = false;
    if (isSpace(line.front())) continue;
    const std::size_t colon = line.find(':');
    if (colon == string_view::npos || colon == 0) continue;
    const string_view key = unquoted(line.substr(0, colon));
    if (key.empty() || !room.keeps(key)) continue;
    const string_view value = unquoted(line.substr(colon + 1));
    Member member{std::string(key), {}};
    if (value.empty()) {
      member.node.shape = Node::Shape::list;
      listOpen = true;
    } else if (value.starts_with('[') && value.ends_with(']')) {
      member.node.shape = Node::Shape::list;
      const string_view inside = value.substr(1, value.size() - 2);
      for (std::size_t from = 0; from <= inside.size();) {
        const std::size_t comma = std::min(inside.find(',', from), inside.size());
        if (const string_view part = unquoted(inside.substr(from, comma - from)); !part.empty())
          member.node.texts.emplace_back(part);
        from = comma + 1;
      }
    } else {
      member.node = {Node::Shape::scalar, {std::string(value)}};
    }
    found.push_back(std::move(member));
  }
  // A key with no value and no entries under it holds nothing.
  for (Member& member : found) {
    if (member.node.shape == Node::Shape::list && member.node.texts.empty())
      member.node.shape = Node::Shape::other;
    MemberRoom::fit(member);
  }
  return found;
}

// A list's texts, or a text's parts apart by any of `separators`.
std::vector<std::string> entries(const Node& node, string_view separators) {
  if (node.shape == Node::Shape::other) return {};
  if (node.shape == Node::Shape::list) return node.texts;
  std::vector<std::string> out;
  const std::string& text = node.texts.front();
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A list that takes each entry once, as its first spelling: tags compare in
// any case, aliases exactly. What it holds is looked up in a set, so a note
// of many tags costs one hash each, not a pass over those before.
class Distinct {
 public:
  Distinct(std::vector<std::string>& list, bool anyCase) : list_(list), anyCase_(anyCase) {
    for (const std::string& entry : list_) seen_.insert(key(entry));
  }
  void add(std::string entry) {
    if (!entry.empty() && seen_.insert(key(entry)).second) list_.push_back(std::move(entry));
  }

 private:
  std::string key(const std::string& entry) const {
    return anyCase_ ? asciiLowerCase(entry) : entry;
  }
  std::vector<std::string>& list_;
  bool anyCase_;
  std::unordered_set<std::string> seen_;
};

void addTag(Distinct& tags, string_view tag) {
  while (tag.starts_with('#')) tag.remove_prefix(1);
  tags.add(cleaned(tag));
}

// "status: draft", "attendees: Anna, Tom": a property as a note shows it;
// empty for a member that holds no text.
std::string propertyLine(const Member& member) {
  if (member.node.shape == Node::Shape::other) return {};
  std::string value;
  for (const std::string& text : member.node.texts) {
    std::string entry = cleaned(text);
    if (entry.empty()) continue;
    if (!value.empty()) value += ", ";
    value += entry;
    if (value.size() > kPropertyValueBytes) break;
  }
  if (value.empty()) return {};
  if (value.size() > kPropertyValueBytes)
    value = value.substr(0, utf8Boundary(value, kPropertyValueBytes)) + "…";
  return cleaned(member.key) + ": " + value;
}

// The most of a date that could not be read that its fault quotes.
constexpr std::size_t kQuotedDateBytes = 40;

// The date of the first member of `role`, by its key's rank, that reads as
// one; when none does, the first that does not is named in `note.faults`.
std::optional<std::int64_t> dateOf(const std::vector<const Member*>& members, MarkdownNote& note) {
  for (const Member* member : members)
    if (member->node.shape == Node::Shape::scalar)
      if (const auto date = readWrittenDate(member->node.texts.front())) return date->epoch;
  for (const Member* member : members)
    if (member->node.shape == Node::Shape::scalar) {
      std::string text = cleaned(member->node.texts.front());
      if (text.size() > kQuotedDateBytes)
        text = text.substr(0, utf8Boundary(text, kQuotedDateBytes)) + "…";
      note.faults.push_back(cleaned(member->key) + " \"" + text + "\" is not a date");
      break;
    }
  return std::nullopt;
}

// Reads the members of the front matter into `note`. YAML that does not
// parse is read leniently, and named in `note.faults`; the note itself is
// read all the same.
void readFrontMatter(string_view yaml, MarkdownNote& note) {
  if (yaml.size() > kMostFrontMatterBytes) {
    note.faults.push_back("its front matter of " + std::to_string(yaml.size() / 1024) +
                          " KiB is more than " + std::to_string(kMostFrontMatterBytes / 1024) +
                          " KiB, so it was not read");
    return;
  }
  std::string repaired;
  if (!isValidUtf8(yaml)) yaml = repaired = repairUtf8(yaml);
  std::vector<Member> members;
  try {
    MemberRoom room;
    members = FrontMatterParser(yaml).members(room);
  } catch (const Unreadable& unreadable) {
    note.faults.push_back("its front matter is not YAML (" + unreadable.why +
                          "), so it was read one \"key: value\" a line");
    members = leniently(yaml);
  }
  // Each role's members, by the order their keys are tried in.
  std::vector<Place> places;
  places.reserve(members.size());
  for (const Member& member : members) places.push_back(placeOf(member.key));
  std::vector<std::size_t> byRank(members.size());
  std::iota(byRank.begin(), byRank.end(), std::size_t{0});
  std::stable_sort(byRank.begin(), byRank.end(),
                   [&](std::size_t a, std::size_t b) { return places[a].rank < places[b].rank; });
  std::vector<const Member*> byRole[std::size(kRoles) + 1];
  for (const std::size_t i : byRank)
    byRole[static_cast<std::size_t>(places[i].role)].push_back(&members[i]);
  const auto role = [&](Role r) -> const std::vector<const Member*>& {
    return byRole[static_cast<std::size_t>(r)];
  };
  if (!role(Role::title).empty() && role(Role::title).front()->node.shape == Node::Shape::scalar)
    note.title = cleaned(role(Role::title).front()->node.texts.front());
  note.date = dateOf(role(Role::created), note);
  note.modified = dateOf(role(Role::modified), note);
  if (!role(Role::tags).empty()) {
    Distinct tags(note.tags, true);
    for (const std::string& tag : entries(role(Role::tags).front()->node, ", \t"))
      addTag(tags, tag);
  }
  if (!role(Role::aliases).empty()) {
    Distinct aliases(note.aliases, false);
    for (const std::string& alias : entries(role(Role::aliases).front()->node, ","))
      aliases.add(cleaned(alias));
  }
  // Properties in the front matter's order, within their room; a date
  // that could not be read stays one, so what it said is not lost.
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& member = members[i];
    const Role r = places[i].role;
    if (r != Role::property &&
        !((r == Role::created && !note.date) || (r == Role::modified && !note.modified)))
      continue;
    std::string line = propertyLine(member);
    if (line.empty()) continue;
    if (bytes + line.size() > kPropertyBytes) break;
    bytes += line.size();
    note.properties.push_back(std::move(line));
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

void addInlineTags(const TextBlock& block, Distinct& tags) {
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
  Distinct tags(note.tags, true);
  for (const TextBlock& block : textBlocks(note.text)) {
    if (note.title.empty() && block.type == TextBlock::Type::heading && block.level == 1)
      note.title = block.text;
    if (block.task != 0) note.tasks.push_back(std::string("[") + block.task + "] " + block.text);
    if (block.type != TextBlock::Type::code) addInlineTags(block, tags);
  }
  return note;
}

}  // namespace mivo::app
