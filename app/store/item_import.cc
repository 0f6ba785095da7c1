/*
 * Reads items for the library from files and folders, and writes an item back in the JSON import
 * form. readImport() sends each named file to importFile() and walks each folder with
 * walkFolder(). Both paths reach readFile(), which loads the bytes with fileText() and chooses a
 * reader by extension: itemsFromJSON(), itemFromCaptions() or itemFromText(). The two file readers
 * then share finishFileItem() for the title and source fallbacks. In the JSON form, a Reader wraps
 * one object and readItem() pulls each member out of it. Errors are thrown as Error with a message
 * naming the file, the item and the member.
 */
#include "app/store/item_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/store/local_time.h"
#include "library/json_value.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

// Names an item object may hold. Reader keeps one value slot per entry, in this order, so a name
// passed to member() must be one of these.
constexpr std::string_view kMembers[] = {"kind",  "id",       "title",    "date",  "duration",
                                         "app",   "text",     "summary",  "tags",  "highlights",
                                         "tasks", "speakers", "segments", "source"};
// Names a segment object may hold, read through a Reader of its own.
constexpr std::string_view kSegmentMembers[] = {"speaker", "start", "end", "text"};

// Where an object of the import form is: "items.json: item 3" or, in
// a meeting, "items.json: item 3, segment 2". Made only for an error.
struct Place {
  const std::string& name;
  // Both are counted from 1. A segment of 0 means the place is the item itself, so text() leaves
  // the segment out.
  std::size_t item = 0, segment = 0;

  std::string text() const {
    std::string out = name + ": item " + std::to_string(item);
    if (segment != 0) out += ", segment " + std::to_string(segment);
    return out;
  }
};

// Reads the members of one object of the import form, naming the place of
// every fault in the error it throws. It owns the object's members and moves
// the values it reads out of them; each member is read at most once.
template <std::size_t N>
class Reader {
 public:
  // Throws at the first member, in key order, that is not in `allowed`.
  Reader(JSONValue::Object members, const std::string_view (&allowed)[N], Place place)
      : members_(std::move(members)), allowed_(allowed), place_(place) {
    // A key missing from `allowed` throws at once. Any other key fills the slot at its index in
    // `allowed`; should a key appear twice, the later value is the one kept.
    for (auto& [key, value] : members_) {
      const auto* found = std::find(std::begin(allowed), std::end(allowed), key);
      if (found == std::end(allowed)) fail(key, "is not a member of this form");
      values_[static_cast<std::size_t>(found - std::begin(allowed))] = &value;
    }
  }

  [[noreturn]] void fail(std::string_view member, std::string_view what) const {
    throw Error(place_.text() + ": \"" + std::string(member) + "\" " + std::string(what));
  }

  // Null when the object lacks the member. The name is looked up in `allowed`, not in the object,
  // so it must be one of the table's names.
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
    // Every element is checked before any is taken, so a bad element fails before anything is
    // moved. That check is why the takeString() result below is dereferenced unchecked.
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
    // A string result replaces the number result, and any other type leaves both empty. The
    // negated range test also rejects NaN, since every comparison with NaN is false.
    std::optional<double> out = value->numberValue();
    if (const auto s = value->stringValue()) out = parsePosition(*s);
    if (!out || !(*out >= 0 && *out <= kMaxPositionSeconds))
      fail(member, "must be seconds, as a number or \"MM:SS\" or \"H:MM:SS\"");
    return *out;
  }

  std::int64_t date() const {
    const std::string text = this->text("date", true);
    const auto date = parseTimestamp(text);
    if (!date)
      fail("date",
           "must be \"YYYY-MM-DD\", \"YYYY-MM-DD HH:MM\" or \"YYYY-MM-DDTHH:MM:SS\" with "
           "an optional zone such as \"Z\" or \"+01:00\"");
    return *date;
  }

  const Place& place() const { return place_; }

 private:
  JSONValue::Object members_;
  const std::string_view (&allowed_)[N];
  std::array<JSONValue*, N> values_{};
  Place place_;
};

