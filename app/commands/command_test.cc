// The command line as people meet it: help, version, wrong usage, and which
// library each command works on. Every case runs the built mivo-app.
#include "app/commands/command.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/error.h"
#include "app/store/local_time.h"
#include "gtest/gtest.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

using testkit::AppRun;
using testkit::contains;
using testkit::runApp;
using testkit::ServedApp;
using testkit::TempFolder;

constexpr const char* kCommandNames[] = {"serve", "import", "settings", "status",  "stop", "list",
                                         "show",  "delete", "export",   "folders", "sync"};

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  const struct {
    std::vector<std::string> arguments;
    std::string outStart;
  } cases[] = {
      {{"--help"}, "usage: mivo-app COMMAND [OPTION...] [ARGUMENT...]\n"},
      {{"-h"}, "usage: mivo-app COMMAND"},
      {{"import", "--help"},
       "usage: mivo-app import [--library FILE] [--kind KIND] [--date DATE] [--title TITLE]\n"
       "                       [--app APP] [--source PATH-OR-LINK] FILE...\n"
       "Add the items"},
      // Help wins over what else is wrong on the line.
      {{"serve", "--frob", "-h"},
       "usage: mivo-app serve [--library FILE] [--background] [--log FILE]\n"},
      {{"status", "--help"}, "usage: mivo-app status\n"},
      {{"--version"}, "mivo-app " MIVO_PROJECT_VERSION "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    const AppRun run = runApp(c.arguments, "/nonexistent/agent.sock");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with(c.outStart)) << run.out;
    EXPECT_EQ(run.err, "");
  }
  const AppRun overview = runApp({"--help"}, "/nonexistent/agent.sock");
  for (const char* name : kCommandNames)
    EXPECT_TRUE(contains(overview.out, std::string("\n  ") + name + " ")) << name;
}

// What follows the usage and summary is laid out for an 80-column terminal,
// the lines that name the code's bounds and date forms included.
TEST(CommandLine, HelpDetailsFitEightyColumns) {
  for (const char* name : kCommandNames) {
    SCOPED_TRACE(name);
    const AppRun run = runApp({name, "--help"}, "/nonexistent/agent.sock");
    ASSERT_EQ(run.status, 0);
    const std::size_t details = run.out.find("\n\n");
    ASSERT_NE(details, std::string::npos) << run.out;
    std::istringstream lines(run.out.substr(details));
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  }
}

// Wrong usage, of a command, an option or a value: status 2 and one line
// naming the mistake, not the usage.
TEST(CommandLine, WrongUsageSaysWhatWasWrongInOneLine) {
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{}, "mivo-app: no command given; see mivo-app --help\n"},
      {{"frob"}, "mivo-app: no command named frob; see mivo-app --help\n"},
      {{"--frob"}, "mivo-app: no option --frob; see mivo-app --help\n"},
      {{"import", "a.txt", "--kind"},
       "mivo-app: import: --kind needs a value; see mivo-app import --help\n"},
      {{"import"}, "mivo-app: import: name the files to import; see mivo-app import --help\n"},
      {{"serve", "--kind", "note"},
       "mivo-app: serve: no option --kind; see mivo-app serve --help\n"},
      {{"serve", "--background=yes"},
       "mivo-app: serve: --background takes no value; see mivo-app serve --help\n"},
      {{"serve", "extra"}, "mivo-app: serve: takes no arguments; see mivo-app serve --help\n"},
      {{"settings", "meeting", "off", "wait"},
       "mivo-app: settings: \"wait\" needs a value; see mivo-app settings --help\n"},
      {{"stop", "now"}, "mivo-app: stop: takes no arguments; see mivo-app stop --help\n"},
      // Values written wrong, of options and of settings.
      {{"import", "--date", "May 4", "a.txt"},
       "mivo-app: import: --date takes " + std::string(kDateForms) +
           "; \"May 4\" is not one; see mivo-app import --help\n"},
      {{"list", "--limit", "x9"},
       "mivo-app: list: --limit takes a positive whole number; \"x9\" is not one; see "
       "mivo-app list --help\n"},
      {{"list", "--before", "soon"},
       "mivo-app: list: --before takes " + std::string(kDateForms) +
           "; \"soon\" is not one; see mivo-app list --help\n"},
      {{"settings", "access", "yes"},
       "mivo-app: settings: say on or off for access; see mivo-app settings --help\n"},
      {{"settings", "meeting", "off", "frob", "on"},
       "mivo-app: settings: no setting named frob; use access, dictation, note, meeting, "
       "transcript, transcriber, video-fetcher, wait or time-limit; see mivo-app settings "
       "--help\n"},
      {{"settings", "wait", "51"},
       "mivo-app: settings: wait takes whole seconds from 0 to 50; see mivo-app settings "
       "--help\n"},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const AppRun run = runApp(c.arguments, folder.path() + "/agent.sock",
                              {{"HOME", folder.path()}, {"XDG_DATA_HOME", std::nullopt}});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  // Every command that takes --kind refuses a name that is no kind's in the
  // same words, whichever of several --kind options it is.
  const std::vector<std::string> kindLines[] = {
      {"import", "--kind", "poem", "a.txt"},
      {"import", "--kind", "poem", "--kind", "note", "a.txt"},
      {"folders", "add", "--kind", "poem", folder.path()},
      {"folders", "--kind", "poem"},
      {"list", "--kind", "note", "--kind", "poem"},
      {"export", "--kind", "poem"},
  };
  for (const std::vector<std::string>& arguments : kindLines) {
    SCOPED_TRACE(arguments[0] + " " + arguments[2]);
    const AppRun run = runApp(arguments, folder.path() + "/agent.sock",
                              {{"HOME", folder.path()}, {"XDG_DATA_HOME", std::nullopt}});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "mivo-app: " + arguments[0] +
                           ": no kind named poem; use \"dictation\", \"note\", \"meeting\" or "
                           "\"transcript\"; see mivo-app " +
                           arguments[0] + " --help\n");
  }
  // Nothing was made on the way.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// Whatever a command throws ends in runCommandLine(): wrong usage with its
