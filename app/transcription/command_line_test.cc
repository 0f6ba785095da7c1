// Command lines: how the written form splits into words, and placeholders
// filled in without ever splitting again.
#include "app/transcription/command_line.h"

#include <gtest/gtest.h>

namespace mivo::app {
namespace {

TEST(TranscriberCommandLine, SplitsAtBlanksWithDoubleQuotesOnly) {
  using Words = CommandWords;
  const std::pair<const char*, Words> cases[] = {
      {"whisper -f {file}", {"whisper", "-f", "{file}"}},
      {"  a\t b  ", {"a", "b"}},
      {R"(w -m "/models/my model.bin" -f {file})",
       {"w", "-m", "/models/my model.bin", "-f", "{file}"}},
      {R"(w -o"a b"c "")", {"w", "-oa bc", ""}},
      // Nothing a shell would act on is special.
      {R"(w 'a b' $HOME ~ *.mp3 a;b | > a\ b)",
       {"w", "'a", "b'", "$HOME", "~", "*.mp3", "a;b", "|", ">", "a\\", "b"}},
      {R"(["w", "say \"hi\"", "{file}"])", {"w", "say \"hi\"", "{file}"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseCommandLine(text), expected);
    EXPECT_EQ(parseCommandLine(formatCommandLine(expected)), expected);
    EXPECT_EQ(readStoredCommand(storedCommand(expected)), expected);
  }
  const CommandWords bracket = {"[", "-f", "{file}", "]"};
  EXPECT_EQ(parseCommandLine(formatCommandLine(bracket)), bracket);
  for (const char* bad : {"", "   ", R"(w "open)", "[]", R"(["w", 1])", "[not json"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseCommandLine(bad), Error);
  }
}

TEST(TranscriberCommandLine, PlaceholdersAreFilledInOnePassAndNeverSplit) {
  const CommandWords words = {"t", "-f", "{file}", "--out={out}/text", "{file}{out}"};
  const std::string path = "/a b/{out} \"x\"; rm -rf {file}.mp3";
  EXPECT_EQ(substitute(words, {{"{file}", path}, {"{out}", "/o"}}),
            (CommandWords{"t", "-f", path, "--out=/o/text", path + "/o"}));
  EXPECT_TRUE(mentions(words, "{out}"));
  EXPECT_FALSE(mentions(words, "{url}"));
}

}  // namespace
}  // namespace mivo::app