// Kind is read first because it decides which members are required: text for all but meetings,
// title for all but dictations, and source only for transcripts.
Item readItem(const Reader<std::size(kMembers)>& r) {
  Item item;
  const auto kind = kindNamed(r.text("kind", true));
  if (!kind) r.fail("kind", "must be " + quotedKindNames());
  item.kind = *kind;
  item.id = r.text("id", false);
  item.date = r.date();
  // Stored in whole seconds; llround rounds halves away from zero, so 12.5 becomes 13.
  item.duration = std::llround(r.seconds("duration", false));
  item.app = r.text("app", false);
  item.text = r.text("text", item.kind != Kind::meeting);
  item.title = r.text("title", item.kind != Kind::dictation);
  // An empty title, whether omitted by a dictation or given as "", becomes the first eight words
  // of the text.
  if (item.title.empty()) item.title = firstWords(item.text, 8);
  item.summary = r.text("summary", false);
  item.tags = r.texts("tags");
  item.highlights = r.texts("highlights");
  item.tasks = r.texts("tasks");
  item.speakers = r.texts("speakers");
  item.source = r.text("source", item.kind == Kind::transcript);
  if (JSONValue* segments = r.member("segments")) {
    std::optional<JSONValue::Array> elements = segments->takeArray();
    if (!elements) r.fail("segments", "must be an array of objects");
    item.segments.reserve(elements->size());
    // The item's place is copied so each segment's errors read "item 3, segment 2", with the count
    // starting at 1.
    Place place = r.place();
    for (JSONValue& element : *elements) {
      ++place.segment;
      std::optional<JSONValue::Object> members = element.takeObject();
      if (!members) throw Error(place.text() + ": must be an object");
      const Reader s(std::move(*members), kSegmentMembers, place);
      Segment segment{s.text("speaker", true), s.seconds("start", true), 0, s.text("text", true)};
      // A segment without an end ends where it starts.
      segment.end = s.member("end") ? s.seconds("end", false) : segment.start;
      item.segments.push_back(std::move(segment));
    }
  }
  // When a meeting gives no speakers list, the list is built from the segments.
  if (item.kind == Kind::meeting && item.speakers.empty())
    item.speakers = speakersOf(item.segments);
  return item;
}