// usage line, any other Error as it is, and a fault of the app itself
// named as one; each on one line of standard error.
TEST(CommandLine, WhatACommandThrowsBecomesItsStatusAndOneLine) {
  const struct {
    int (*run)(const Command&);
    int status;
    std::string err;
  } cases[] = {
      {[](const Command&) -> int { throw Error("the library is gone"); }, 1,
       "mivo-app: the library is gone\n"},
      {[](const Command&) -> int { throw Error("no kind named poem", Error::Source::usage); }, 2,
       "mivo-app: probe: no kind named poem; see mivo-app probe --help\n"},
      {[](const Command&) -> int { throw std::logic_error("a broken promise"); }, 1,
       "mivo-app: internal fault (a broken promise)\n"},
      {[](const Command&) -> int { throw std::bad_alloc(); }, 1,
       "mivo-app: internal fault (std::bad_alloc)\n"},
      {[](const Command&) -> int { throw 7; }, 1,
       "mivo-app: internal fault (an exception of no standard type)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const Subcommand subcommands[] = {{"probe", "probe", "throw", "", "", c.run}};
    std::string program = "mivo-app", name = "probe";
    char* argv[] = {program.data(), name.data(), nullptr};
    std::ostringstream err;
    std::streambuf* const saved = std::cerr.rdbuf(err.rdbuf());
    const int status = runCommandLine(subcommands, 2, argv);
    std::cerr.rdbuf(saved);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(err.str(), c.err);
  }
}

// --kind may be given again: each kind counts once, where it was given last,
// so a command that takes one kind takes the last one given.
TEST(CommandLine, KindOptionTakesEveryKindGivenOnce) {
  const struct {
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<Kind> kinds;
  } cases[] = {
      {{}, {}},
      {{{"--library", "note"}}, {}},
      {{{"--kind", "meeting"}}, {Kind::meeting}},
      {{{"--kind", "note"}, {"--library", "l"}, {"--kind", "meeting"}, {"--kind", "note"}},
       {Kind::meeting, Kind::note}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.size());
    const Command command{"list", {}, false, {}, c.options};
    EXPECT_EQ(kindOption(command), c.kinds);
  }
}

TEST(CommandLine, OptionsTakeTheirValueAfterAnEqualsSignOrTwoDashes) {
  TempFolder folder;
  const std::string library = folder.path() + "/l.sqlite", socket = folder.path() + "/s";
  const AppRun kind = runApp({"import", "--library=" + library, "--kind=poem", "a.txt"}, socket);
  EXPECT_EQ(kind.status, 2);
  EXPECT_EQ(kind.err,
            "mivo-app: import: no kind named poem; use \"dictation\", \"note\", \"meeting\" or "
            "\"transcript\"; see mivo-app import --help\n");
  // After "--", a name that starts with dashes is a file.
  const AppRun dashes = runApp({"import", "--library", library, "--", "--kind"}, socket);
  EXPECT_EQ(dashes.status, 1);
  EXPECT_TRUE(contains(dashes.err, "--kind")) << dashes.err;
  EXPECT_FALSE(contains(dashes.err, "needs a value")) << dashes.err;
}

// Which library a command works on, and who makes a missing one.
TEST(Library, OnlyServeAndImportMakeOneNamedWithLibrary) {
  TempFolder folder;
  const std::string socket = folder.path() + "/agent.sock";
  const std::string missing = folder.path() + "/new/l.sqlite";
  const AppRun settings = runApp({"settings", "--library", missing, "meeting", "off"}, socket);
  EXPECT_EQ(settings.status, 1);
  EXPECT_EQ(settings.err,
            "mivo-app: no library at " + missing + " (mivo-app import or serve makes one)\n");
  EXPECT_FALSE(std::filesystem::exists(missing));

  const AppRun imported = runApp(
      {"import", "--library", missing, "--kind", "note", MIVO_APP_SAMPLE "/meetings.json"}, socket);
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "mivo-app: created an empty library at " + missing + "\n");
  const AppRun again =
      runApp({"import", "--library", missing, MIVO_APP_SAMPLE "/meetings.json"}, socket);
  EXPECT_EQ(again.err, "");

  const AppRun changed = runApp({"settings", "--library", missing, "meeting", "off"}, socket);
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_TRUE(changed.out.starts_with("Settings in " + missing + " (given with --library)\n"))
      << changed.out;
  EXPECT_TRUE(contains(changed.out, "(meeting): off\n")) << changed.out;
}

