#include "app/import/text_import.h"

#include <gtest/gtest.h>

#include "app/error.h"
#include "app/store/local_time.h"
#include "testing/caption_files.h"

namespace mivo::app {
namespace {

// fromText() of a file modified at `modified` and born at `born`.
Item fromText(std::string content, const std::string& path, const TextImport& options,
              std::int64_t modified = 1000, std::optional<std::int64_t> born = std::nullopt) {
  std::vector<std::string> faults;
  return itemFromText(std::move(content), path, options, {modified, born}, faults);
}

TEST(TextImport, TextFiles) {
  TextImport options;
  options.kind = Kind::meeting;
  const Item meeting = fromText("[00:05] Anna: Hello there.\nand welcome\n\n[1:00:00] Tom: Bye.\n",
                                "/x/standup.txt", options);
  EXPECT_EQ(meeting.title, "standup");
  EXPECT_EQ(meeting.date, 1000);
  ASSERT_EQ(meeting.segments.size(), 2u);
  EXPECT_EQ(meeting.segments[0].text, "Hello there. and welcome");
  EXPECT_EQ(meeting.segments[1].start, 3600);
  // A line that gives its time ends where the next such line starts.
  EXPECT_EQ(meeting.segments[0].end, 3600);
  EXPECT_TRUE(isTimed(
      fromText("[00:00] Anna: Hi.\n[00:04] Tom: Hello.\n", "/x/m.txt", options).segments.front()));
  const Item untimed = fromText("Anna: Hi.\nTom: Hello.\n", "/x/m.txt", options);
  EXPECT_FALSE(isTimed(untimed.segments[0]) || isTimed(untimed.segments[1]));
  EXPECT_EQ(meeting.speakers, (std::vector<std::string>{"Anna", "Tom"}));

  options.kind = Kind::note;
  options.date = 5;
  const Item note = fromText("Intro\n# Plans\nText", "/x/a.md", options);
  EXPECT_EQ(note.title, "Plans");
  EXPECT_EQ(note.date, 5);
  EXPECT_EQ(fromText("Intro\r\n# Plans\r\nText\r\n", "/x/a.md", options).title, "Plans");

  options.kind = Kind::dictation;
  EXPECT_EQ(fromText("one two three four five six seven eight nine", "/x/d.txt", options).title,
            "one two three four five six seven eight…");

  options.kind.reset();
  EXPECT_THROW(fromText("x", "/x/d.txt", options), Error);
}

// itemFromCaptions() of a WebVTT file modified at 1000.
Item fromCaptions(const std::string& content, const std::string& path,
                  const TextImport& options = {}) {
  return itemFromCaptions(content, CaptionForm::webVTT, path, options, {1000, std::nullopt});
}

TEST(TextImport, CaptionFiles) {
  const Item transcript = fromCaptions(testkit::kAutoCaptions, "/x/talk.en.vtt");
  EXPECT_EQ(transcript.kind, Kind::transcript);
  EXPECT_EQ(transcript.title, "talk");
  EXPECT_EQ(transcript.source, "/x/talk.en.vtt");
  EXPECT_EQ(transcript.duration, 9);
  EXPECT_EQ(transcript.date, 1000);
  // Each phrase once, though the file holds each three times.
  EXPECT_EQ(transcript.text, std::string(testkit::kAutoCaptionsText) + "\n");

  TextImport options;
  options.kind = Kind::meeting;
  const Item meeting = fromCaptions(testkit::kAutoCaptions, "/x/talk.pt-BR.vtt", options);
  EXPECT_EQ(meeting.title, "talk");
  EXPECT_EQ(meeting.duration, 9);
  ASSERT_EQ(meeting.segments.size(), 3u);
  EXPECT_EQ(meeting.segments[1],
            (Segment{"Unknown speaker", 2.28, 4.64, "today we are building a shed"}));
  options.kind = Kind::dictation;
  EXPECT_EQ(fromCaptions(testkit::kAutoCaptions, "/x/talk.en.vtt", options).title,
            "welcome back to the workshop today we are…");
}

// Where no kind is given, or a folder's kind of note, captions tell their
// own: a meeting by its speakers, a video's transcript by its name.
TEST(TextImport, CaptionsTellTheirKind) {
  const std::string voiced =
      "WEBVTT\n\n00:01.000 --> 00:02.500\n<v Anna Berg>Shall we start?\n\n"
      "00:02.500 --> 00:04.000\n<v Tom>Yes.\n\n00:04.000 --> 00:05.000\nmm\n";
  const std::string prefixed =
      "WEBVTT\n\n00:01.000 --> 00:02.000\nAnna: The numbers are in.\n\n"
      "00:02.000 --> 00:03.000\nTom: Good.\n";
  // A colon in a line of automatic captions names no one: a speaker for
  // less than half of the text.
  const std::string fewNamed =
      "WEBVTT\n\n00:01.000 --> 00:02.000\nso the point is: it works\n\n"
      "00:02.000 --> 00:03.000\nand that is what we wanted to show you today\n";
  const std::string link = "https://www.youtube.com/watch?v=Xk3pQ9vT2aB";
  const struct {
    const char* path;
    const std::string& content;
    std::optional<Kind> kind;
    Kind expected;
    const char* title;
    std::string source;  // a transcript's
  } cases[] = {
      {"/x/call.vtt", voiced, {}, Kind::meeting, "call", ""},
      {"/x/call.vtt", voiced, Kind::note, Kind::meeting, "call", ""},
      {"/x/call.vtt", prefixed, {}, Kind::meeting, "call", ""},
      {"/x/call.vtt", voiced, Kind::transcript, Kind::transcript, "call", "/x/call.vtt"},
      {"/x/call.vtt", voiced, Kind::dictation, Kind::dictation,
       "Anna Berg: Shall we start? Tom: Yes. mm", ""},
      {"/x/talk.vtt", fewNamed, {}, Kind::transcript, "talk", "/x/talk.vtt"},
      {"/x/talk.vtt", testkit::kAutoCaptions, Kind::note, Kind::note, "talk", ""},
      {"/x/Talk [Xk3pQ9vT2aB].en.vtt", testkit::kAutoCaptions, {}, Kind::transcript, "Talk", link},
      {"/x/Talk [Xk3pQ9vT2aB].vtt", voiced, Kind::note, Kind::transcript, "Talk", link},
      {"/x/Talk [Xk3pQ9vT2aB].vtt", voiced, Kind::meeting, Kind::meeting, "Talk", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.kind ? " as " + std::string(kindName(*c.kind)) : ""));
    TextImport options;
    options.kind = c.kind;
    const Item item = fromCaptions(c.content, c.path, options);
    EXPECT_EQ(item.kind, c.expected);
    EXPECT_EQ(item.title, c.title);
    EXPECT_EQ(item.source, c.source);
  }