std::string fileText(const std::string& path) {
  // One read into a string of the file's size: an import file may be many
  // megabytes, which a stream would copy twice while growing its buffer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // An open failure throws before any descriptor exists; every later exit below closes fd first.
  if (fd < 0) throw Error(path + ": cannot be read");
  struct stat info {};
  std::string text;
  // The size from fstat is only a first guess for a regular file. The loop still reads until
  // read() returns 0, so a file that grows, or a pipe sized 0, is read whole.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    text.resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (true) {
    // A full buffer doubles, with at least 4096 bytes. A 10000-byte file fills its guess exactly,
    // grows to 20000, and the next read of 0 ends the loop; the final resize trims the string back
    // to 10000.
    if (got == text.size()) text.resize(std::max<std::size_t>(4096, text.size() * 2));
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    // An interrupted read is retried rather than treated as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) throw Error(path + ": cannot be read");
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

std::string lowercaseExtension(const std::string& path) {
  // The extension keeps its dot and is lowercased, so "Notes.MD" gives ".md".
  return asciiLowerCase(std::filesystem::path(path).extension().string());
}

// "Name: words" with an optional "[MM:SS] " first.
std::optional<Segment> segmentLine(std::string_view line) {
  // "[01:05] Anna: hi" gives speaker "Anna", text "hi", and start and end both 65. A line that
  // does not match returns nullopt, and segmentsOf() then treats it as a continuation.
  Segment segment;
  if (line.starts_with('[')) {
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The text between the brackets, without either bracket.
    const auto start = parsePosition(line.substr(1, close - 1));
    if (!start) return std::nullopt;
    segment.start = segment.end = *start;
    line.remove_prefix(close + 1);
    while (line.starts_with(' ')) line.remove_prefix(1);
  }
  const std::size_t colon = line.find(": ");
  // A speaker's name is short; a colon further in is part of the words.
  if (colon == std::string_view::npos || colon == 0 || colon > 40) return std::nullopt;
  segment.speaker = std::string(line.substr(0, colon));
  segment.text = std::string(line.substr(colon + 2));
  return segment;
}

// Blank lines are skipped and a trailing CR is dropped, so CRLF files read the same as LF files.
// Text that comes before any speaker line opens a segment of "Unknown speaker" at 0.
std::vector<Segment> segmentsOf(std::string_view content) {
  std::vector<Segment> segments;
  std::istringstream lines{std::string(content)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (auto segment = segmentLine(line)) {
      segments.push_back(std::move(*segment));
    } else if (!segments.empty()) {
      // Continuation lines join the previous segment's text with one space.
      segments.back().text += " " + line;
    } else {
      segments.push_back({"Unknown speaker", 0, 0, line});
    }
  }
  return segments;
}

bool isBlank(std::string_view content) {
  return content.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

bool isCaptions(const std::string& ext) { return ext == ".vtt" || ext == ".srt"; }

// The files a folder walk reads; any other file there is passed over.
bool isImportForm(const std::string& ext) {
  return ext == ".json" || ext == ".md" || ext == ".markdown" || ext == ".txt" || isCaptions(ext);
}

// Only a level-one heading counts: "## Part" does not start with "# ". Without one, the result is
// empty and the caller falls back to the file's name.
std::string markdownTitle(std::string_view content) {
  std::istringstream lines{std::string(content)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("# ")) return line.substr(2);
  }
  return {};
}

// What the command line and the file's name give every file's item: a
// dictation's title from its first words, else the file's name, and a
// transcript's source.
void finishFileItem(Item& item, const std::string& path, const TextImport& options) {
  // A dictation tries its first words before the file name. A given --source replaces a
  // transcript's own source; otherwise the absolute path is used.
  if (item.title.empty() && item.kind == Kind::dictation) item.title = firstWords(item.text, 8);
  if (item.title.empty()) item.title = std::filesystem::path(path).stem().string();
  if (item.kind == Kind::transcript)
    item.source =
        options.source.empty() ? std::filesystem::absolute(path).string() : options.source;
}

// The items of one file, or nullopt when it holds nothing at all.
std::optional<std::vector<Item>> readFile(const std::string& path, const TextImport& options) {
  const std::string content = fileText(path);
  // A blank file gives nullopt instead of an error, so the caller decides: importFile() refuses it
  // and a folder walk counts it as skipped.
  if (isBlank(content)) return std::nullopt;
  const std::string ext = lowercaseExtension(path);
  // With a kind set, a .json file is read as plain text. JSON items carry their own dates, so only
  // the other forms need the stat below for the modification time.
  if (ext == ".json" && !options.kind) return itemsFromJSON(content, path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw Error(path + ": cannot be read");
  if (isCaptions(ext)) {
    std::vector<Caption> captions;
    try {
      captions = ext == ".vtt" ? readWebVTT(content) : readSubRip(content);
    } catch (const std::runtime_error& error) {
      // A parser failure is rethrown with the path and the caption format in front of the parser's
      // message.
      throw Error(path + ": not " + (ext == ".vtt" ? "WebVTT" : "SubRip") +
                  " captions: " + error.what());
    }
    return std::vector<Item>{itemFromCaptions(captions, path, options, info.st_mtime)};
  }
  TextImport textOptions = options;
  // A Markdown file defaults to a note; a .txt file with no kind makes itemFromText() throw.
  if (!textOptions.kind && (ext == ".md" || ext == ".markdown")) textOptions.kind = Kind::note;
  return std::vector<Item>{itemFromText(content, path, textOptions, info.st_mtime)};
}

// The files under `folder` a walk reads, in name order, and how many it
// passes over.
void walkFolder(const std::filesystem::path& folder, std::vector<std::string>& files,
                std::size_t& passedOver) {
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code error;
  // Entries are gathered first so they can be sorted by file name before anything is read.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    entries.push_back(*it);
  if (error) throw Error(folder.string() + ": cannot be read: " + error.message());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    // Hidden entries are passed over without counting toward passedOver.
    if (entry.path().filename().string().starts_with('.')) continue;
    if (entry.is_directory(error)) {
      // is_directory follows links, so a linked folder is found here and is then left unwalked.
      if (!entry.is_symlink(error)) walkFolder(entry.path(), files, passedOver);
    } else if (isImportForm(lowercaseExtension(entry.path().string()))) {
      files.push_back(entry.path().string());
    } else {
      ++passedOver;
    }
  }
}

// Builds a JSON array of strings, one for each text.
JSONValue strings(const std::vector<std::string>& texts) {
  JSONValue::Array out;
  for (const std::string& text : texts) out.push_back(JSONValue::string(text));
  return JSONValue::array(std::move(out));
}

}  // namespace

// kind, id, date and title are always written, because reading needs them for some kinds. Text is
// left out only for a meeting whose text is empty, since every other kind requires it.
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
  // A duration of 0 is left out, and reading an absent duration gives 0 again.
  if (item.duration != 0) add("duration", JSONValue::number(static_cast<double>(item.duration)));
  if (item.kind == Kind::meeting)
    addText("text", item.text);
  else
    add("text", JSONValue::string(item.text));
  addText("app", item.app);
  addText("summary", item.summary);
  addText("source", item.source);
  addList("tags", item.tags);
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

