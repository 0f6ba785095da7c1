// mivo-app import run as a program: folders, captions, what the summary
// counts and names, and imports that are refused whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "app/store/item_store.h"
#include "app/store/local_time.h"
#include "library/agent_wire.h"
#include "library/file_descriptor.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

using testkit::AppRun;
using testkit::contains;
using testkit::runApp;
using testkit::TempFolder;

void write(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// An import into the library `library`, with no app listening.
AppRun import(const std::string& library, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"import", "--library", library});
  return runApp(arguments, library + ".sock");
}

std::string summary(int added, int replaced, int unchanged, int skipped, const std::string& library,
                    int holds) {
  return "Added " + std::to_string(added) + (added == 1 ? " item" : " items") + ", replaced " +
         std::to_string(replaced) + ", " + std::to_string(unchanged) + " unchanged, " +
         std::to_string(skipped) + " skipped; " + library + " holds " + std::to_string(holds) +
         (holds == 1 ? " item" : " items") + ".\n";
}

TEST(ImportCommand, FolderIsWalkedPassingOverHiddenEmptyAndOtherFiles) {
  TempFolder folder;
  const std::string notes = folder.path() + "/notes", library = folder.path() + "/l.sqlite";
  write(notes + "/a.md", "Intro\n# Plans\nText\n");
  write(notes + "/sub/b.md", "Second note.\n");
  write(notes + "/sub/.c.md", "hidden file\n");
  write(notes + "/.git/d.md", "hidden folder\n");
  write(notes + "/empty.md", " \n\t\n");
  write(notes + "/board.excalidraw.md", "# Text Elements\nBudget ^a1\n");
  for (int i = 10; i < 22; ++i) write(notes + "/photo" + std::to_string(i) + ".png", "\x89PNG");
  // The first ten skipped files are named, in name order, then counted.
  std::string skipped = "Skipped " + notes + "/board.excalidraw.md: is a drawing, not a note.\n" +
                        "Skipped " + notes +
                        "/empty.md: is empty, so it holds nothing to import.\n";
  for (int i = 10; i < 18; ++i)
    skipped += "Skipped " + notes + "/photo" + std::to_string(i) +
               ".png: is not a text, Markdown, captions or JSON file by its name.\n";
  skipped += "Skipped 4 more files.\n";

  AppRun run = import(library, {"--kind", "note", notes});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, summary(2, 0, 0, 14, library, 2) + skipped);
  std::vector<std::string> titles;
  for (const Item& item : ItemStore(library).all({Kind::note})) titles.push_back(item.title);
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Plans", "b"}));

  run = import(library, {"--kind", "note", notes});
  EXPECT_EQ(run.out, summary(0, 0, 2, 14, library, 2) + skipped);
}

// An item made from a file is that file's: the file imported again, changed,
// replaces it and keeps its id, in a folder or named on its own.
TEST(ImportCommand, AFileImportedAgainReplacesItsItem) {
  TempFolder folder;
  const std::string notes = folder.path() + "/notes", library = folder.path() + "/l.sqlite";
  for (int i = 0; i < 8; ++i)
    write(notes + "/n" + std::to_string(i) + ".md", "Note " + std::to_string(i) + ".\n");
  ASSERT_EQ(import(library, {notes}).out, summary(8, 0, 0, 0, library, 8));
  std::string id;
  for (const Item& item : ItemStore(library).all({Kind::note}))
    if (item.file == notes + "/n0.md") id = item.id;
  write(notes + "/n0.md", "Note zero, edited.\n");
  EXPECT_EQ(import(library, {notes}).out, summary(0, 1, 7, 0, library, 8));
  write(notes + "/n0.md", "Note zero, edited again.\n");
  EXPECT_EQ(import(library, {notes + "/./n0.md"}).out, summary(0, 1, 0, 0, library, 8));
  const std::optional<Item> note = ItemStore(library).find(id);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->text, "Note zero, edited again.\n");
  EXPECT_EQ(note->file, notes + "/n0.md");
}

