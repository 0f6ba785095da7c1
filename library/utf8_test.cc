#include "library/utf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace mivo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

TEST(Utf8, RepairReplacesEachMaximalIllFormedSubpart) {
  const std::string r(kReplacement);
  const struct {
    std::string_view input;
    std::string expected;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80",
       true},
      {"a\xFF"
       "b",
       "a" + r + "b", false},
      {"\xC0\xAF", r + r, false},                  // overlong: two lone bytes
      {"\xE2\x82", r, false},                      // truncated at the end: one subpart
      {"\xE2\x82x", r + "x", false},               // truncated before ASCII
      {"\xF0\x9F\x98", r, false},                  // truncated four-byte sequence
      {"\xED\xA0\x80", r + r + r, false},          // a surrogate: no valid prefix
      {"\xF4\x90\x80\x80", r + r + r + r, false},  // above U+10FFFF
      {"\x80\x80", r + r, false},                  // stray continuation bytes
      {"\xF5", r, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(repairUtf8(c.input), c.expected);
    EXPECT_EQ(isValidUtf8(c.input), c.valid);
  }
}

TEST(Utf8, VisibleTextEscapesWhatATerminalWouldObey) {
  const struct {
    std::string_view input, expected;
  } cases[] = {
      {"Caf\xC3\xA9 \xF0\x9F\x8E\x89 C:\\notes", "Caf\xC3\xA9 \xF0\x9F\x8E\x89 C:\\notes"},
      {"one\ntwo\r\tthree", "one\\ntwo\\r\\tthree"},
      {"\x1B[31mred\x1B[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string_view("nul\0bel\a del\x7F", 13), "nul\\x00bel\\x07 del\\x7f"},
      {"csi\xC2\x9B"
       "2J nbsp\xC2\xA0",
       "csi\\u009b2J nbsp\xC2\xA0"},
      {"bad\xFF\xC3", "bad\\xff\\xc3"},
      // What reorders or hides text: "report\u202egnp.exe" shows as "report exe.png".
      {"report\xE2\x80\xAEgnp.exe", "report\\u202egnp.exe"},
      {"a\xE2\x80\x8B"
       "b\xEF\xBB\xBF\xE2\x81\xA6"
       "c\xD8\x9C",
       "a\\u200bb\\ufeff\\u2066c\\u061c"},
      // Joiners stay: emoji and scripts are written with them.
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(visibleText(c.input), c.expected);
  }
}

TEST(Utf8, BoundaryStepsBackOutOfACharacter) {
  // "aé€😀": a at 0, é at 1-2, € at 3-5, 😀 at 6-9.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {9, 6}, {10, 10}, {99, 10},
  };
  for (const auto& [at, boundary] : cases) {
    SCOPED_TRACE(at);
    EXPECT_EQ(utf8Boundary(text, at), boundary);
  }
}

// Every code point read back from the bytes appendCodePoint() writes, and
// each byte that starts no well-formed sequence read as none, one at a time.
TEST(Utf8, CodePointsReadBackAndIllFormedBytesReadAsNone) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text;
    appendCodePoint(text, c);
    text += 'x';
    std::size_t at = 0;
    ASSERT_EQ(nextCodePoint(text, at), c);
    ASSERT_EQ(at, text.size() - 1);
  }
  const std::string_view illFormed = "\xC0\xAF\xE2\x82x\xED\xA0\x80\xF5";
  std::vector<std::optional<char32_t>> read;
  for (std::size_t at = 0; at < illFormed.size();) read.push_back(nextCodePoint(illFormed, at));
  const std::optional<char32_t> none;
  EXPECT_EQ(read, (std::vector<std::optional<char32_t>>{none, none, none, none, U'x', none, none,
                                                        none, none}));
}

TEST(Utf8, TextEqualityIsCanonicalEquivalence) {
  EXPECT_TRUE(textEqual("ping", "ping"));
  EXPECT_FALSE(textEqual("ping", "Ping"));
  EXPECT_TRUE(textEqual("caf\xC3\xA9", "cafe\xCC\x81"));
  EXPECT_TRUE(textEqual("K", "\xE2\x84\xAA"));  // KELVIN SIGN
  EXPECT_FALSE(textEqual("caf\xC3\xA9", "cafe"));
  // Compatibility forms are not canonical: the ligature stays itself.
  EXPECT_FALSE(textEqual("\xEF\xAC\x81", "fi"));
}

}  // namespace
}  // namespace mivo
