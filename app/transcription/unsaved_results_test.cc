#include "app/transcription/unsaved_results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/error.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testkit::TempFolder;

Item result(const std::string& id, const std::string& text) {
  Item item;
  item.kind = Kind::transcript, item.id = id, item.title = "talk.wav", item.source = "/r/talk.wav";
  item.date = 1'800'000'000, item.state = TranscriptState::done, item.text = text;
  return item;
}

int modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

TEST(UnsavedResults, AreKeptPerLibraryUntilSaved) {
  TempFolder folder;
  const std::string path = folder.path() + "/state/Mivo/unsaved-results.jsonl";
  Item failed = result("b", "");
  failed.state = TranscriptState::failed, failed.failure = "The \"transcriber\"\nstopped.";
  const Item other = result("c", "Another library's words.");

  keepUnsaved(path, "/l/one.sqlite", {result("a", "Ünïcode words.\n"), failed});
  keepUnsaved(path, "/l/two.sqlite", {other});
  EXPECT_EQ(modeOf(folder.path() + "/state"), 0700);
  EXPECT_EQ(modeOf(folder.path() + "/state/Mivo"), 0700);
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_THAT(unsavedResults(path, "/l/one.sqlite"),
              ElementsAre(result("a", "Ünïcode words.\n"), failed));

  replaceUnsaved(path, "/l/one.sqlite", {failed});
  EXPECT_THAT(unsavedResults(path, "/l/one.sqlite"), ElementsAre(failed));
  EXPECT_THAT(unsavedResults(path, "/l/two.sqlite"), ElementsAre(other));
  EXPECT_EQ(modeOf(path), 0600);
  replaceUnsaved(path, "/l/one.sqlite", {});
  replaceUnsaved(path, "/l/two.sqlite", {});
  EXPECT_EQ(modeOf(path), -1);
  EXPECT_TRUE(unsavedResults(path, "/l/one.sqlite").empty());
}

// The file holds the person's words, and what it holds goes into the
// library: a file or folder another user could read or write is refused,
// and nothing is written through a symbolic link.
TEST(UnsavedResults, RefuseAFileOrFolderNotTheUsersAlone) {
  const struct {
    const char* made;
    std::function<void(const std::string& folder, const std::string& path)> make;
    const char* refusal;
  } cases[] = {
      {"a folder others may write",
       [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0777); },
       "can be written by other users (mode 0777)"},
      {"a file others may write",
       [](const std::string&, const std::string& path) {
         std::ofstream(path) << "";
         ::chmod(path.c_str(), 0622);
       },
       "can be written by other users (mode 0622)"},
      {"a symbolic link",
       [](const std::string& folder, const std::string& path) {
         std::ofstream(folder + "/elsewhere") << "";
         std::filesystem::create_symlink(folder + "/elsewhere", path);
       },
       "is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made);
    TempFolder temp;
    const std::string folder = temp.path() + "/Mivo", path = folder + "/unsaved-results.jsonl";
    ::mkdir(folder.c_str(), 0700);
    c.make(folder, path);
    for (const auto& use :
         {std::function<void()>([&] { keepUnsaved(path, "/l", {result("a", "x")}); }),
          std::function<void()>([&] { unsavedResults(path, "/l"); })}) {
      try {
        use();
        ADD_FAILURE() << "not refused";
      } catch (const Error& error) {
        EXPECT_THAT(error.what(), HasSubstr(c.refusal));
      }
    }
    if (std::filesystem::exists(folder + "/elsewhere")) {
      EXPECT_EQ(std::filesystem::file_size(folder + "/elsewhere"), 0u);
    }
  }
}

TEST(UnsavedResults, AFileThatIsNotResultsIsRefusedWhole) {
  TempFolder folder;
  const std::string path = folder.path() + "/unsaved-results.jsonl";
  keepUnsaved(path, "/l", {result("a", "x")});
  std::ofstream(path, std::ios::app) << "{\"library\":\"/l\",\"id\":\"b\"}\n";
  ::chmod(path.c_str(), 0600);
  EXPECT_THROW(unsavedResults(path, "/l"), Error);
}

}  // namespace
}  // namespace mivo::app
