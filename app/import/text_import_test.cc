#include "app/import/text_import.h"

#include <gtest/gtest.h>

#include "app/error.h"
#include "testing/caption_files.h"

namespace mivo::app {
namespace {

TEST(TextImport, TextFiles) {
  TextImport options;
  options.kind = Kind::meeting;
  const Item meeting =
      itemFromText("[00:05] Anna: Hello there.\nand welcome\n\n[1:00:00] Tom: Bye.\n",
                   "/x/standup.txt", options, 1000);
  EXPECT_EQ(meeting.title, "standup");
  EXPECT_EQ(meeting.date, 1000);
  ASSERT_EQ(meeting.segments.size(), 2u);
  EXPECT_EQ(meeting.segments[0].text, "Hello there. and welcome");
  EXPECT_EQ(meeting.segments[1].start, 3600);
  EXPECT_EQ(meeting.speakers, (std::vector<std::string>{"Anna", "Tom"}));

  options.kind = Kind::note;
  options.date = 5;
  const Item note = itemFromText("Intro\n# Plans\nText", "/x/a.md", options, 1000);
  EXPECT_EQ(note.title, "Plans");
  EXPECT_EQ(note.date, 5);
  EXPECT_EQ(itemFromText("Intro\r\n# Plans\r\nText\r\n", "/x/a.md", options, 0).title, "Plans");

  options.kind = Kind::dictation;
  EXPECT_EQ(
      itemFromText("one two three four five six seven eight nine", "/x/d.txt", options, 0).title,
      "one two three four five six seven eight…");

  options.kind.reset();
  EXPECT_THROW(itemFromText("x", "/x/d.txt", options, 0), Error);
}

TEST(TextImport, CaptionFiles) {
  const std::vector<Caption> captions = readWebVTT(testkit::kAutoCaptions, "talk.en.vtt");
  const Item transcript = itemFromCaptions(captions, "/x/talk.en.vtt", {}, 1000);
  EXPECT_EQ(transcript.kind, Kind::transcript);
  EXPECT_EQ(transcript.title, "talk");
  EXPECT_EQ(transcript.source, "/x/talk.en.vtt");
  EXPECT_EQ(transcript.duration, 9);
  // Each phrase once, though the file holds each three times.
  EXPECT_EQ(transcript.text, std::string(testkit::kAutoCaptionsText) + "\n");

  TextImport options;
  options.kind = Kind::meeting;
  const Item meeting = itemFromCaptions(captions, "/x/talk.pt-BR.vtt", options, 1000);
  EXPECT_EQ(meeting.title, "talk");
  ASSERT_EQ(meeting.segments.size(), 3u);
  EXPECT_EQ(meeting.segments[1],
            (Segment{"Unknown speaker", 2.28, 4.64, "today we are building a shed"}));
  options.kind = Kind::dictation;
  EXPECT_EQ(itemFromCaptions(captions, "/x/talk.en.vtt", options, 0).title,
            "welcome back to the workshop today we are…");
}

}  // namespace
}  // namespace mivo::app