// A walk reads regular files only, each opened without following a link and
// never blocking: what it cannot read as an item is skipped and named.
TEST(ImportCommand, AWalkReadsOnlyRegularFilesAndNamesTheRest) {
  TempFolder folder;
  const std::string in = folder.path() + "/in", library = folder.path() + "/l.sqlite";
  write(in + "/a.md", "# A note\n");
  ASSERT_EQ(::mkfifo((in + "/fifo.md").c_str(), 0600), 0);
  const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto address = AgentWire::address(in + "/socket.md");
  ASSERT_TRUE(address);
  ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
  std::filesystem::create_symlink("/nonexistent/x.md", in + "/dangling.md");
  std::filesystem::create_symlink(in + "/loop.md", in + "/loop.md");
  std::filesystem::create_symlink("/dev/zero", in + "/zero.md");
  std::filesystem::create_directory_symlink(folder.path(), in + "/up");
  write(in + "/plain.txt", "Which kind am I?\n");
  write(in + "/big.md", "");
  std::filesystem::resize_file(in + "/big.md", kMaxItemTextBytes + 1);
  const bool root = ::geteuid() == 0;
  write(in + "/locked/b.md", "# Hidden from the walk\n");
  ::chmod((in + "/locked").c_str(), 0);

  const AppRun run = import(library, {in});
  ::chmod((in + "/locked").c_str(), 0700);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, testing::StartsWith(
                           summary(root ? 2 : 1, 0, 0, root ? 8 : 9, library, root ? 2 : 1)));
  const std::pair<const char*, const char*> skipped[] = {
      {"big.md", "is larger than 64 MiB, the most text an item may hold"},
      {"dangling.md", "is a symbolic link to nothing"},
      {"fifo.md", "is a FIFO, not a regular file"},
      {"loop.md", "is a symbolic link in a loop"},
      {"plain.txt", "say which kind of item it is with --kind"},
      {"socket.md", "is a socket, not a regular file"},
      {"up", "is a symbolic link to a folder, which a walk does not follow"},
      {"zero.md", "is a symbolic link, which a folder walk does not follow"},
      {"locked", "cannot be read: Permission denied"},
  };
  for (const auto& [name, reason] : skipped) {
    if (root && std::string(name) == "locked") continue;  // root reads every folder
    EXPECT_THAT(run.out, testing::HasSubstr("Skipped " + in + "/" + name + ": " + reason + ".\n"));
  }
}

// Named on the command line, a file the walk would skip is refused, and the
// import adds nothing.
TEST(ImportCommand, AFileNamedThatHoldsNoItemIsRefused) {
  TempFolder folder;
  const std::string library = folder.path() + "/l.sqlite";
  const std::string fifo = folder.path() + "/fifo.md", zero = folder.path() + "/zero.md";
  const std::string big = folder.path() + "/big.md", plain = folder.path() + "/plain.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", zero);
  write(big, "");
  std::filesystem::resize_file(big, kMaxItemTextBytes + 1);
  write(plain, "Which kind am I?\n");
  const std::pair<std::string, std::string> cases[] = {
      {fifo, fifo + ": is a FIFO, not a regular file"},
      {zero, zero + ": is a device, not a regular file"},
      {big, big + ": is larger than 64 MiB"},
      {plain, plain + ": say which kind of item it is with --kind"},
  };
  for (const auto& [file, message] : cases) {
    SCOPED_TRACE(file);
    const AppRun run = import(library, {file});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, testing::HasSubstr(message));
  }
  EXPECT_EQ(ItemStore(library).count(), 0);
}

TEST(ImportCommand, SummaryCountsAddedReplacedAndUnchanged) {
  TempFolder folder;
  const std::string file = folder.path() + "/d.json", library = folder.path() + "/l.sqlite";
  auto items = [](const std::string& second) {
    return R"({"items":[{"kind":"dictation","id":"d1","date":"2026-01-01","text":"One."},
                        {"kind":"dictation","id":"d2","date":"2026-01-02","text":")" +
           second + R"("}]})";
  };
  write(file, items("Two."));
  EXPECT_EQ(import(library, {file}).out, summary(2, 0, 0, 0, library, 2));
  EXPECT_EQ(import(library, {file}).out, summary(0, 0, 2, 0, library, 2));
  write(file, items("Two, changed."));
  EXPECT_EQ(import(library, {file}).out, summary(0, 1, 1, 0, library, 2));
  EXPECT_EQ(ItemStore(library).find("d2")->text, "Two, changed.");
}

