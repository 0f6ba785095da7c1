// The built mivo-app serving a library with a kept folder: real file
// operations on the folder, and what search finds over the real socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/store/item_store.h"
#include "library/agent_wire.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

using testkit::AppRun;
using testkit::runApp;
using testkit::TempFolder;

// How long a change may take to show, at most, before a test gives up: far
// beyond the two seconds it is meant to take, for a loaded machine.
constexpr auto kDeadline = std::chrono::seconds(10);

// A kept folder of notes, served by the built mivo-app in the background.
class WatchedFolder : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(notes());
    write("a.md", "# Alpha\nThe zebra note.\n");
    write("b.md", "# Beta\nThe okapi note.\n");
    const AppRun kept = runApp({"folders", "add", "--library", library(), notes()}, socket());
    ASSERT_EQ(kept.status, 0) << kept.err;
  }
  void TearDown() override {
    if (pid_ <= 0) return;
    const FileDescriptor watch(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    ASSERT_TRUE(watch);
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    pollfd exited{watch.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&exited, 1, -1), 1);
  }

  std::string notes() const { return folder_.path() + "/notes"; }
  std::string library() const { return folder_.path() + "/library.sqlite"; }
  std::string socket() const { return folder_.path() + "/agent.sock"; }

  void serve() {
    const AppRun started = runApp(
        {"serve", "--library", library(), "--background", "--log", folder_.path() + "/app.log"},
        socket());
    ASSERT_EQ(started.status, 0) << started.err;
    pid_ = std::stoi(started.out);
  }
  void write(const std::string& name, const std::string& content) {
    std::ofstream(notes() + "/" + name, std::ios::binary) << content;
  }
  void rename(const std::string& from, const std::string& to) {
    std::filesystem::rename(notes() + "/" + from, notes() + "/" + to);
  }
  // The titles of the items search_library finds for `word`.
  std::vector<std::string> found(const std::string& word) {
    const auto arguments = JSONValue::parse(R"({"query":")" + word + "\"}");
    const auto outcome =
        AgentWire::send({"Test client", "search_library", *arguments}, socket(), 10);
    const auto* reply = std::get_if<AgentWire::Reply>(&outcome);
    if (reply == nullptr) return {"(no reply)"};
    std::vector<std::string> titles;
    const std::string hit = ". Note \"";
    for (std::size_t at = 0; (at = reply->text.find(hit, at)) != std::string::npos;) {
      at += hit.size();
      titles.push_back(reply->text.substr(at, reply->text.find('"', at) - at));
    }
    return titles;
  }
  // Searches until each word finds the titles given and the library's items
  // were made from `paths`, one each, or kDeadline passes.
  void await(const std::map<std::string, std::vector<std::string>>& expected,
             const std::vector<std::string>& paths) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    std::map<std::string, std::vector<std::string>> seen;
    do {
      for (const auto& [word, titles] : expected) seen[word] = found(word);
      if (seen == expected && files() == paths) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    for (const auto& [word, titles] : expected)
      EXPECT_EQ(seen[word], titles) << "searching for " << word;
    EXPECT_EQ(files(), paths);
  }
  // The files the library's items were made from, each once.
  std::vector<std::string> files() {
    std::vector<std::string> paths;
    for (const FileRecord& file : ItemStore(library()).filesUnder(notes()))
      paths.push_back(file.path.substr(notes().size() + 1));
    return paths;
  }

  TempFolder folder_;
  pid_t pid_ = -1;
};

TEST_F(WatchedFolder, AFileChangedBeforeTheAppStartsIsSyncedAtItsStart) {
  write("a.md", "# Alpha\nThe lemur note.\n");
  serve();
  await({{"lemur", {"Alpha"}}, {"zebra", {}}}, {"a.md", "b.md"});
}

TEST_F(WatchedFolder, ASaveReplacesTheItem) {
  serve();
  write("a.md", "# Alpha\nThe giraffe note.\n");
  await({{"giraffe", {"Alpha"}}, {"zebra", {}}}, {"a.md", "b.md"});
}

// An editor's save: the new text into a file beside the note, renamed onto it.
TEST_F(WatchedFolder, AnEditorsRenameOverReplacesTheItem) {
  serve();
  write("a.md.new", "# Alpha\nThe ibex note.\n");
  rename("a.md.new", "a.md");
  write("b.tmp.md", "# Beta\nThe tapir note.\n");
  rename("b.tmp.md", "b.md");
  await({{"ibex", {"Alpha"}}, {"tapir", {"Beta"}}, {"zebra", {}}, {"okapi", {}}}, {"a.md", "b.md"});
}

