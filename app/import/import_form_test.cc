#include "app/import/import_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/store/item_store.h"
#include "app/store/local_time.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

TEST(ImportForm, MeetingWithSegmentsSurvivesTheLibrary) {
  const auto items =
      itemsFromJSON(R"({"items":[{"kind":"meeting","title":"Sync","date":"2026-12-08 10:00",
    "duration":"35:00","app":"Zoom","summary":"On track.","highlights":["Bug fixed"],"tasks":["Ship it"],
    "segments":[{"speaker":"Anna","start":"00:03","text":"Hello."},
                {"speaker":"Tom","start":11,"end":"1:00:02.5","text":"Fixed."}]}]})",
                    "t.json");
  testkit::TempFolder folder;
  ItemStore library(folder.path() + "/l.sqlite");
  const std::string id = library.add(items).at(0);
  const Item read = *library.find(id);
  EXPECT_EQ(read.kind, Kind::meeting);
  EXPECT_EQ(read.date, *parseLocalTime("2026-12-08 10:00"));
  EXPECT_EQ(read.duration, 2100);
  EXPECT_EQ(read.speakers, (std::vector<std::string>{"Anna", "Tom"}));
  ASSERT_EQ(read.segments.size(), 2u);
  EXPECT_EQ(read.segments[0].start, 3);
  EXPECT_EQ(read.segments[0].end, 3);
  EXPECT_EQ(read.segments[1].end, 3602.5);
  EXPECT_EQ(read.segments[1].text, "Fixed.");
  EXPECT_EQ(read.highlights, (std::vector<std::string>{"Bug fixed"}));
  EXPECT_EQ(read.tasks, (std::vector<std::string>{"Ship it"}));
}

// What a note read from a file says of itself leaves in the form and comes
// back: its properties and modified date.
TEST(ImportForm, ANotesPropertiesAndModifiedDateGoAndComeBack) {
  Item note;
  note.kind = Kind::note, note.id = "n1", note.title = "Launch", note.text = "Ship it.";
  note.date = *parseLocalTime("2026-11-20 10:00");
  note.modified = *parseLocalTime("2026-12-01 08:30");
  note.properties = {"status: in review", "attendees: Priya Nair, Tom Lee"};
  const std::string json = importForm(note).line();
  EXPECT_THAT(json, testing::HasSubstr(R"("modified":"2026-12-01T08:30:00+01:00")"));
  EXPECT_EQ(itemsFromJSON(json, "n.json"), std::vector<Item>{note});
}

TEST(ImportForm, FaultsNameTheItemAndMember) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"date":"2026-01-01","text":"x"}])", "item 1: \"kind\" is missing"},
      {R"([{"kind":"memo","date":"2026-01-01","text":"x"}])", "item 1: \"kind\" must be"},
      {R"({"kind":"dictation","date":"01/02/2026","text":"x"})", "item 1: \"date\" must be"},
      {R"([{"kind":"dictation","date":"2026-01-01","text":"x"},{"kind":"note","date":"2026-01-01","text":"x"}])",
       "item 2: \"title\" is missing"},
      {R"([{"kind":"note","title":"t","date":"2026-01-01","text":"x","tag":["a"]}])",
       "\"tag\" is not a member"},
      {R"([{"kind":"note","title":"t","date":"2026-01-01","text":"x","tags":["a",1]}])",
       "\"tags\" must be an array of strings"},
      {R"([{"kind":"transcript","title":"t","date":"2026-01-01","text":"x"}])",
       "\"source\" is missing"},
      {R"([{"kind":"meeting","title":"t","date":"2026-01-01","segments":[{"speaker":"A","text":"x"}]}])",
       "item 1, segment 1: \"start\" is missing"},
      {R"([{"kind":"meeting","title":"t","date":"2026-01-01","duration":"ten"}])",
       "\"duration\" must be seconds"},
      {R"([{"kind":"meeting","title":"t","date":"2026-01-01","duration":1e300}])",
       "\"duration\" must be seconds"},
      {R"([{"kind":"meeting","title":"t","date":"2026-01-01","segments":[{"speaker":"A","start":"99999999999:00","text":"x"}]}])",
       "segment 1: \"start\" must be seconds"},
      {R"([1])", "item 1: must be an object"},
      {R"({"items":)", "f.json: not a JSON text: line 1, column 10: unexpected end of text"},
      {R"([{"kind":"note","title":"t","date":"2026-01-01","text":"x","title":"u"}])",
       "f.json: \"title\" is given twice in one object"},
      {"{\n  \"items\": [\n    {\"kind\": 'note'}]}",
       "f.json: not a JSON text: line 3, column 14: unexpected \"'\", expected a value"},
  };
  for (const auto& [json, expected] : cases) {
    SCOPED_TRACE(json);
    EXPECT_THAT([json = json] { itemsFromJSON(json, "f.json"); },
                testing::ThrowsMessage<Error>(testing::HasSubstr(expected)));
  }
}

// One item a line, as JSON Lines tools write them, or the export's own
// document saved under a .jsonl name; faults are named by line.
TEST(ImportForm, JSONLinesAreOneItemALine) {
  const std::string note = R"({"kind":"note","title":"t","date":"2026-01-01","text":"x"})";
  const std::string dictation = R"({"kind":"dictation","date":"2026-01-02","text":"y"})";
  const struct {
    std::string text;
    std::size_t items;
  } read[] = {
      {note + "\n" + dictation + "\n", 2},
      {note + "\r\n\n  \n" + dictation, 2},
      {"{\"items\":[\n" + note + ",\n" + dictation + "\n]}\n", 2},
      {"[" + note + "]", 1},
  };
  for (const auto& c : read) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(itemsFromJSONLines(c.text, "f.jsonl").size(), c.items);
  }
  const std::pair<std::string, const char*> faults[] = {
      {note + "\n\n{\"kind\":", "f.jsonl: line 3: not a JSON text: column 9: unexpected end"},
      {note + "\n" + R"({"kind":"note","date":"2026-01-01","text":"x"})",
       "f.jsonl: line 2: \"title\" is missing"},
      {note + "\n[1]", "f.jsonl: line 2: must be an object"},
      {note + "\n" + R"({"kind":"note","kind":"memo"})",
       "f.jsonl: line 2: \"kind\" is given twice in one object"},
      {"{\"items\":[\n" + note + ",\n{]}\n", "f.jsonl: not a JSON text: line 3, column 2"},
  };
  for (const auto& [text, expected] : faults) {
    SCOPED_TRACE(text);
    EXPECT_THAT([&text = text] { itemsFromJSONLines(text, "f.jsonl"); },
                testing::ThrowsMessage<Error>(testing::HasSubstr(expected)));
  }
}

}  // namespace
}  // namespace mivo::app
