// Items made from the content of a text, Markdown or captions file and what
// the command line says about it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/captions.h"
#include "app/store/item.h"

namespace mivo::app {

// What the command line says about a text file; unset fields come from the
// file: a note's title and date from its front matter or its first level 1
// heading (readMarkdownNote()), the date from the file's name or times
// (fileItemDate()), the title from the file's name, a transcript's source
// from the file's path.
struct TextImport {
  std::optional<Kind> kind;
  std::optional<std::int64_t> date;
  std::string title;
  std::string app;
  std::string source;
};

// What the file system says of a file's times, in UTC epoch seconds.
struct FileTimes {
  std::int64_t modified = 0;
  std::optional<std::int64_t> born;  // where the file system keeps a birth time
};

// When the item of the file at `path` was made, where nothing in the file
// says: the day its name holds (fileNameDate()), else the earliest time
// known of the file, its birth time, its modification time or
// `alsoModified` (a note's own "updated"). A copy, a clone or a restore is
// born when it is made, but a copy that keeps its times is older than that.
// A name that gives only the day takes the earliest time when it falls on
// that day, so a daily note keeps the hour it was begun.
std::int64_t fileItemDate(std::string_view path, const FileTimes& times,
                          std::optional<std::int64_t> alsoModified = std::nullopt);

// One item from a text or Markdown file's content. A note is read as
// readMarkdownNote() reads it: its text without front matter, its tags,
// aliases and tasks. Meetings read one
// segment per line, "Speaker: words" with an optional "[MM:SS]" or
// "[H:MM:SS]" first; a line without a speaker continues the one before.
// A note's date is its front matter's, else fileItemDate(); its modified
// date its front matter's, else the file's. What could not be read in the
// front matter is added to `faults`. Throws Error, naming the file, when
// options.kind is not set.
Item itemFromText(std::string content, const std::string& path, const TextImport& options,
                  const FileTimes& times, std::vector<std::string>& faults);

// One item from a captions file's content, read as `form` (readCaptions()):
// a meeting gets one segment per caption, its speakers and times; any other
// kind gets the text, one paragraph per speaker turn ("Anna: words"). The
// kind is options.kind, but where none is given or it is note (a folder of
// notes), captions tell it themselves: a file whose name gives a video id
// (captionsName()) is that video's transcript, captions that name their
// speakers (a speaker named for at least half of their text) are a meeting,
// and others are a transcript, or a note where note is given. The duration
// is the last cue's end. Unless options.title is set, the title is the
// file's name without a language tag and a video id. A video's transcript
// has the video's link for its source (unless options.source is set), by
// which get_transcript finds it. The captions are never held all at once,
// only as the item holds them; the file is read twice when its speakers make
// it a meeting. Throws Error, naming the file, when the content is not
// captions.
Item itemFromCaptions(std::string_view content, CaptionForm form, const std::string& path,
                      const TextImport& options, const FileTimes& times);

}  // namespace mivo::app
