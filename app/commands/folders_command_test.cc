// mivo-app folders and sync run as programs on real folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "app/store/item_store.h"
#include "app/store/local_time.h"
#include "testing/caption_files.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

using testing::HasSubstr;
using testkit::AppRun;
using testkit::runApp;
using testkit::TempFolder;

// A kept folder of notes and a library, and the commands run on them.
class KeptFolderTest : public testing::Test {
 protected:
  std::string notes() const { return folder_.path() + "/notes"; }
  std::string library() const { return folder_.path() + "/l.sqlite"; }

  void write(const std::string& name, const std::string& content) {
    const std::string path = notes() + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // Sets the file's modification time to `seconds` since the epoch.
  void setTime(const std::string& name, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (notes() + "/" + name).c_str(), times, 0), 0);
  }
  AppRun run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin() + 1, {"--library", library()});
    return runApp(arguments, folder_.path() + "/agent.sock");
  }
  // Runs a command on the default library, as status finds it, made under
  // the test's folder; `before` as runApp() takes it.
  AppRun runOnDefaultLibrary(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& before = {}) {
    return runApp(arguments, folder_.path() + "/agent.sock",
                  {{"XDG_DATA_HOME", folder_.path() + "/data"}}, before);
  }
  // The id of the item made from the file `name`.
  std::string idOf(const std::string& name) {
    for (const Item& item :
         ItemStore(library()).all(std::vector(kAllKinds.begin(), kAllKinds.end())))
      if (item.file == notes() + "/" + name) return item.id;
    return "";
  }
  // The texts of the library's notes, each with the file it was made from.
  std::map<std::string, std::string> noteFiles() {
    std::map<std::string, std::string> files;
    for (const Item& item : ItemStore(library()).all({Kind::note}))
      files[item.file.substr(notes().size() + 1)] = item.text;
    return files;
  }

  TempFolder folder_;
};

TEST_F(KeptFolderTest, SyncAddsChangesAndRemovesOneItemPerFile) {
  write("a.md", "# A\nFirst.\n");
  write("b.md", "# B\nSecond.\n");
  write("c.md", "# C\nThird.\n");
  write("plain.txt", "Of no kind.\n");
  const AppRun added = run({"folders", "add", notes()});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Keeping " + notes() +
                           " (kinds by file name): added 3, replaced 0, 0 unchanged, removed 0, "
                           "1 skipped; " +
                           library() + " holds 3 items.\nSkipped " + notes() +
                           "/plain.txt: is plain text, read only in a folder kept with --kind.\n");
  const std::string renamedId = idOf("b.md");

  write("a.md", "# A\nFirst, edited.\n");
  std::filesystem::rename(notes() + "/b.md", notes() + "/b-renamed.md");
  std::filesystem::remove(notes() + "/c.md");
  write("sub/d.md", "# D\nIn a new folder.\n");
  const AppRun synced = run({"sync"});
  ASSERT_EQ(synced.status, 0) << synced.err;
  EXPECT_THAT(synced.out,
              testing::StartsWith(notes() + ": added 2, replaced 1, 0 unchanged, removed 2, "
                                            "1 skipped (1 seen before).\n"));
  EXPECT_THAT(synced.out, testing::EndsWith(library() + " holds 3 items.\n"));
  EXPECT_EQ(noteFiles(),
            (std::map<std::string, std::string>{{"a.md", "# A\nFirst, edited.\n"},
                                                {"b-renamed.md", "# B\nSecond.\n"},
                                                {"sub/d.md", "# D\nIn a new folder.\n"}}));
  // Renamed unchanged, the note keeps its id.
  EXPECT_EQ(idOf("b-renamed.md"), renamedId);

  EXPECT_THAT(run({"sync"}).out, HasSubstr(": added 0, replaced 0, 3 unchanged, removed 0"));
  EXPECT_THAT(
      run({"folders"}).out,
      testing::MatchesRegex(notes() + ": kinds by file name; 3 items; last synced [0-9: -]+\n"));
  const AppRun removed = run({"folders", "remove", notes() + "/"});
  EXPECT_EQ(removed.out, "No longer keeping " + notes() + "; removed its 3 items; " + library() +
                             " holds 0 items.\n");
  EXPECT_EQ(run({"folders", "remove", notes()}).status, 1);
}

