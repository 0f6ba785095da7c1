#include "app/import/import_form.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/error.h"
#include "app/store/local_time.h"

namespace mivo::app {
namespace {

constexpr std::string_view kMembers[] = {
    "kind",       "id",    "title",    "date",     "modified", "duration",
    "app",        "text",  "summary",  "tags",     "aliases",  "properties",
    "highlights", "tasks", "speakers", "segments", "source"};
constexpr std::string_view kSegmentMembers[] = {"speaker", "start", "end", "text"};

// Where an object of the import form is: "items.json: item 3" or, in
// a meeting, "items.json: item 3, segment 2". Made only for an error.
struct Place {
  const std::string& name;
  std::size_t item = 0, segment = 0;
  const char* unit = "item";  // or "line", in a file of one item a line

  std::string text() const {
    std::string out = name + ": " + unit + " " + std::to_string(item);
    if (segment != 0) out += ", segment " + std::to_string(segment);
    return out;
  }
};

// Reads the members of one object of the import form, naming the place of
// every fault in the error it throws. It owns the object's members and moves
// the values it reads out of them; each member is read at most once.
template <std::size_t N>
class FormReader {
 public:
  // Throws at the first member, in key order, that is not in `allowed`.
  FormReader(JSONValue::Object members, const std::string_view (&allowed)[N], Place place)
      : members_(std::move(members)), allowed_(allowed), place_(place) {
    for (auto& [key, value] : members_) {
      const auto* found = std::find(std::begin(allowed), std::end(allowed), key);
      if (found == std::end(allowed)) fail(key, "is not a member of this form");
      values_[static_cast<std::size_t>(found - std::begin(allowed))] = &value;
    }
  }

  [[noreturn]] void fail(std::string_view member, std::string_view what) const {
    throw Error(place_.text() + ": \"" + std::string(member) + "\" " + std::string(what));
  }

  JSONValue* member(std::string_view name) const {
    const auto* found = std::find(std::begin(allowed_), std::end(allowed_), name);
    return values_[static_cast<std::size_t>(found - std::begin(allowed_))];
  }

  std::string text(std::string_view member, bool required) const {
    JSONValue* value = this->member(member);
    if (value == nullptr) {
      if (required) fail(member, "is missing");
      return {};
    }
    std::optional<std::string> s = value->takeString();
    if (!s) fail(member, "must be a string");
    return std::move(*s);
  }

  std::vector<std::string> texts(std::string_view member) const {
    JSONValue* value = this->member(member);
    if (value == nullptr) return {};
    std::optional<JSONValue::Array> array = value->takeArray();
    if (!array || !std::all_of(array->begin(), array->end(),
                               [](const JSONValue& element) { return element.stringValue(); }))
      fail(member, "must be an array of strings");
    std::vector<std::string> out;
    out.reserve(array->size());
    for (JSONValue& element : *array) out.push_back(std::move(*element.takeString()));
    return out;
  }

  // Seconds, from a number or "MM:SS" / "H:MM:SS" text.
  double seconds(std::string_view member, bool required) const {
    const JSONValue* value = this->member(member);
    if (value == nullptr) {
      if (required) fail(member, "is missing");
      return 0;
    }
    std::optional<double> out = value->numberValue();
    if (const auto s = value->stringValue()) out = parsePosition(*s);
    if (!out || !(*out >= 0 && *out <= kMaxPositionSeconds))
      fail(member, "must be seconds, as a number or \"MM:SS\" or \"H:MM:SS\"");
    return *out;
  }

  std::optional<std::int64_t> date(std::string_view member, bool required) const {
    const std::string text = this->text(member, required);
    if (text.empty() && !required) return std::nullopt;
    const auto date = parseTimestamp(text);
    if (!date) fail(member, "must be " + std::string(kDateForms));
    return *date;
  }

  const Place& place() const { return place_; }