// --date reads what list --after and the tools' "after" read, zones included.
TEST(ImportCommand, DateTakesEveryFormTheOtherDatesTake) {
  TempFolder folder;
  const std::string file = folder.path() + "/n.md", library = folder.path() + "/l.sqlite";
  write(file, "A note.\n");
  const AppRun zoned = import(library, {"--date", "2026-12-11T10:00:30+02:00", file});
  ASSERT_EQ(zoned.status, 0) << zoned.err;
  EXPECT_EQ(ItemStore(library).all({Kind::note}).at(0).date, 1796976030);  // 08:00:30 UTC

  const AppRun wrong = import(library, {"--date", "11/12/2026", file});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_TRUE(contains(wrong.err, "--date takes a local date \"YYYY-MM-DD\", ")) << wrong.err;
  EXPECT_TRUE(contains(wrong.err, "; \"11/12/2026\" is not one; see mivo-app import --help\n"))
      << wrong.err;
}

// A time of the hour that happens twice is one instant, whatever came
// before it in the file: the same dictation, after an item of summer time or
// of winter time, is one item, in the zones of both sides of the Atlantic.
TEST(ImportCommand, TheHourThatHappensTwiceGivesOneDateWhateverCameBefore) {
  const std::tuple<const char*, const char*, const char*> zones[] = {
      {"Europe/Berlin", "2026-10-25 02:30", "2026-10-25T02:30:00+02:00"},
      {"America/New_York", "2026-11-01 01:30", "2026-11-01T01:30:00-04:00"},
  };
  for (const auto& [zoneName, twiceTime, first] : zones) {
    // Named again: a lambda cannot capture a structured binding in C++20.
    const char* const zone = zoneName;
    const char* const twice = twiceTime;
    SCOPED_TRACE(zone);
    TempFolder folder;
    const std::string library = folder.path() + "/l.sqlite";
    auto importAfter = [&](const char* before) {
      const std::string file = folder.path() + "/items.json";
      write(file, R"([{"kind":"note","title":"Before","date":")" + std::string(before) +
                      R"(","text":"x"},{"kind":"dictation","date":")" + twice +
                      R"(","text":"Call the bank."}])");
      return runApp({"import", "--library", library, file}, library + ".sock", {{"TZ", zone}});
    };
    ASSERT_EQ(importAfter("2026-07-01 10:00").status, 0);
    const AppRun again = importAfter("2026-12-01 10:00");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, summary(1, 0, 1, 0, library, 3));
    const std::vector<Item> dictations = ItemStore(library).all({Kind::dictation});
    ASSERT_EQ(dictations.size(), 1u);
    EXPECT_EQ(dictations[0].date, *parseTimestamp(first));
  }
}

// A recording's captions as a conferencing tool writes them: one turn cut
// into several cues, names as voice tags or as "Name:" prefixes.
constexpr const char* kCallCaptions =
    "WEBVTT\n\n"
    "1\n00:00:01.000 --> 00:00:04.000\n<v Anna Berg>Quick one today.</v>\n\n"
    "2\n00:00:04.500 --> 00:00:08.000\n<v Anna Berg>The beta is stable.</v>\n\n"
    "3\n00:01:05.000 --> 00:01:09.250\nTom Lee: Fixed. It ships today.\n";

TEST(ImportCommand, CaptionsBecomeAMeetingAsTheToolsShowIt) {
  testkit::ServedApp app;
  const std::string file = app.folder() + "/Weekly sync.vtt";
  write(file, kCallCaptions);
  const AppRun run =
      import(app.libraryPath(), {"--kind", "meeting", "--date", "2026-12-11 10:00", file});
  ASSERT_EQ(run.status, 0) << run.err;
  const Item meeting = ItemStore(app.libraryPath()).all({Kind::meeting}).at(1);
  EXPECT_EQ(meeting.title, "Weekly sync");
  EXPECT_EQ(meeting.duration, 69);
  const std::string text = app.call("get_meeting", R"({"id":")" + meeting.id + R"("})").text;
  EXPECT_TRUE(contains(text, "Speakers: Anna Berg, Tom Lee\n")) << text;
  EXPECT_TRUE(contains(text,
                       "[00:01] Anna Berg: Quick one today. The beta is stable.\n"
                       "[01:05] Tom Lee: Fixed. It ships today.\n"))
      << text;
  EXPECT_FALSE(contains(text, "WEBVTT")) << text;
}

