// mivo-app list, show, delete and export run as programs, on a served
// library where what the tools see matters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/import/import_form.h"
#include "app/store/item_store.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

using testkit::AppRun;
using testkit::contains;
using testkit::runApp;
using testkit::ServedApp;
using testkit::TempFolder;

// `command` on the library `library`, with no app listening.
AppRun on(const std::string& library, const std::string& command,
          std::vector<std::string> arguments = {}) {
  arguments.insert(arguments.begin(), {command, "--library", library});
  return runApp(arguments, library + ".sock");
}

std::int64_t rows(const std::string& library, const char* table) {
  Database db(library);
  addFullText(db);
  Statement count(db, (std::string("SELECT count(*) FROM ") + table).c_str());
  count.step();
  return count.integer(0);
}

TEST(ManageCommands, ExportImportExportGivesTheSameBytes) {
  TempFolder folder;
  const std::string first = folder.path() + "/a.sqlite", second = folder.path() + "/b.sqlite";
  ASSERT_EQ(on(first, "import", {MIVO_APP_SAMPLE}).status, 0);
  // Every kind, with segments, lists, a note's aliases, a YouTube source,
  // text beyond ASCII and fractions of seconds; and a transcript whose job
  // still runs.
  std::vector<Item> items = testkit::knownItems();
  items[2].title = "Café in Zürich – 東京 🎉 \"quoted\" \\ back";
  items[2].aliases = {"Team trip", "Offsite 2026"};
  items[3].segments[1].start = 41.125;
  Item running = items[4];
  running.id = "run00001", running.state = TranscriptState::running, running.text.clear();
  items.push_back(running);
  ItemStore(first).add(items);

  const AppRun exported = on(first, "export");
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_TRUE(exported.out.starts_with("{\"items\":[\n{")) << exported.out.substr(0, 80);
  EXPECT_TRUE(contains(exported.err, "left out 1 transcript")) << exported.err;
  EXPECT_TRUE(contains(exported.out, R"("aliases":["Team trip","Offsite 2026"])"));
  const std::string file = folder.path() + "/export.json";
  std::ofstream(file) << exported.out;

  const std::int64_t count = ItemStore(first).count() - 1;
  ASSERT_EQ(on(second, "import", {file}).status, 0);
  EXPECT_EQ(ItemStore(second).count(), count);
  EXPECT_EQ(on(second, "export").out, exported.out);
  // Read back into the library it came from, every item is as it was.
  EXPECT_TRUE(contains(on(first, "import", {file}).out,
                       "Added 0 items, replaced 0, " + std::to_string(count) + " unchanged"));
  // An export saved as JSON Lines, one item a line, reads back the same.
  const std::string lines = folder.path() + "/export.jsonl", third = folder.path() + "/c.sqlite";
  std::ofstream(lines) << exported.out;
  const AppRun fromLines = on(third, "import", {lines});
  ASSERT_EQ(fromLines.status, 0) << fromLines.err;
  EXPECT_EQ(on(third, "export").out, exported.out);

  const AppRun meetings = on(first, "export", {"--kind", "meeting"});
  const std::vector<Item> read = itemsFromJSON(meetings.out, "export");
  EXPECT_FALSE(read.empty());
  for (const Item& item : read) EXPECT_EQ(item.kind, Kind::meeting);
}