 private:
  JSONValue::Object members_;
  const std::string_view (&allowed_)[N];
  std::array<JSONValue*, N> values_{};
  Place place_;
};

Item itemFromForm(const FormReader<std::size(kMembers)>& r) {
  Item item;
  const auto kind = kindNamed(r.text("kind", true));
  if (!kind) r.fail("kind", "must be " + quotedKindNames());
  item.kind = *kind;
  const KindRow& row = kindRow(item.kind);
  item.id = r.text("id", false);
  if (!item.id.empty())
    if (const auto fault = idFault(item.id)) r.fail("id", *fault + "; " + std::string(kIdRule));
  item.date = *r.date("date", true);
  item.modified = r.date("modified", false);
  item.duration = std::llround(r.seconds("duration", false));
  item.app = r.text("app", false);
  item.text = r.text("text", row.textRequired);
  item.title = r.text("title", row.ownTitle);
  if (item.title.empty()) item.title = firstWords(item.text, 8);
  item.summary = r.text("summary", false);
  item.tags = r.texts("tags");
  item.aliases = r.texts("aliases");
  item.properties = r.texts("properties");
  item.highlights = r.texts("highlights");
  item.tasks = r.texts("tasks");
  item.speakers = r.texts("speakers");
  item.source = r.text("source", row.sourceRequired);
  if (JSONValue* segments = r.member("segments")) {
    std::optional<JSONValue::Array> elements = segments->takeArray();
    if (!elements) r.fail("segments", "must be an array of objects");
    item.segments.reserve(elements->size());
    Place place = r.place();
    for (JSONValue& element : *elements) {
      ++place.segment;
      std::optional<JSONValue::Object> members = element.takeObject();
      if (!members) throw Error(place.text() + ": must be an object");
      const FormReader s(std::move(*members), kSegmentMembers, place);
      Segment segment{s.text("speaker", true), s.seconds("start", true), 0, s.text("text", true)};
      segment.end = s.member("end") ? s.seconds("end", false) : segment.start;
      item.segments.push_back(std::move(segment));
    }
  }
  if (item.kind == Kind::meeting && item.speakers.empty())
    item.speakers = speakersOf(item.segments);
  if (const auto fault = sizeFault(item)) throw Error(r.place().text() + ": " + *fault);
  return item;
}

// Where the JSON text is first wrong, for a message: ": line 2, column 4:
// what", or ": column 4: what" with `line` empty; nothing when it is right.
std::string syntaxErrorAt(std::string_view json, const std::string& line) {
  const auto error = JSONValue::syntaxError(json);
  if (!error) return {};
  return ": " + (line.empty() ? "" : line + std::to_string(error->line) + ", ") + "column " +
         std::to_string(error->column) + ": " + error->message;
}

Item itemFromObject(JSONValue& object, const Place& place) {
  std::optional<JSONValue::Object> members = object.takeObject();
  if (!members) throw Error(place.text() + ": must be an object");
  return itemFromForm(FormReader(std::move(*members), kMembers, place));
}

JSONValue strings(const std::vector<std::string>& texts) {
  JSONValue::Array out;
  for (const std::string& text : texts) out.push_back(JSONValue::string(text));
  return JSONValue::array(std::move(out));
}

// `json` as a JSON text of the import form, in which no object gives a
// member twice; throws naming `where` and, after `linePrefix`, the place of a
// syntax error.
JSONValue formDocument(std::string_view json, const std::string& where, const char* linePrefix) {
  std::string repeated;
  if (std::optional<JSONValue> document = JSONValue::parse(json, &repeated))
    return std::move(*document);
  if (JSONValue::parse(json))
    throw Error(where + ": " +
                (repeated.empty()
                     ? std::string("two members of one object have names that differ only in "
                                   "their Unicode form")
                     : "\"" + repeated + "\" is given twice in one object"));
  throw Error(where + ": not a JSON text" + syntaxErrorAt(json, linePrefix));
}

}  // namespace

JSONValue importForm(const Item& item) {
  JSONValue::Object members = {
      {"kind", JSONValue::string(std::string(kindName(item.kind)))},
      {"id", JSONValue::string(item.id)},
      {"date", JSONValue::string(formatTimestamp(item.date))},
      {"title", JSONValue::string(item.title)},
  };
  auto add = [&members](const char* name, JSONValue value) {
    members.emplace_back(name, std::move(value));
  };
  auto addText = [&add](const char* name, const std::string& text) {
    if (!text.empty()) add(name, JSONValue::string(text));
  };
  auto addList = [&add](const char* name, const std::vector<std::string>& list) {
    if (!list.empty()) add(name, strings(list));
  };
  if (item.modified) add("modified", JSONValue::string(formatTimestamp(*item.modified)));
  if (item.duration != 0) add("duration", JSONValue::number(static_cast<double>(item.duration)));
  // A required text is written even when empty, so the item reads back.
  if (kindRow(item.kind).textRequired)
    add("text", JSONValue::string(item.text));
  else
    addText("text", item.text);
  addText("app", item.app);
  addText("summary", item.summary);
  addText("source", item.source);
  addList("tags", item.tags);
  addList("aliases", item.aliases);
  addList("properties", item.properties);
  addList("highlights", item.highlights);
  addList("tasks", item.tasks);
  addList("speakers", item.speakers);
  if (!item.segments.empty()) {
    JSONValue::Array segments;
    for (const Segment& s : item.segments)
      segments.push_back(JSONValue::object({{"speaker", JSONValue::string(s.speaker)},
                                            {"start", JSONValue::number(s.start)},
                                            {"end", JSONValue::number(s.end)},
                                            {"text", JSONValue::string(s.text)}}));
    add("segments", JSONValue::array(std::move(segments)));
  }
  return JSONValue::object(std::move(members));
}

std::vector<Item> itemsFromJSON(std::string_view json, const std::string& name) {
  // The items are moved out of the document as they are read.
  JSONValue list = formDocument(json, name, "line ");
  if (list.objectValue() != nullptr && list.member("items") != nullptr) {
    JSONValue::Object members = *list.takeObject();
    // Beside "items" nothing is read, so anything there is a mistake.
    for (auto& [key, value] : members) {
      if (key != "items")
        throw Error(name + ": \"" + key + "\" is not a member of this form; only \"items\" is");
      list = std::move(value);
    }
  }
  JSONValue::Array objects;
  if (std::optional<JSONValue::Array> array = list.takeArray())
    objects = std::move(*array);
  else
    objects.push_back(std::move(list));
  std::vector<Item> items;
  items.reserve(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i)
    items.push_back(itemFromObject(objects[i], Place{name, i + 1}));
  return items;
}

std::vector<Item> itemsFromJSONLines(std::string_view text, const std::string& name) {
  const std::string_view firstLine = text.substr(0, text.find('\n'));
  if (JSONValue::parse(text) || !JSONValue::parse(firstLine)) return itemsFromJSON(text, name);
  std::vector<Item> items;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    const Place place{name, number, 0, "line"};
    JSONValue object = formDocument(line, place.text(), "");
    items.push_back(itemFromObject(object, place));
  }
  return items;
}

}  // namespace mivo::app