// Lines that give no time show none: not every line at [00:00]. A line at
// [00:00] that gives its time keeps it.
TEST(ImportCommand, AMeetingsLinesShowTheTimesTheyGave) {
  const struct {
    const char* name;
    const char* content;
    const char* transcript;
    const char* passage;  // what search_library shows for "heron"
  } cases[] = {
      {"Untimed.txt", "Anna Berg: The heron is back.\nTom Lee: Good.\n",
       "Anna Berg: The heron is back.\nTom Lee: Good.\n", "   Anna Berg: The heron is back.\n"},
      {"Timed.txt", "[00:00] Anna Berg: A heron again.\n[00:07] Tom Lee: Good.\n",
       "[00:00] Anna Berg: A heron again.\n[00:07] Tom Lee: Good.\n",
       "   [00:00] Anna Berg: A heron again.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::ServedApp app(std::vector<Item>{});
    const std::string file = app.folder() + "/" + c.name;
    write(file, c.content);
    ASSERT_EQ(import(app.libraryPath(), {"--kind", "meeting", file}).status, 0);
    const std::string found =
        app.call("search_library", R"({"query":"heron","kinds":["meeting"]})").text;
    EXPECT_THAT(found, testing::HasSubstr(c.passage));
    const Item meeting = ItemStore(app.libraryPath()).all({Kind::meeting}).at(0);
    EXPECT_THAT(app.call("get_meeting", R"({"id":")" + meeting.id + R"("})").text,
                testing::EndsWith("\nTranscript:\n" + std::string(c.transcript)));
  }
}

// Named speakers make captions a meeting, unless a transcript is asked for.
TEST(ImportCommand, CaptionsAsATranscriptReadOneParagraphPerTurn) {
  TempFolder folder;
  const std::string file = folder.path() + "/talk.srt", library = folder.path() + "/l.sqlite";
  write(file,
        "1\r\n00:00:00,500 --> 00:00:02,000\r\nAnna: Hello there.\r\n\r\n"
        "2\r\n00:00:02,500 --> 00:00:04,000\r\nAnna: How are you?\r\n\r\n"
        "3\r\n00:00:04,500 --> 00:00:06,400\r\nTom: <i>Fine.</i>\r\n");
  ASSERT_EQ(import(library, {"--kind", "transcript", file}).status, 0);
  const Item transcript = ItemStore(library).all({Kind::transcript}).at(0);
  EXPECT_EQ(transcript.text, "Anna: Hello there. How are you?\n\nTom: Fine.\n");
  EXPECT_EQ(transcript.title, "talk");
  EXPECT_EQ(transcript.duration, 6);
  EXPECT_EQ(transcript.source, file);
}

// A notes folder as note apps keep it: front matter, inline #tags, tasks,
// wiki links and embeds, a file that starts with a byte-order mark, one
// whose front matter is not YAML, one in Latin-1, notes in Japanese and Thai,
// and the app's own folder.
constexpr std::pair<const char*, const char*> kVault[] = {
    {"Q1 budget.md",
     "---\ntitle: Q1 2027 budget planning\ndate: 2027-01-15\ntags: [finance, planning]\n"
     "aliases:\n  - Budget kickoff\n  - Q1 numbers\nstatus: draft\nowner: [Anna Berg, Tom Lee]\n"
     "updated: 2027-01-20 10:30\n---\n\n"
     "# Budget\n\nPlanning the quarter with [[Anna Berg|Anna]] and the [[Forecast]]. #finance "
     "#q1\n\n![[budget-chart.png]]\n\n- [ ] Send the numbers\n- [x] Book the room\n"},
    {"Daily/2027-01-16.md", "\xEF\xBB\xBF# Standup notes\r\n\r\nTalked about hiring. #team\r\n"},
    {"Broken front matter.md",
     "---\ntitle: Re: budget numbers\ncreated: 2027-01-03\n---\nThe front matter above is not "
     "YAML.\n"},
    {"Latin-1.md", "# Caf\xE9 plans\n\nMeet at the caf\xE9.\n"},
    {"会議メモ.md", "# 東京の会議\n\n予算は承認済み。来週、大阪へ出張します。\n"},
    {"บันทึก.md", "# บันทึก\n\nฉันรักภาษาไทยมาก\n"},
    {".obsidian/app.json", "{}"},
};

TEST(ImportCommand, NotesFolderReadsAsNoteAppsMeantIt) {
  testkit::ServedApp app;
  for (const auto& [name, content] : kVault) write(app.folder() + "/vault/" + name, content);
  const AppRun run = import(app.libraryPath(), {app.folder() + "/vault"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, Item> notes;
  for (Item& item : ItemStore(app.libraryPath()).all({Kind::note}))
    if (item.id != "note0001") notes[item.title] = std::move(item);
  std::vector<std::string> titles;
  for (const auto& [title, item] : notes) {
    titles.push_back(title);
    EXPECT_FALSE(item.text.starts_with("---")) << item.text;
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Caf\xEF\xBF\xBD plans", "Q1 2027 budget planning",
                                              "Re: budget numbers", "Standup notes", "บันทึก",
                                              "東京の会議"}));
  EXPECT_EQ(formatDateTime(notes["Re: budget numbers"].date), "2027-01-03 00:00");
  EXPECT_EQ(notes["Caf\xEF\xBF\xBD plans"].text,
            "# Caf\xEF\xBF\xBD plans\n\nMeet at the caf\xEF\xBF\xBD.\n");
  EXPECT_EQ(notes["Standup notes"].tags, (std::vector<std::string>{"team"}));

  const std::string budget = notes["Q1 2027 budget planning"].id;
  EXPECT_EQ(app.call("get_note", R"({"id":")" + budget + R"("})").text,
            "Note \"Q1 2027 budget planning\" (id " + budget +
                ")\n"
                "Date: Friday 15 January 2027, 00:00\n"
                "Modified: Wednesday 20 January 2027, 10:30\n"
                "File: " +
                app.folder() +
                "/vault/Q1 budget.md\n"
                "Tags: finance, planning, q1\n"
                "Aliases: Budget kickoff, Q1 numbers\n"
                "\nProperties:\nstatus: draft\nowner: Anna Berg, Tom Lee\n"
                "\nTasks:\n- [ ] Send the numbers\n- [x] Book the room\n"
                "\nNote (Markdown):\n# Budget\n\nPlanning the quarter with [[Anna Berg|Anna]] and "
                "the [[Forecast]]. #finance #q1\n\n![[budget-chart.png]]\n\n- [ ] Send the "
                "numbers\n- [x] Book the room\n\n");
  const std::pair<const char*, const char*> searches[] = {
      // Found by an alias only: the passage is the body's opening.
      {"kickoff",
       "   Budget; Planning the quarter with Anna and the Forecast. #finance #q1; Send the "
       "numbers; Book the room\n"},
      {"draft Tom", "   Properties: status: draft; owner: Anna Berg, Tom Lee\n"},
      {"quarter",
       "   Budget; Planning the quarter with Anna and the Forecast. #finance #q1; Send the "
       "numbers; Book the room\n"},
      {"hiring", "   Talked about hiring. #team\n"},
      {"大阪 出張", "   予算は承認済み。来週、大阪へ出張します。\n"},
      {"ภาษาไทย", "   ฉันรักภาษาไทยมาก\n"},
  };
  for (const auto& [query, passage] : searches) {
    SCOPED_TRACE(query);
    const std::string text =
        app.call("search_library", R"({"query":")" + std::string(query) + R"("})").text;
    EXPECT_TRUE(contains(text, passage)) << text;
    EXPECT_FALSE(contains(text, "title:")) << text;
  }
  EXPECT_EQ(import(app.libraryPath(), {app.folder() + "/vault"}).out,
            summary(0, 0, 6, 0, app.libraryPath(), 12) + "Read in part " + app.folder() +
                "/vault/Broken front matter.md: its front matter is not YAML (mapping values are "
                "not allowed in this context on line 1), so it was read one \"key: value\" a "
                "line.\n");
}

// A dictation with this id, as the JSON text writes it.
std::string withId(const std::string& id) {
  return R"({"kind":"dictation","id":")" + id + R"(","date":"2026-01-01","text":"Fine."})";
}

TEST(ImportCommand, AnImportAtFaultAddsNothingAndNamesTheFile) {
  const std::string good = withId("d9");
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::vector<std::string> named;
    std::string message;
  };
  const Case cases[] = {
      {{{"empty.md", ""}}, {"empty.md"}, "empty.md: is empty"},
      {{{"blank.txt", " \n\t\r\n"}}, {"--kind", "note", "blank.txt"}, "blank.txt: is empty"},
      {{{"two.json", "[" + good + "," + good + "]"}}, {"two.json"}, "the id d9,"},
      {{{"a.json", good}, {"b.json", good}}, {"a.json", "b.json"}, "the id d9,"},
      {{{"x.json", R"({"items":[)" + good + R"(],"version":2})"}},
       {"x.json"},
       "x.json: \"version\" is not a member"},
      {{{"in/a.md", "# Fine\n"}, {"in/b.json", "{\"items\": [\n  {]}"}},
       {"in"},
       "in/b.json: not a JSON text: line 2, column 4"},
      {{{"call.vtt", "00:00:01.000 --> 00:00:02.000\nHi\n"}},
       {"call.vtt"},
       "call.vtt: not WebVTT captions: line 1"},
      // Ids that could not be typed or told apart on screen.
      {{{"ids.json", withId("a\\u0000b")}},
       {"ids.json"},
       "ids.json: item 1: \"id\" holds a control character (U+0000); an id is 1 to 64 bytes"},
      {{{"ids.json", withId("meeting notes")}},
       {"ids.json"},
       "ids.json: item 1: \"id\" holds a space (U+0020)"},
      {{{"ids.json", withId("tab\\t")}}, {"ids.json"}, "holds a control character (U+0009)"},
      {{{"ids.json", withId("a\\u200bb")}}, {"ids.json"}, "holds an invisible character (U+200B)"},
      {{{"ids.json", withId("x\\u00a0")}}, {"ids.json"}, "holds an invisible character (U+00A0)"},
      {{{"ids.json", withId(std::string(65, 'i'))}}, {"ids.json"}, "\"id\" is 65 bytes long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempFolder folder;
    const std::string library = folder.path() + "/l.sqlite";
    write(folder.path() + "/first.json",
          R"({"kind":"note","id":"n1","title":"t","date":"2026-01-01","text":"x"})");
    ASSERT_EQ(import(library, {folder.path() + "/first.json"}).status, 0);
    std::vector<std::string> arguments;
    for (const auto& [name, content] : c.files) write(folder.path() + "/" + name, content);
    for (const std::string& name : c.named)
      arguments.push_back(name.starts_with("--") || name == "note" ? name
                                                                   : folder.path() + "/" + name);
    const AppRun run = import(library, arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ItemStore(library).count(), 1);
  }
}

// Any id that can be typed and shown is kept, and names its item.
TEST(ImportCommand, IdsOfLettersDigitsAndPunctuationNameTheirItems) {
  TempFolder folder;
  const std::string file = folder.path() + "/ids.json", library = folder.path() + "/l.sqlite";
  const std::string ids[] = {"Zürich-2026/04#1", "会议记录", "ид:42", "a.b_c~d",
                             std::string(64, 'i')};
  std::string items;
  for (const std::string& id : ids) items += (items.empty() ? "[" : ",") + withId(id);
  write(file, items + "]");
  const AppRun run = import(library, {file});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    const AppRun shown = runApp({"show", "--library", library, id}, library + ".sock");
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(contains(shown.out, "\"id\":\"" + id + "\"")) << shown.out;
  }
  const AppRun deleted =
      runApp({"delete", "--library", library, ids[0], ids[1]}, library + ".sock");
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(ItemStore(library).count(), 3);
}

