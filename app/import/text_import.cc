#include "app/import/text_import.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>

#include "app/error.h"
#include "app/import/date_forms.h"
#include "app/import/markdown_note.h"
#include "app/store/local_time.h"

namespace mivo::app {
namespace {

// The speaker of a meeting's line or cue that names none.
constexpr const char* kUnknownSpeaker = "Unknown speaker";

// "Name: words" with an optional "[MM:SS] " first.
std::optional<Segment> segmentLine(std::string_view line) {
  Segment segment;
  if (line.starts_with('[')) {
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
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

// The content's lines are read where they lie, never copied. A line that
// gives its time ends where the next such line starts, so that a line at
// [00:00] is not taken for one of no time (isTimed()).
std::vector<Segment> segmentsOf(std::string_view content) {
  std::vector<Segment> segments;
  std::optional<std::size_t> timed;  // the last line that gave its time
  for (std::size_t at = 0; at < content.size();) {
    const std::size_t end = std::min(content.find('\n', at), content.size());
    std::string_view line = content.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (auto segment = segmentLine(line)) {
      if (line.starts_with('[')) {
        if (timed && segment->start > segments[*timed].start) segments[*timed].end = segment->start;
        timed = segments.size();
      }
      segments.push_back(std::move(*segment));
    } else if (!segments.empty()) {
      segments.back().text.append(" ").append(line);
    } else {
      segments.push_back({kUnknownSpeaker, 0, 0, std::string(line)});
    }
  }
  return segments;
}

// What the command line and the file's name give every file's item: a
// dictation's title from its first words, else the file's name, and a
// transcript's source.
void finishFileItem(Item& item, const std::string& path, const TextImport& options) {
  if (item.title.empty() && item.kind == Kind::dictation) item.title = firstWords(item.text, 8);
  if (item.title.empty()) item.title = std::filesystem::path(path).stem().string();
  if (item.kind == Kind::transcript)
    item.source =
        options.source.empty() ? std::filesystem::absolute(path).string() : options.source;
}

}  // namespace

std::int64_t fileItemDate(std::string_view path, const FileTimes& times,
                          std::optional<std::int64_t> alsoModified) {
  std::int64_t earliest = times.modified;
  for (const std::optional<std::int64_t>& time : {times.born, alsoModified})
    if (time) earliest = std::min(earliest, *time);
  const std::optional<WrittenDate> named = fileNameDate(path);
  if (!named) return earliest;
  constexpr std::int64_t kDay = 86400;
  if (!named->timed && earliest >= named->epoch && earliest < named->epoch + kDay) return earliest;
  return named->epoch;
}

Item itemFromText(std::string content, const std::string& path, const TextImport& options,
                  const FileTimes& times, std::vector<std::string>& faults) {
  if (!options.kind) throw Error(path + ": say which kind of item it is with --kind");
  Item item;
  item.kind = *options.kind;
  item.app = options.app;
  item.title = options.title;
  std::optional<std::int64_t> written, modified;  // what the file itself says
  if (item.kind == Kind::meeting) {
    item.segments = segmentsOf(content);
    item.speakers = speakersOf(item.segments);
    if (!item.segments.empty()) item.duration = std::llround(item.segments.back().end);
  } else if (item.kind == Kind::note) {
    MarkdownNote note = readMarkdownNote(content);
    item.text = std::move(note.text);
    if (item.title.empty()) item.title = std::move(note.title);
    written = note.date;
    modified = note.modified;
    item.tags = std::move(note.tags);
    item.aliases = std::move(note.aliases);
    item.tasks = std::move(note.tasks);
    item.properties = std::move(note.properties);
    faults.insert(faults.end(), std::make_move_iterator(note.faults.begin()),
                  std::make_move_iterator(note.faults.end()));
  } else {
    item.text = std::move(content);
  }
  item.date = options.date ? *options.date
              : written    ? *written
                           : fileItemDate(path, times, modified);
  item.modified = modified.value_or(times.modified);
  finishFileItem(item, path, options);
  return item;
}

Item itemFromCaptions(std::string_view content, CaptionForm form, const std::string& path,
                      const TextImport& options, const FileTimes& times) {
  CaptionsName name = captionsName(path);
  Item item;
  item.date = options.date ? *options.date : fileItemDate(path, times);
  item.modified = times.modified;
  item.app = options.app;
  item.title = options.title;
  // A kind of note is what a folder of notes gives every file: captions are
  // never notes when they tell what they are.
  const bool byContent = !options.kind || options.kind == Kind::note;
  std::optional<Kind> kind = byContent && name.video ? Kind::transcript : options.kind;
  // The first reading gives the text, unless the kind is a meeting already,
  // and what tells a meeting: how much of the text a named speaker says.
  double end = 0;
  std::size_t captions = 0, bytes = 0, named = 0;
  CaptionText text;
  readCaptions(content, form, path, [&](Caption& caption) {
    ++captions;
    end = std::max(end, caption.end);
    bytes += caption.text.size();
    if (!caption.speaker.empty()) named += caption.text.size();
    if (kind != Kind::meeting) text.add(caption);
  });
  if (byContent && !name.video && named * 2 >= bytes) kind = Kind::meeting;
  item.kind = kind.value_or(Kind::transcript);
  if (item.kind != Kind::meeting) {
    item.text = text.take() + "\n";
  } else {
    // Read again into segments made once each, in a list of their number:
    // growing it would hold its old copy and its new one at once.
    text = {};
    item.segments.reserve(captions);
    readCaptions(content, form, path, [&](Caption& caption) {
      item.segments.push_back(
          {caption.speaker.empty() ? std::string(kUnknownSpeaker) : std::move(caption.speaker),
           caption.start, caption.end, std::move(caption.text)});
    });
    item.speakers = speakersOf(item.segments);
  }
  item.duration = std::llround(end);
  // A dictation's title is its first words.
  if (item.title.empty() && item.kind != Kind::dictation) item.title = std::move(name.title);
  finishFileItem(item, path, options);
  if (item.kind == Kind::transcript && options.source.empty() && name.video)
    item.source = youTubeWatchLink(*name.video);
  return item;
}

}  // namespace mivo::app
