#include "app/import/file_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "library/agent_tools.h"

namespace mivo::app {
namespace {

using ::testing::HasSubstr;

// A type by its first extension, "-" for none.
std::string shown(const FileType* type) {
  return type == nullptr ? "-" : std::string(type->extensions.front());
}

TEST(FileTypes, AFileIsReadAsItsNameAndTheKindGivenSay) {
  const struct {
    const char* path;
    std::optional<Kind> kind;
    const char* inFolder;  // folderFileType()
    const char* named;     // namedFileType()
  } cases[] = {
      {"/n/a.md", {}, ".md", ".md"},
      {"/n/A.MarkDown", {}, ".md", ".md"},
      {"/n/a.md", Kind::meeting, ".md", ".md"},
      {"/n/a.txt", {}, "-", ".txt"},
      {"/n/a.txt", Kind::meeting, ".txt", ".txt"},
      {"/n/a.json", {}, ".json", ".json"},
      {"/n/a.json", Kind::note, ".txt", ".txt"},
      {"/n/a.NDJSON", {}, ".jsonl", ".jsonl"},
      {"/n/a.ndjson", Kind::dictation, ".txt", ".txt"},
      {"/n/a.srt", Kind::meeting, ".srt", ".srt"},
      {"/n/a.vtt", {}, ".vtt", ".vtt"},
      {"/n/a.aiff", {}, "-", ".txt"},
      {"/n/a.mp3", Kind::transcript, "-", ".txt"},
      {"/n/a.png", {}, "-", ".txt"},
      {"/n/md", {}, "-", ".txt"},
      {"/n/.md", Kind::note, "-", ".txt"},
      // A drawing is never read, whatever the kind; named, its reader refuses it.
      {"/n/Plan.Excalidraw.md", {}, "-", ".excalidraw.md"},
      {"/n/board.canvas", Kind::note, "-", ".excalidraw.md"},
      {"/n/excalidraw.md", {}, ".md", ".md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.kind ? " with a kind" : ""));
    EXPECT_EQ(shown(folderFileType(c.path, c.kind)), c.inFolder);
    EXPECT_EQ(shown(&namedFileType(c.path, c.kind)), c.named);
  }
}

TEST(FileTypes, EachExtensionTellsOneType) {
  std::vector<std::string_view> seen;
  for (const FileType& type : fileTypes())
    for (std::string_view extension : type.extensions) {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), extension), 0) << extension;
      seen.push_back(extension);
      EXPECT_EQ(fileTypeOf("a" + std::string(extension)), &type) << extension;
    }
}

// The kit's catalogue, below the app, lists the recording types in the
// transcribe tool's description: it must name the same as the table.
TEST(FileTypes, TheTranscribeToolNamesTheRecordingTypes) {
  std::string names;
  for (const FileType& type : fileTypes())
    if (type.form == FileForm::recording)
      names += (names.empty() ? "(" : ", ") + std::string(type.name);
  const AgentTool* tool = AgentTools::find(AgentTools::names::transcribeFile);
  ASSERT_NE(tool, nullptr);
  EXPECT_THAT(tool->description, HasSubstr(names + ")"));
}

}  // namespace
}  // namespace mivo::app