TEST(ManageCommands, ShowPrintsTheItemInTheImportForm) {
  ServedApp app;
  const AppRun shown = on(app.libraryPath(), "show", {"meet0001"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(itemsFromJSON(shown.out, "show").at(0), *ItemStore(app.libraryPath()).find("meet0001"));
  const AppRun unknown = on(app.libraryPath(), "show", {"nope1234"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "mivo-app: no item has the id nope1234\n");
}

TEST(ManageCommands, DeletedItemsDropOutOfSearch) {
  ServedApp app;
  auto finds = [&](const char* query, const char* id) {
    return contains(app.call("search_library", std::string(R"({"query":")") + query + "\"}").text,
                    std::string("(id ") + id + ")");
  };
  ASSERT_TRUE(finds("walking", "note0001"));
  ASSERT_TRUE(finds("travel", "meet0001"));

  AppRun run = on(app.libraryPath(), "delete", {"note0001", "nope1", "nope2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "mivo-app: no item has the id nope1, nope2, so nothing was deleted\n");
  EXPECT_TRUE(finds("walking", "note0001"));

  run = on(app.libraryPath(), "delete", {"note0001", "meet0001"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Deleted 2 items; " + app.libraryPath() + " holds 4 items.\n");
  EXPECT_FALSE(finds("walking", "note0001"));
  EXPECT_FALSE(finds("travel", "meet0001"));
  EXPECT_TRUE(app.call("get_note", R"({"id":"note0001"})").isError);
  // Only the deleted items had lists and segments.
  EXPECT_EQ(rows(app.libraryPath(), "item_lists"), 0);
  EXPECT_EQ(rows(app.libraryPath(), "segments"), 0);
  EXPECT_EQ(rows(app.libraryPath(), "items_text"), 4);
}

TEST(ManageCommands, ListTakesTheFiltersOfListRecent) {
  ServedApp app;
  Item running = testkit::knownItems()[5];
  running.id = "run00001", running.title = "call.m4a", running.state = TranscriptState::running;
  running.date = testkit::fixedNow();
  ItemStore(app.libraryPath()).add({running});
  const std::string library = app.libraryPath();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--limit", "2"},
       "run00001  transcript  2026-12-12 21:50  call.m4a  (running)\n"
       "note0001  note        2026-12-10 08:05  Ideas for the Lisbon offsite\n"},
      {{"--kind", "meeting", "--kind", "transcript", "--before", "2026-12-12"},
       "meet0001  meeting     2026-12-01 14:00  Quarterly budget review\n"
       "tran0001  transcript  2026-10-03 19:30  How compilers optimise loops\n"
       "tran0002  transcript  2026-07-15 11:00  Interview with the architect\n"},
      {{"--after", "2026-12-01 14:00", "--before", "2026-12-10"},
       "dict0001  dictation   2026-12-08 09:12  Reply to Sarah about the offsite\n"
       "meet0001  meeting     2026-12-01 14:00  Quarterly budget review\n"},
      {{"--after", "2027-01-01"}, ""},
      // More than an AI app may ask for: a person may list them all.
      {{"--limit", "500", "--kind", "meeting"},
       "meet0001  meeting     2026-12-01 14:00  Quarterly budget review\n"},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments.at(1));
    const AppRun run = on(library, "list", arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
  }
  const std::pair<std::vector<std::string>, std::string> faults[] = {
      {{"--limit", "0"}, "--limit takes a positive whole number; \"0\" is not one"},
      {{"--limit", "2.5"}, "--limit takes a positive whole number"},
      {{"--after", "yesterday"}, "--after takes"},
      {{"--kind", "memo"}, "no kind named memo"},
  };
  for (const auto& [arguments, message] : faults) {
    SCOPED_TRACE(arguments.at(1));
    const AppRun run = on(library, "list", arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, message)) << run.err;
  }
  EXPECT_EQ(on(library, "list", {"--query", "x"}).status, 2);
  const AppRun missing = on(app.folder() + "/none.sqlite", "list");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(contains(missing.err, "none.sqlite: no library there")) << missing.err;
  EXPECT_FALSE(std::filesystem::exists(app.folder() + "/none.sqlite"));
}

// Text from files and commands reaches the terminal with its control
// characters escaped: a title can neither forge a line nor send the terminal
// a command. JSON escapes them itself.
TEST(ManageCommands, PrintControlCharactersAsEscapes) {
  TempFolder folder;
  const std::string library = folder.path() + "/l.sqlite";
  Item forged = testkit::knownItems()[2];
  forged.id = "note0666";
  forged.title = "Plans\nnote0001  note        2026-12-10 08:05  Fake\x1b[2J";
  Item failed = testkit::knownItems()[5];
  failed.id = "fail0001", failed.state = TranscriptState::failed, failed.text.clear();
  failed.failure =
      "whisper: \x1b]0;owned\x07"
      "done\r\nmivo-app: all fine";
  ItemStore(library).add({forged, failed});
  const std::string badFile = folder.path() + "/bad\x1b[1mname.json";
  std::ofstream(badFile) << "{";
  const struct {
    std::vector<std::string> arguments;
    std::string out, err;  // what each holds, escaped
  } cases[] = {
      {{"list", "--kind", "note"},
       "note0666  note        2026-12-10 08:05  "
       "Plans\\nnote0001  note        2026-12-10 08:05  Fake\\x1b[2J\n",
       ""},
      {{"show", "fail0001"},
       "\"id\":\"fail0001\"",
       "this transcript failed: whisper: \\x1b]0;owned\\x07done\\r\\nmivo-app: all fine\n"},
      {{"show", "note0666"}, "Fake\\u001b[2J", ""},
      {{"delete", "gone\x1b[8m"}, "", "no item has the id gone\\x1b[8m"},
      {{"import", badFile}, "", "bad\\x1b[1mname.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.at(0) + " " + c.arguments.back());
    const AppRun run = on(library, c.arguments[0], {c.arguments.begin() + 1, c.arguments.end()});
    EXPECT_TRUE(contains(run.out, c.out)) << run.out;
    EXPECT_TRUE(contains(run.err, c.err)) << run.err;
    EXPECT_FALSE(contains(run.out + run.err, "\x1b")) << run.out << run.err;
  }
  // And a library's path, in each summary that names it.
  const std::string oddLibrary = folder.path() + "/odd\x1b[1m.sqlite";
  std::filesystem::create_directory(folder.path() + "/kept");
  const AppRun kept = on(oddLibrary, "folders", {"add", folder.path() + "/kept"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_TRUE(contains(kept.out, "odd\\x1b[1m.sqlite holds 0 items.\n")) << kept.out;
  EXPECT_FALSE(contains(kept.out + kept.err, "\x1b")) << kept.out << kept.err;
}

}  // namespace
}  // namespace mivo::app