// Takes three shapes: {"items": [...]}, a bare array of items, or one item object.
std::vector<Item> itemsFromJSON(std::string_view json, const std::string& name) {
  std::optional<JSONValue> document = JSONValue::parse(json);
  if (!document) {
    std::string where;
    // When the parser can locate the fault, its line, column and message are added to the error.
    if (const auto error = JSONValue::syntaxError(json))
      where = ": line " + std::to_string(error->line) + ", column " +
              std::to_string(error->column) + ": " + error->message;
    throw Error(name + ": not a JSON text" + where);
  }
  // The items are moved out of the document as they are read.
  JSONValue list = std::move(*document);
  if (list.objectValue() != nullptr && list.member("items") != nullptr) {
    JSONValue::Object members = *list.takeObject();
    // Beside "items" nothing is read, so anything there is a mistake.
    for (auto& [key, value] : members) {
      if (key != "items")
        throw Error(name + ": \"" + key + "\" is not a member of this form; only \"items\" is");
      // Assigning to list inside the loop is safe because members is a separate object taken out
      // of list.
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
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Place place{name, i + 1};
    std::optional<JSONValue::Object> members = objects[i].takeObject();
    if (!members) throw Error(place.text() + ": must be an object");
    items.push_back(readItem(Reader(std::move(*members), kMembers, place)));
  }
  return items;
}

Item itemFromText(std::string_view content, const std::string& path, const TextImport& options,
                  std::int64_t fileDate) {
  if (!options.kind) throw Error(path + ": say which kind of item it is with --kind");
  Item item;
  item.kind = *options.kind;
  // The --date option wins over the file's modification time.
  item.date = options.date.value_or(fileDate);
  item.app = options.app;
  item.title = options.title;
  if (item.kind == Kind::meeting) {
    item.segments = segmentsOf(content);
    item.speakers = speakersOf(item.segments);
    // The duration is the last segment's end, which segmentLine() sets to its bracketed start;
    // lines without a time give 0.
    if (!item.segments.empty()) item.duration = std::llround(item.segments.back().end);
  } else {
    item.text = std::string(content);
  }
  // A note without --title takes its Markdown heading before finishFileItem() falls back to the
  // file's name.
  if (item.title.empty() && item.kind == Kind::note) item.title = markdownTitle(content);
  finishFileItem(item, path, options);
  return item;
}

Item itemFromCaptions(const std::vector<Caption>& captions, const std::string& path,
                      const TextImport& options, std::int64_t fileDate) {
  Item item;
  item.kind = options.kind.value_or(Kind::transcript);
  item.date = options.date.value_or(fileDate);
  item.app = options.app;
  item.title = options.title;
  double end = 0;
  // The duration is the latest end of any cue, not necessarily the last cue's end.
  for (const Caption& caption : captions) end = std::max(end, caption.end);
  item.duration = std::llround(end);
  if (item.kind == Kind::meeting) {
    for (const Caption& c : captions)
      item.segments.push_back(
          {c.speaker.empty() ? "Unknown speaker" : c.speaker, c.start, c.end, c.text});
    item.speakers = speakersOf(item.segments);
  } else {
    // One paragraph per turn: cues of one speaker in a row are one paragraph.
    for (std::size_t i = 0; i < captions.size(); ++i) {
      const Caption& c = captions[i];
      // Cues (Anna, "hi"), (Anna, "there"), (Ben, "yes") give "Anna: hi there\n\nBen: yes\n".
      // Neighbouring cues with no speaker also join into one paragraph.
      const bool sameTurn = i > 0 && captions[i - 1].speaker == c.speaker;
      if (sameTurn) {
        item.text += " ";
      } else {
        if (i > 0) item.text += "\n\n";
        if (!c.speaker.empty()) item.text += c.speaker + ": ";
      }
      item.text += c.text;
    }
    item.text += "\n";
  }
  finishFileItem(item, path, options);
  return item;
}

std::vector<Item> importFile(const std::string& path, const TextImport& options) {
  auto items = readFile(path, options);
  // A file named directly must hold something, unlike a file met during a folder walk.
  if (!items) throw Error(path + ": is empty, so it holds nothing to import");
  return std::move(*items);
}

ImportRead readImport(const std::vector<std::string>& paths, const TextImport& options,
                      const std::function<void(const ImportRead&)>& progress) {
  ImportRead read;
  // The first batch is moved in whole, and later ones are appended. Each call counts one file and
  // reports the running totals to progress.
  auto take = [&](std::vector<Item> items) {
    if (read.items.empty())
      read.items = std::move(items);
    else
      read.items.insert(read.items.end(), std::make_move_iterator(items.begin()),
                        std::make_move_iterator(items.end()));
    ++read.files;
    if (progress) progress(read);
  };
  for (const std::string& path : paths) {
    std::error_code error;
    // A path that is not a folder, including one that does not exist (is_directory then returns
    // false), goes to importFile(), which throws if it cannot be read.
    if (!std::filesystem::is_directory(path, error)) {
      take(importFile(path, options));
      continue;
    }
    std::vector<std::string> files;
    // Files passed over by the walk and blank files found in it both add to skipped.
    walkFolder(path, files, read.skipped);
    for (const std::string& file : files) {
      if (auto items = readFile(file, options))
        take(std::move(*items));
      else
        ++read.skipped;
    }
  }
  return read;
}

}  // namespace mivo::app