// An item of more text than kMaxItemTextBytes, from a text file or in the
// JSON form, is refused by name, and the import adds nothing.
TEST(ImportCommand, AnItemOfMoreTextThanTheCapIsRefused) {
  TempFolder folder;
  const std::string library = folder.path() + "/l.sqlite";
  const std::string big(kMaxItemTextBytes - 10, 'a');
  write(folder.path() + "/talk.txt", big + " and so on.");
  write(folder.path() + "/items.json",
        "[" + withId("d1") + R"(,{"kind":"note","title":"Long","date":"2026-01-01","text":")" +
            big + R"(","summary":"A summary of thirty bytes or so."}])");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--kind", "transcript", folder.path() + "/talk.txt"},
       folder.path() + "/talk.txt: is larger than 64 MiB, the most text an item may hold"},
      {{folder.path() + "/items.json"},
       folder.path() + "/items.json: item 2: holds 64.1 MiB of text, more than the 64 MiB an item "
                       "may hold"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(message);
    const AppRun run = import(library, arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "mivo-app: " + message + "\n");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(ItemStore(library).count(), 0);
}

TEST(ImportCommand, LibraryFaultsNameTheLibraryFile) {
  TempFolder folder;
  const std::string library = folder.path() + "/l.sqlite", file = folder.path() + "/n.md";
  write(library, std::string(8192, 'x'));
  write(file, "# Note\n");
  const AppRun run = import(library, {file});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "mivo-app: " + library + ": file is not a database\n");
}

}  // namespace
}  // namespace mivo::app