  const Item meeting = fromCaptions(voiced, "/x/call.vtt");
  EXPECT_EQ(meeting.speakers, (std::vector<std::string>{"Anna Berg", "Tom", "Unknown speaker"}));
  EXPECT_EQ(meeting.segments, (std::vector<Segment>{{"Anna Berg", 1, 2.5, "Shall we start?"},
                                                    {"Tom", 2.5, 4, "Yes."},
                                                    {"Unknown speaker", 4, 5, "mm"}}));
  EXPECT_EQ(meeting.duration, 5);
  EXPECT_TRUE(meeting.text.empty());
  // A source given stands; so does a title.
  TextImport given;
  given.source = "/recordings/talk.m4a";
  given.title = "Shed talk";
  const Item sourced = fromCaptions(testkit::kAutoCaptions, "/x/Talk [Xk3pQ9vT2aB].vtt", given);
  EXPECT_EQ(sourced.source, "/recordings/talk.m4a");
  EXPECT_EQ(sourced.title, "Shed talk");
}

// A note's date is when it was written: its front matter's, else its name's,
// else the earliest time the file system knows of the file. Its modified
// date is its front matter's, else the file's.
TEST(TextImport, NoteDates) {
  const std::int64_t day = *parseTimestamp("2026-11-30");
  const std::int64_t copied = *parseTimestamp("2026-12-13 15:00");
  const std::int64_t edited = *parseTimestamp("2026-12-01 08:00");
  const struct {
    const char* what;
    const char* path;
    const char* content;
    std::int64_t modified;
    std::optional<std::int64_t> born;
    std::int64_t date, modifiedDate;
  } cases[] = {
      {"the front matter's, whatever the name and times", "/v/2026-11-30.md",
       "---\ncreated: 2026-11-02 10:00\n---\nx", copied, copied,
       *parseTimestamp("2026-11-02 10:00"), copied},
      {"a daily note's name after a copy", "/v/2026-11-30.md", "x", copied, copied, day, copied},
      {"the name's day, begun at its birth time that day", "/v/2026-11-30.md", "x", edited,
       day + 7 * 3600, day + 7 * 3600, edited},
      {"the name's time", "/v/202611300912 Idea.md", "x", copied, copied, day + 9 * 3600 + 720,
       copied},
      {"the birth time when older than the modification time", "/v/Ideas.md", "x", edited, day, day,
       edited},
      {"the modification time when the copy is younger", "/v/Ideas.md", "x", edited, copied, edited,
       edited},
      {"the modification time when no birth time is kept", "/v/Ideas.md", "x", edited, std::nullopt,
       edited, edited},
      {"a copy's front matter updated is older than its times", "/v/Ideas.md",
       "---\nupdated: 2026-11-30\n---\nx", copied, copied, day, day},
  };
  TextImport options;
  options.kind = Kind::note;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Item note = fromText(c.content, c.path, options, c.modified, c.born);
    EXPECT_EQ(formatTimestamp(note.date), formatTimestamp(c.date));
    EXPECT_EQ(note.modified, c.modifiedDate);
  }
  // Other files' items by the same rule, save the front matter.
  options.kind = Kind::meeting;
  EXPECT_EQ(fromText("Anna: Hi.", "/v/2026-11-30 Standup.txt", options, copied, copied).date, day);
}

}  // namespace
}  // namespace mivo::app