// A folder not there, a disk not mounted say, removes nothing: its items
// stay until it is back, and then only what changed meanwhile changes.
TEST_F(KeptFolderTest, AMissingFolderChangesNothingUntilItIsBack) {
  write("a.md", "# A\n");
  write("b.md", "# B\n");
  ASSERT_EQ(run({"folders", "add", notes()}).status, 0);
  std::filesystem::rename(notes(), notes() + "-away");
  EXPECT_THAT(run({"folders"}).out, HasSubstr("; missing, so its items stay until it is back\n"));
  const AppRun missing = run({"sync"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_THAT(missing.out, HasSubstr(notes() + ": missing, so its 2 items stay as they were.\n"));
  EXPECT_EQ(ItemStore(library()).count(), 2);

  std::filesystem::rename(notes() + "-away", notes());
  std::filesystem::remove(notes() + "/b.md");
  EXPECT_THAT(run({"sync"}).out, HasSubstr(": added 0, replaced 0, 1 unchanged, removed 1"));
}

// A sync knows a file unchanged by its size and time, and does not read it;
// a file changed too recently for its time to tell is read again.
TEST_F(KeptFolderTest, UnchangedFilesAreKnownByTheirSizeAndTime) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const struct {
    const char* name;
    std::time_t time;
    const char* text;  // after a change of the same size and time
  } cases[] = {{"old.md", now.tv_sec - 3600, "aaaa"}, {"new.md", now.tv_sec, "bbbb"}};
  for (const auto& c : cases) write(c.name, "aaaa"), setTime(c.name, c.time);
  ASSERT_EQ(run({"folders", "add", notes()}).status, 0);
  for (const auto& c : cases) write(c.name, "bbbb"), setTime(c.name, c.time);
  EXPECT_THAT(run({"sync"}).out, HasSubstr(": added 0, replaced 1, 1 unchanged"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(noteFiles()[c.name], c.text);
  }
}

// A kept folder may lie inside another, with a kind of its own: each file is
// the innermost's, and each folder's sync and removal leave the other's
// items. Given up, the inner folder's files go back to the outer one.
TEST_F(KeptFolderTest, AKeptFolderInsideAnotherKeepsItsOwnFiles) {
  const std::string meetings = notes() + "/Meetings";
  write("a.md", "# A\n");
  write("Templates/Daily.md", "# {{title}}\n");
  // Captions that name no speaker: a transcript, but for the inner folder.
  write("Meetings/standup.vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nShipped.\n");
  write("Meetings/Templates/Agenda.md", "# {{date}}\n");
  const AppRun outer = run({"folders", "add", "--ignore", "Templates/", notes()});
  ASSERT_EQ(outer.status, 0) << outer.err;
  EXPECT_EQ(outer.out, "Keeping " + notes() +
                           " (kinds by file name; ignoring Templates/): added 2, replaced 0, 0 "
                           "unchanged, removed 0, 0 skipped; " +
                           library() + " holds 2 items.\n");
  const auto kinds = [&] {
    std::map<std::string, std::string> out;
    for (const Item& item :
         ItemStore(library()).all(std::vector(kAllKinds.begin(), kAllKinds.end())))
      out[item.file.substr(notes().size() + 1)] = kindName(item.kind);
    return out;
  };
  EXPECT_EQ(kinds(), (std::map<std::string, std::string>{{"a.md", "note"},
                                                         {"Meetings/standup.vtt", "transcript"}}));

  const AppRun inner = run({"folders", "add", "--kind", "meeting", meetings});
  ASSERT_EQ(inner.status, 0) << inner.err;
  EXPECT_EQ(inner.out, "Keeping " + meetings +
                           " (every file a meeting): added 1, replaced 1, 0 unchanged, removed 0, "
                           "0 skipped; " +
                           library() + " holds 3 items.\n");
  EXPECT_EQ(kinds(),
            (std::map<std::string, std::string>{{"Meetings/Templates/Agenda.md", "meeting"},
                                                {"Meetings/standup.vtt", "meeting"},
                                                {"a.md", "note"}}));
  EXPECT_THAT(
      run({"folders"}).out,
      testing::MatchesRegex(notes() +
                            ": kinds by file name; ignoring Templates/; 1 item; last "
                            "synced [0-9: -]+\n" +
                            meetings + ": every file a meeting; 2 items; last synced [0-9: -]+\n"));
  EXPECT_EQ(run({"sync"}).out,
            notes() + ": added 0, replaced 0, 1 unchanged, removed 0, 0 skipped.\n" + meetings +
                ": added 0, replaced 0, 2 unchanged, removed 0, 0 skipped.\n" + library() +
                " holds 3 items.\n");

  EXPECT_EQ(
      run({"folders", "remove", meetings}).out,
      "No longer keeping " + meetings + "; removed its 2 items; " + library() + " holds 1 item.\n");
  EXPECT_EQ(run({"sync"}).out, notes() +
                                   ": added 1, replaced 0, 1 unchanged, removed 0, 0 skipped.\n" +
                                   library() + " holds 2 items.\n");
  EXPECT_EQ(kinds(), (std::map<std::string, std::string>{{"Meetings/standup.vtt", "transcript"},
                                                         {"a.md", "note"}}));

  // The outer folder given up leaves the inner one's items.
  ASSERT_EQ(run({"folders", "add", "--kind", "meeting", meetings}).status, 0);
  EXPECT_EQ(
      run({"folders", "remove", notes()}).out,
      "No longer keeping " + notes() + "; removed its 1 item; " + library() + " holds 2 items.\n");
  EXPECT_EQ(kinds(),
            (std::map<std::string, std::string>{{"Meetings/Templates/Agenda.md", "meeting"},
                                                {"Meetings/standup.vtt", "meeting"}}));
}

// One folder by two paths would make each of its files two items: a bind
// mount of a kept folder, or of a folder it holds or lies in, is refused.
TEST_F(KeptFolderTest, AFolderIsKeptByOnePathOnly) {
  write("sub/a.md", "# A\n");
  ASSERT_EQ(run({"folders", "add", notes()}).status, 0);
  EXPECT_EQ(run({"folders", "add", notes() + "/nope"}).status, 1);
  EXPECT_EQ(run({"folders", "add", "--kind", "memo", notes()}).status, 2);
  EXPECT_EQ(run({"folders", "remove", "--kind", "note", notes()}).status, 2);
  EXPECT_EQ(run({"folders", "remove", "--ignore", "x", notes()}).status, 2);
  for (const char* pattern : {"", "  ", "# a comment", "a\nb"}) {
    const AppRun refused = run({"folders", "add", "--ignore", pattern, notes()});
    EXPECT_EQ(refused.status, 2) << pattern;
    EXPECT_THAT(refused.err, HasSubstr("--ignore takes a pattern as a line of a .gitignore"));
  }
  // A link is resolved: the folder kept again, by its own path.
  const std::string link = folder_.path() + "/link";
  std::filesystem::create_directory_symlink(notes(), link);
  EXPECT_THAT(run({"folders", "add", link}).out, testing::StartsWith("Keeping " + notes() + " ("));

  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  const std::string bound = folder_.path() + "/bound", above = folder_.path() + "/above";
  std::filesystem::create_directories(bound);
  std::filesystem::create_directories(above);
  if (::mount(notes().c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind mount: " << std::strerror(errno);
  const std::unique_ptr<const char, int (*)(const char*)> unmountBound(
      bound.c_str(), [](const char* path) { return ::umount2(path, MNT_DETACH); });
  ASSERT_EQ(::mount(folder_.path().c_str(), above.c_str(), nullptr, MS_BIND, nullptr), 0);
  const std::unique_ptr<const char, int (*)(const char*)> unmountAbove(
      above.c_str(), [](const char* path) { return ::umount2(path, MNT_DETACH); });
  const struct {
    std::string folder, message;
  } cases[] = {
      {bound, "is the kept folder " + notes() + " by another path (a bind mount, say)"},
      {bound + "/sub", "lies inside the kept folder " + notes() + " by another path (" + bound +
                           " is that folder)"},
      {above, "holds the kept folder " + notes() + " by another path (" + folder_.path() +
                  " is this folder)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const AppRun refused = run({"folders", "add", c.folder});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "mivo-app: " + c.folder + ": " + c.message + "; a file is kept by one folder only\n");
  }
  EXPECT_EQ(ItemStore(library()).keptFolders().size(), 1u);
}

TEST_F(KeptFolderTest, AKindReadsEveryFileAsThatKind) {
  write("a.txt", "Call the bank.\n");
  write("b.md", "# Groceries\n");
  ASSERT_EQ(run({"folders", "add", "--kind", "dictation", notes()}).status, 0);
  EXPECT_EQ(ItemStore(library()).all({Kind::dictation}).size(), 2u);
  EXPECT_THAT(run({"folders"}).out, HasSubstr(": every file a dictation; 2 items;"));
}

// What cannot be seen is not taken for gone.
TEST_F(KeptFolderTest, AnUnreadableSubFolderKeepsItsItems) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  write("sub/a.md", "# A\n");
  ASSERT_EQ(run({"folders", "add", notes()}).status, 0);
  ::chmod((notes() + "/sub").c_str(), 0);
  const AppRun synced = run({"sync"});
  ::chmod((notes() + "/sub").c_str(), 0700);
  EXPECT_THAT(synced.out, HasSubstr("removed 0, 1 skipped.\nSkipped " + notes() +
                                    "/sub: cannot be read: Permission denied.\n"));
  EXPECT_EQ(ItemStore(library()).count(), 1);
}

TEST_F(KeptFolderTest, StatusShowsTheKeptFolders) {
  write("a.md", "# A\n");
  ASSERT_EQ(runOnDefaultLibrary({"folders", "add", notes()}).status, 0);
  EXPECT_THAT(
      runOnDefaultLibrary({"status"}).out,
      HasSubstr("Kept folders\n  " + notes() + ": kinds by file name; 1 item; last synced "));
}

// A kept folder on a share whose server went away: status and folders say
// so, and end, while the calls on it wait.
TEST_F(KeptFolderTest, StatusAndFoldersSayWhichFolderDoesNotAnswer) {
  write("a.md", "# A\n");
  ASSERT_EQ(runOnDefaultLibrary({"folders", "add", notes()}).status, 0);
  const std::vector<std::string> hung = testkit::hungMount(notes());
  if (hung.empty()) GTEST_SKIP() << "this machine does not let a test hang a folder (seccomp)";
  const std::string notAnswering =
      "; not answering (its file system did not reply within 1 s), so its items stay as they "
      "are\n";
  const struct {
    std::string command;
    int status;  // status says 1: no app answers
    std::string line;
  } cases[] = {
      {"status", 1, "\n  " + notes() + ": kinds by file name; 1 item; last synced "},
      {"folders", 0, notes() + ": kinds by file name; 1 item; last synced "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const AppRun run = runOnDefaultLibrary({c.command}, hung);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.line)) << run.out;
    EXPECT_THAT(run.out, HasSubstr(notAnswering)) << run.out;
    EXPECT_THAT(run.err, HasSubstr("hung_mount: holding a call on " + notes()));
  }
}

// A vault as a copy, a clone or a restore leaves it: every file just made,
// so its times say nothing of when its note was written. Each note's date is
// the one its front matter or its name gives, in the forms people and notes
// apps write, as the tools show it; a copy of the vault gives the same.
TEST(KeptVault, ACopiedVaultKeepsItsDates) {
  testkit::ServedApp app(std::vector<Item>{});
  const std::string vault = app.folder() + "/vault", copy = app.folder() + "/copy";
  const struct {
    const char* file;
    const char* content;
    const char* title;
    const char* date;  // as the tools show it
  } cases[] = {
      {"Journal/2026-11-30.md", "Wrote the retro notes.\n", "2026-11-30",
       "Monday 30 November 2026, 00:00"},
      {"Meetings/2026-11-24 Standup.md", "# Standup\nShipped.\n", "Standup",
       "Tuesday 24 November 2026, 00:00"},
      {"Ideas/20261103-0912 Sauna.md", "A sauna by the lake.\n", "20261103-0912 Sauna",
       "Tuesday 3 November 2026, 09:12"},
      {"Trip.md", "---\ncreated: 2026/10/02\n---\n# Trip\n", "Trip",
       "Friday 2 October 2026, 00:00"},
      {"Call.md", "---\nCreated: Oct 5, 2026 9:12 AM\n---\n# Call\n", "Call",
       "Monday 5 October 2026, 09:12"},
      {"Review.md", "---\ndate: \"[[2026-10-06]]\"\n---\n# Review\n", "Review",
       "Tuesday 6 October 2026, 00:00"},
      {"Plan.md", "---\ndate: 07.10.2026 14:30\n---\n# Plan\n", "Plan",
       "Wednesday 7 October 2026, 14:30"},
      {"Epoch.md", "---\ncreated_at: 1791446400\n---\n# Epoch\n", "Epoch",
       "Thursday 8 October 2026, 10:00"},
      {"Offset.md", "---\ncreation date: 2026-10-09T09:12:00+0100\n---\n# Offset\n", "Offset",
       "Friday 9 October 2026, 10:12"},
      {"Budget.md", "---\ntitle: Re: budget numbers\ncreated: 10/13/2026\n---\nNumbers.\n",
       "Re: budget numbers", "Tuesday 13 October 2026, 00:00"},
  };
  for (const auto& c : cases) {
    const std::string path = vault + "/" + c.file;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << c.content;
  }
  std::ofstream(vault + "/Someday.md") << "---\ncreated: someday\n---\n# Someday\n";

  // The date of the note titled `title` as list_recent shows it, through
  // mivo-mcp.
  const auto datesShown = [&] {
    const std::string text =
        app.callThroughServer("list_recent", R"({"kinds":["note"],"limit":50})").text;
    std::map<std::string, std::string> dates;
    for (const auto& c : cases) {
      const std::size_t at = text.find("Note \"" + std::string(c.title) + "\" (id ");
      if (at == std::string::npos) continue;
      const std::size_t line = text.find("\n   ", at) + 4;
      dates[c.title] = text.substr(line, text.find('\n', line) - line);
    }
    return dates;
  };
  std::map<std::string, std::string> expected;
  for (const auto& c : cases) expected[c.title] = c.date;

  const AppRun added =
      runApp({"folders", "add", "--library", app.libraryPath(), vault}, app.socketPath());
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_THAT(added.out, HasSubstr(", 0 skipped, 2 read in part; "));
  EXPECT_THAT(added.out, HasSubstr("\nRead in part " + vault +
                                   "/Budget.md: its front matter is not YAML (mapping values are "
                                   "not allowed in this context on line 1), so it was read one "
                                   "\"key: value\" a line.\nRead in part " +
                                   vault + "/Someday.md: created \"someday\" is not a date.\n"));
  EXPECT_EQ(datesShown(), expected);

  ASSERT_EQ(
      runApp({"folders", "remove", "--library", app.libraryPath(), vault}, app.socketPath()).status,
      0);
  std::filesystem::copy(vault, copy, std::filesystem::copy_options::recursive);
  ASSERT_EQ(
      runApp({"folders", "add", "--library", app.libraryPath(), copy}, app.socketPath()).status, 0);
  EXPECT_EQ(datesShown(), expected);
  // list_recent for the day of a daily note finds it.
  EXPECT_THAT(app.call("list_recent", R"({"after":"2026-11-30","before":"2026-12-01"})").text,
              HasSubstr("1. Note \"2026-11-30\""));
}

// A note copied with its times kept (cp -p, a restore) is born after its
// modification: the older of the two is when it was written. Its own
// properties, file and modified date are what get_note shows beside it.
TEST(KeptVault, GetNoteShowsTheNotesOwnProperties) {
  testkit::ServedApp app(std::vector<Item>{});
  const std::string vault = app.folder() + "/vault";
  std::filesystem::create_directories(vault);
  std::ofstream(vault + "/Launch.md") << "---\nstatus: in review\ndue: 2026-12-20\n"
                                         "attendees:\n  - Priya Nair\n  - Tom Lee\n---\n"
                                         "# Launch\nShip the beta.\n";
  const timespec times[2] = {{0, UTIME_OMIT}, {*parseLocalTime("2026-11-20 10:00"), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (vault + "/Launch.md").c_str(), times, 0), 0);
  ASSERT_EQ(
      runApp({"folders", "add", "--library", app.libraryPath(), vault}, app.socketPath()).status,
      0);
  const std::string found = app.callThroughServer("search_library", R"({"query":"Priya"})").text;
  EXPECT_THAT(found, HasSubstr("\n1. Note \"Launch\" (id "));
  const std::vector<std::string> ids = testkit::idsIn(found);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(app.callThroughServer("get_note", R"({"id":")" + ids[0] + R"("})").text,
            "Note \"Launch\" (id " + ids[0] +
                ")\n"
                "Date: Friday 20 November 2026, 10:00\n"
                "Modified: Friday 20 November 2026, 10:00\n"
                "File: " +
                vault +
                "/Launch.md\n"
                "\nProperties:\nstatus: in review\ndue: 2026-12-20\nattendees: Priya Nair, Tom "
                "Lee\n"
                "\nNote (Markdown):\n# Launch\nShip the beta.\n\n");
}

// Captions in a folder of notes, kept as notes or by file name, tell what
// they are: a meeting tool's, with voice tags, are a meeting with its
// speakers; a downloaded video's subtitles are that video's transcript,
// found by its link in any of its forms and titled without the video's id;
// captions that name no one stay what the folder makes them.
TEST(KeptVault, CaptionsInANoteFolderTellWhatTheyAre) {
  for (const bool asNotes : {true, false}) {
    SCOPED_TRACE(asNotes ? "kept as notes" : "kept by file name");
    testkit::ServedApp app(std::vector<Item>{});
    const std::string vault = app.folder() + "/vault";
    const auto write = [&](const std::string& name, const std::string& content) {
      const std::string path = vault + "/" + name;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      std::ofstream(path, std::ios::binary) << content;
      const timespec times[2] = {{0, UTIME_OMIT}, {*parseLocalTime("2026-12-01 10:00"), 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    write("Plan.md", "# Plan\nShip it.\n");
    write("Meetings/Standup.vtt",
          "WEBVTT\n\n"
          "1\n00:00:01.000 --> 00:00:04.000\n<v Anna Berg>Morning. The beta is out.</v>\n\n"
          "2\n00:00:04.000 --> 00:00:06.000\n<v Anna Berg>Any blockers?</v>\n\n"
          "3\n00:01:05.000 --> 00:01:09.250\n<v Tom Lee>None from me.</v>\n");
    write("Videos/Shed workshop [Xk3pQ9vT2aB].en.vtt", testkit::kAutoCaptions);
    write("Videos/Lecture.en.vtt", testkit::kAutoCaptions);
    std::vector<std::string> add = {"folders", "add", "--library", app.libraryPath(), vault};
    if (asNotes) add.insert(add.end() - 1, {"--kind", "note"});
    const AppRun added = runApp(add, app.socketPath());
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_THAT(added.out, HasSubstr(": added 4, replaced 0, 0 unchanged, removed 0, 0 skipped; "));

    std::map<std::string, std::pair<Kind, std::string>> made;  // by file: kind and id
    for (const Item& item :
         ItemStore(app.libraryPath()).all(std::vector(kAllKinds.begin(), kAllKinds.end())))
      made[item.file.substr(vault.size() + 1)] = {item.kind, item.id};
    EXPECT_EQ(made["Plan.md"].first, Kind::note);
    EXPECT_EQ(made["Videos/Lecture.en.vtt"].first, asNotes ? Kind::note : Kind::transcript);

    EXPECT_EQ(app.callThroughServer("get_meeting",
                                    R"({"id":")" + made["Meetings/Standup.vtt"].second + R"("})")
                  .text,
              "Meeting \"Standup\" (id " + made["Meetings/Standup.vtt"].second +
                  ")\n"
                  "Date: Tuesday 1 December 2026, 10:00\n"
                  "Length: 1 min 9 s\n"
                  "Speakers: Anna Berg, Tom Lee\n"
                  "\nTranscript:\n"
                  "[00:01] Anna Berg: Morning. The beta is out. Any blockers?\n"
                  "[01:05] Tom Lee: None from me.\n");

    const std::string video = made["Videos/Shed workshop [Xk3pQ9vT2aB].en.vtt"].second;
    const std::string transcript =
        "Transcript \"Shed workshop\" (id " + video +
        ")\n"
        "Date: Tuesday 1 December 2026, 10:00\n"
        "Length: 9 s\n"
        "Source: YouTube video https://www.youtube.com/watch?v=Xk3pQ9vT2aB\n\n" +
        testkit::kAutoCaptionsText + "\n\n";
    for (const char* link :
         {"https://www.youtube.com/watch?v=Xk3pQ9vT2aB", "https://youtu.be/Xk3pQ9vT2aB?t=42",
          "http://m.youtube.com/watch?feature=share&v=Xk3pQ9vT2aB",
          "https://www.youtube.com/shorts/Xk3pQ9vT2aB"}) {
      SCOPED_TRACE(link);
      EXPECT_EQ(
          app.callThroughServer("get_transcript", R"({"url":")" + std::string(link) + R"("})").text,
          transcript);
    }
    EXPECT_EQ(app.call("get_transcript", R"({"id":")" + video + R"("})").text, transcript);
  }
}

}  // namespace
}  // namespace mivo::app
