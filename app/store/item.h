// An item of the person's library: a dictation, a voice note, a meeting or a
// transcript, held as one plain record whatever its kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/agent_tools.h"

namespace mivo::app {

// The kinds, in the order AI apps see them listed: the order of
// AgentTools::kKinds, whose names they take.
enum class Kind { dictation, note, meeting, transcript };

// What sets one kind apart from the others, as data: a new kind is one more
// row (and its case in Kind).
struct KindRow {
  Kind kind;
  // "dictation", "note", ...: the names in tool arguments, in the store's
  // file and in the import form; the kit's AgentTools::kKinds.
  std::string_view name;
  // "dictation", "voice note", ...: the name for people, which starts a
  // reply's heading and names the kind in messages.
  std::string_view label;
  // "Dictations", "Voice notes", ...: its switch in Settings → Integrations.
  std::string_view settingLabel;
  // The get_ tool that reads an item of this kind.
  std::string_view readerTool;
  // Whether an item's title is its own, shown in a reply's heading and
  // required by the import form; false: its title is its first words
  // (dictations).
  bool ownTitle;
  // Whether the import form requires a "text" (a meeting's words may be all
  // in its segments) and a "source" (a transcript's file or video).
  bool textRequired, sourceRequired;
  // Whether its text is Markdown, read as plain text for passages and
  // previews.
  bool markdown;
  // Its switch in Settings → Integrations until the person sets it.
  bool onByDefault;
};

inline constexpr KindRow kKindRows[] = {
    {.kind = Kind::dictation,
     .name = "dictation",
     .label = "dictation",
     .settingLabel = "Dictations",
     .readerTool = AgentTools::names::getDictation,
     .ownTitle = false,
     .textRequired = true,
     .sourceRequired = false,
     .markdown = false,
     .onByDefault = true},
    {.kind = Kind::note,
     .name = "note",
     .label = "voice note",
     .settingLabel = "Voice notes",
     .readerTool = AgentTools::names::getNote,
     .ownTitle = true,
     .textRequired = true,
     .sourceRequired = false,
     .markdown = true,
     .onByDefault = true},
    {.kind = Kind::meeting,
     .name = "meeting",
     .label = "meeting",
     .settingLabel = "Meetings",
     .readerTool = AgentTools::names::getMeeting,
     .ownTitle = true,
     .textRequired = false,
     .sourceRequired = false,
     .markdown = false,
     .onByDefault = true},
    {.kind = Kind::transcript,
     .name = "transcript",
     .label = "transcript",
     .settingLabel = "Transcripts",
     .readerTool = AgentTools::names::getTranscript,
     .ownTitle = true,
     .textRequired = true,
     .sourceRequired = true,
     .markdown = false,
     .onByDefault = true},
};

// Every row at its kind's place, under the kit's name for it.
constexpr bool kindRowsMatchTheKit() {
  if (std::size(kKindRows) != AgentTools::kKinds.size()) return false;
  for (std::size_t i = 0; i < std::size(kKindRows); ++i)
    if (static_cast<std::size_t>(kKindRows[i].kind) != i ||
        kKindRows[i].name != AgentTools::kKinds[i])
      return false;
  return true;
}
static_assert(kindRowsMatchTheKit(), "kKindRows must list AgentTools::kKinds, in order");

// Every kind, in order.
inline constexpr auto kAllKinds = [] {
  std::array<Kind, std::size(kKindRows)> kinds{};
  for (std::size_t i = 0; i < kinds.size(); ++i) kinds[i] = kKindRows[i].kind;
  return kinds;
}();

constexpr const KindRow& kindRow(Kind kind) { return kKindRows[static_cast<std::size_t>(kind)]; }
constexpr std::string_view kindName(Kind kind) { return kindRow(kind).name; }
constexpr std::string_view kindLabel(Kind kind) { return kindRow(kind).label; }
// The name for people of an item of `kind`, made from a file or not.
constexpr std::string_view itemLabel(Kind kind, bool fromFile) {
  return fromFile ? kindRow(kind).name : kindRow(kind).label;
}
constexpr std::string_view kindSettingLabel(Kind kind) { return kindRow(kind).settingLabel; }
constexpr std::string_view readerTool(Kind kind) { return kindRow(kind).readerTool; }
// Every kind's name, quoted, for messages: "dictation", "note", "meeting" or
// "transcript".
std::string quotedKindNames();
// The kind with this name; nullopt for any other text.
std::optional<Kind> kindNamed(std::string_view name);

// Where a transcript stands: a transcription job's transcript is running
// until it ends done or failed; every other item is done.
enum class TranscriptState { running, done, failed };
// "running", "done", "failed": the names in the store's file and in the
// command line's listing.
std::string_view stateName(TranscriptState state);
// The state with this name; nullopt for any other text.
std::optional<TranscriptState> stateNamed(std::string_view name);

// One stretch of a meeting's transcript. Times are seconds from the start.
struct Segment {
  std::string speaker;
  double start = 0;
  double end = 0;
  std::string text;
  bool operator==(const Segment&) const = default;
};

struct Item {
  Kind kind = Kind::dictation;
  std::string id;                    // short and opaque; made from the content when empty
  std::string title;                 // dictations: their first words
  std::int64_t date = 0;             // when it was said or recorded, UTC epoch seconds
  std::int64_t duration = 0;         // seconds; 0 when unknown
  std::string app;                   // dictations: the app it went to; meetings: the call app
  std::string text;                  // dictation and transcript text, a note's Markdown
  std::string summary;               // notes and meetings: one line
  std::vector<std::string> tags;     // notes
  std::vector<std::string> aliases;  // notes: other names it goes by, found by a search
  // Notes: what the note says of itself beside its title, dates, tags and
  // aliases, one "name: value" each ("status: draft"); found by a search.
  std::vector<std::string> properties;
  std::vector<std::string> highlights;  // notes and meetings
  std::vector<std::string> tasks;       // notes and meetings
  std::vector<std::string> speakers;    // meetings, in order of first speaking
  std::vector<Segment> segments;        // meetings
  std::string source;                   // transcripts: a file path or a YouTube link
  TranscriptState state = TranscriptState::done;
  std::string failure;  // failed transcripts: why, as a sentence
  // A transcribed file's size in bytes and modification time (nanoseconds
  // since the epoch) when its job started; unknown for other items.
  std::optional<std::int64_t> sourceSize, sourceModified;
  // A transcription job's transcript: what identifies the commands that made
  // it (transcriptMaker()), so that other commands make it again; empty for
  // other items.
  std::string madeWith;
  // An item made from a file (text, Markdown, captions): the file's
  // absolute, normalised path, which no other item has, and its size and
  // modification time (nanoseconds since the epoch) as it was read. Empty
  // and unknown for other items; a time left unknown makes the next sync
  // read the file again.
  std::string file;
  std::optional<std::int64_t> fileSize, fileModified;
  // When it was last changed, UTC epoch seconds, where that is known: a
  // note's own "updated", else its file's modification time.
  std::optional<std::int64_t> modified;
  // That file's device and inode, which name it whatever path leads to it.
  std::optional<std::int64_t> sourceDevice, sourceInode;
  bool operator==(const Item&) const = default;
};

// The most bytes of text an item may hold, over all its fields: an import
// refuses an item that holds more, and a folder walk passes over larger
// files. A day of talk comes to a few megabytes; an item far past that is
// not one recording's words, and a reply shows only its first 4 MB.
constexpr std::size_t kMaxItemTextBytes = 64 * 1024 * 1024;
// The bytes of text `item` holds: its title, text, summary, app, source,
// lists and segments.
std::size_t textBytes(const Item& item);
// "holds 70.2 MiB of text, more than the 64 MiB an item may hold", or
// nullopt when it holds no more than kMaxItemTextBytes.
std::optional<std::string> sizeFault(const Item& item);

// The most bytes an id may hold: ids are typed and quoted in commands and
// tool calls, and every made id has 8.
constexpr std::size_t kMaxIdBytes = 64;
// The rule for an item's id, in words, for the messages that refuse one.
constexpr std::string_view kIdRule =
    "an id is 1 to 64 bytes of UTF-8 letters, digits and punctuation, with no spaces and no "
    "control or invisible characters";
// What keeps `id` from being an item's id ("holds a space (U+0020)", "is 70
// bytes long"), or nullopt when it may be one: an id must be typed and shown
// to name its item in the commands and the tools.
std::optional<std::string> idFault(std::string_view id);

// Whether a segment's time is known: a line of a transcript that gave no
// time starts and ends at 0, and shows none.
constexpr bool isTimed(const Segment& segment) { return segment.start != 0 || segment.end != 0; }

// The speakers of `segments`, each once, in order of first speaking.
std::vector<std::string> speakersOf(const std::vector<Segment>& segments);

// The YouTube video a link names: the 11-character video id of a
// youtube.com/watch?v=, /shorts/, /embed/ or /live/ link or of a youtu.be/
// link. The host must be youtube.com, www.youtube.com, m.youtube.com,
// music.youtube.com, youtu.be or (www.)youtube-nocookie.com (any letter
// case, optionally with a port), read from the whole authority, so a link
// with user information ("youtube.com@elsewhere") or a backslash is not
// YouTube's. The scheme is http:// or https://, and may be left out only
// when `schemeOptional` (sources typed by hand into an import). nullopt when
// the text is not such a link.
std::optional<std::string> youTubeVideo(std::string_view link, bool schemeOptional = true);

// The one form of link Mivo hands on for a video id.
std::string youTubeWatchLink(std::string_view video);

// Whether `id` has the form of a YouTube video's id: 11 of the letters,
// digits, "-" and "_".
bool isVideoId(std::string_view id);

// The first `count` words of `text`, on one line, with "…" when there are
// more. Markdown heading marks at the start are left out.
std::string firstWords(std::string_view text, std::size_t count);

// A short stable id made from what identifies an item: its kind, date, title
// and text. `salt` gives another id for the same item after a collision.
std::string makeId(const Item& item, int salt = 0);

}  // namespace mivo::app