TEST(Library, SettingsWithoutLibraryChangeTheOneTheRunningAppServes) {
  ServedApp app;
  const std::map<std::string, std::optional<std::string>> environment = {
      {"HOME", app.folder()}, {"XDG_DATA_HOME", app.folder() + "/data"}};
  const AppRun run = runApp({"settings", "meeting", "off"}, app.socketPath(), environment);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Settings in " + app.libraryPath() + " (the library the app on " +
                                  app.socketPath() + " serves)\n"))
      << run.out;
  EXPECT_TRUE(app.call("get_meeting", R"({"id":"meet0001"})").isError);
  EXPECT_FALSE(std::filesystem::exists(app.folder() + "/data"));
  app.stop();

  // With no app there, the default library, made on first use.
  const AppRun alone = runApp({"settings"}, app.socketPath(), environment);
  EXPECT_EQ(alone.status, 0) << alone.err;
  const std::string fallback = app.folder() + "/data/Mivo/library.sqlite";
  EXPECT_TRUE(alone.out.starts_with("Settings in " + fallback +
                                    " (the default library; no app serves on " + app.socketPath() +
                                    ")\n"))
      << alone.out;
  EXPECT_EQ(alone.err, "");
  EXPECT_TRUE(std::filesystem::exists(fallback));
}

TEST(Library, ItemCommandsWithoutLibraryWorkOnTheOneTheRunningAppServes) {
  ServedApp app;
  const std::map<std::string, std::optional<std::string>> environment = {
      {"HOME", app.folder()}, {"XDG_DATA_HOME", app.folder() + "/data"}};
  const std::string note = app.folder() + "/note.md";
  std::ofstream(note) << "# Packing list\nBoots.\n";
  const std::string kept = app.folder() + "/kept";
  std::filesystem::create_directory(kept);
  std::ofstream(kept + "/tent.md") << "# Tent\nPegs.\n";
  const std::string named = "mivo-app: the library the app on " + app.socketPath() +
                            " serves: " + app.libraryPath() + "\n";
  const struct {
    std::vector<std::string> arguments;
    std::string out;  // a part of it
  } cases[] = {
      {{"import", note}, "; " + app.libraryPath() + " holds 7 items.\n"},
      {{"list", "--limit", "1"}, "  note        "},
      {{"show", "dict0002"}, "\"id\":\"dict0002\""},
      {{"export", "--kind", "note"}, "Packing list"},
      {{"delete", "dict0002"}, "Deleted 1 item; " + app.libraryPath() + " holds 6 items.\n"},
      {{"folders", "add", kept}, "0 skipped; " + app.libraryPath() + " holds 7 items.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    const AppRun run = runApp(c.arguments, app.socketPath(), environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, named);
    EXPECT_TRUE(contains(run.out, c.out)) << run.out;
  }
  EXPECT_TRUE(contains(app.call("search_library", R"({"query":"boots"})").text, "Packing list"));
  EXPECT_FALSE(std::filesystem::exists(app.folder() + "/data"));
}

}  // namespace
}  // namespace mivo::app