TEST_F(WatchedFolder, ADeleteAndARenameLeaveOneItemPerFile) {
  serve();
  std::filesystem::remove(notes() + "/b.md");
  rename("a.md", "alpha.md");
  await({{"okapi", {}}, {"zebra", {"Alpha"}}}, {"alpha.md"});
}

TEST_F(WatchedFolder, ANoteInANewFolderIsFound) {
  serve();
  std::filesystem::create_directories(notes() + "/2026/december");
  write("2026/december/c.md", "# Gamma\nThe quokka note.\n");
  const std::vector<std::string> paths = {"2026/december/c.md", "a.md", "b.md"};
  await({{"quokka", {"Gamma"}}}, paths);
  // The new folders are watched too.
  write("2026/december/c.md", "# Gamma\nThe wombat note.\n");
  await({{"wombat", {"Gamma"}}, {"quokka", {}}}, paths);
}

// A kept folder moved away (a disk unmounted) leaves its items alone, and is
// followed again, with what changed meanwhile, once it is back.
TEST_F(WatchedFolder, AFolderGoneKeepsItsItemsUntilItIsBack) {
  serve();
  std::filesystem::rename(notes(), notes() + "-away");
  const std::string log = folder_.path() + "/app.log";
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  auto logged = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  while (logged().find(notes() + " is missing") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_THAT(logged(), testing::HasSubstr(notes() + " is missing; its items stay"));
  EXPECT_EQ(files(), (std::vector<std::string>{"a.md", "b.md"}));

  std::ofstream(notes() + "-away/a.md") << "# Alpha\nThe marmot note.\n";
  std::filesystem::rename(notes() + "-away", notes());
  await({{"marmot", {"Alpha"}}, {"okapi", {"Beta"}}}, {"a.md", "b.md"});
}

// The sync at start names the files it skips, one line each.
TEST_F(WatchedFolder, ASyncLogsTheFilesItSkipsOneALine) {
  write("c.txt", "Plain text.\n");
  write("d.txt", "More plain text.\n");
  serve();
  const std::string log = folder_.path() + "/app.log";
  const auto skipped = [&](const std::string& name) {
    return " warning: Skipped " + notes() + "/" + name +
           ": is plain text, read only in a folder kept with --kind.\n";
  };
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  auto logged = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  while (logged().find(skipped("d.txt")) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_THAT(logged(), testing::HasSubstr(skipped("c.txt")));
  EXPECT_THAT(logged(), testing::HasSubstr(skipped("d.txt")));
}

TEST_F(WatchedFolder, ABurstOfSavesEndsAsTheLastOne) {
  serve();
  for (int i = 0; i < 50; ++i)
    write("a.md", "# Alpha\nSave number" + std::to_string(i) + " of the burst.\n");
  await({{"number49", {"Alpha"}}, {"number48", {}}, {"zebra", {}}}, {"a.md", "b.md"});
}

// What a kept folder ignores is no item when saved while the app serves,
// and a change of its .mivoignore judges the folder anew; a kept folder
// inside it keeps its own files until it is given up.
TEST_F(WatchedFolder, IgnoredPathsAndFoldersInsideAreHonoured) {
  std::filesystem::create_directories(notes() + "/Meetings");
  std::filesystem::create_directories(notes() + "/Drafts");
  write(".mivoignore", "Drafts/\n");
  ASSERT_EQ(
      runApp({"folders", "add", "--library", library(), "--kind", "meeting", notes() + "/Meetings"},
             socket())
          .status,
      0);
  serve();
  write("Drafts/c.md", "# Gamma\nThe quokka note.\n");
  write("Meetings/standup.md", "Anna: the walrus update.\n");
  write("d.md", "# Delta\nThe kudu note.\n");
  await({{"kudu", {"Delta"}}, {"quokka", {}}, {"walrus", {}}},
        {"Meetings/standup.md", "a.md", "b.md", "d.md"});

  write(".mivoignore", "Drafts/\nb.md\n");
  await({{"okapi", {}}}, {"Meetings/standup.md", "a.md", "d.md"});

  ASSERT_EQ(
      runApp({"folders", "remove", "--library", library(), notes() + "/Meetings"}, socket()).status,
      0);
  await({{"walrus", {"standup"}}}, {"Meetings/standup.md", "a.md", "d.md"});
}

}  // namespace
}  // namespace mivo::app
