// The string reader and writer look at text sixteen bytes at a time; these
// tests hold them to a byte-at-a-time reference over many generated strings.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "library/json_value.h"
#include "library/utf8.h"

namespace mivo {
namespace {

// The writer's rules, one byte at a time: invalid UTF-8 becomes U+FFFD.
std::string referenceEncode(std::string_view text, bool slash) {
  std::string out = "\"";
  const std::string valid = repairUtf8(text);
  for (const char ch : valid) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '/': out += slash ? "\\/" : "/"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// Strings of every length up to a few blocks, drawn from bytes that matter
// to the scan (escapes, "/", every UTF-8 lead and continuation kind, plain
// letters), so that special bytes fall at every offset of a block.
std::string generated(std::mt19937& random) {
  static constexpr std::string_view kPieces[] = {"a",
                                                 "b",
                                                 "xyzxyzxyz",
                                                 "\"",
                                                 "\\",
                                                 "/",
                                                 "\n",
                                                 "\t",
                                                 "\x01",
                                                 "\x1f",
                                                 "\x7f",
                                                 "\xC3\xA9",
                                                 "\xE2\x86\x92",
                                                 "\xF0\x9F\x98\x80",
                                                 "\xC3",
                                                 "\x80",
                                                 "\xED\xA0\x80",
                                                 "\xF4\x90\x80\x80",
                                                 "\xFF",
                                                 " "};
  std::uniform_int_distribution<std::size_t> pieces(0, 40);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::string text;
  for (std::size_t n = pieces(random); n > 0; --n) text += kPieces[pick(random)];
  return text;
}

TEST(JSONString, WritesWhatTheByteAtATimeRulesGive) {
  std::mt19937 random(20261212);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = generated(random);
    SCOPED_TRACE(testing::PrintToString(text));
    for (const bool slash : {false, true}) {
      std::string out;
      ASSERT_TRUE(JSONValue::string(text).encode(
          out, slash ? JSONValue::Slash::escaped : JSONValue::Slash::plain));
      EXPECT_EQ(out, referenceEncode(text, slash));
      out = "[";
      JSONValue::encodeString(out, text,
                              slash ? JSONValue::Slash::escaped : JSONValue::Slash::plain);
      EXPECT_EQ(out, "[" + referenceEncode(text, slash));
    }
  }
}

TEST(JSONString, ReadsBackWhatItWrites) {
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = repairUtf8(generated(random));
    SCOPED_TRACE(testing::PrintToString(text));
    for (const auto slash : {JSONValue::Slash::plain, JSONValue::Slash::escaped}) {
      std::string token;
      ASSERT_TRUE(JSONValue::string(text).encode(token, slash));
      const auto parsed = JSONValue::parse(token);
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->stringValue(), text);
      // Every strict prefix is cut off inside the string and must fail.
      for (std::size_t n = 0; n < token.size(); ++n)
        ASSERT_FALSE(JSONValue::parse(std::string_view(token).substr(0, n))) << n;
    }
  }
}

// Long strings are measured before they are read, by their closing
// quotation mark: escaped quotation marks and runs of backslashes before
// one must not end the measure early, nor a missing one mislead it.
TEST(JSONString, ReadsLongStringsWithQuotesAndBackslashRuns) {
  std::mt19937 random(11);
  for (int i = 0; i < 20; ++i) {
    std::string text;
    while (text.size() < 70000) text += generated(random);
    text = repairUtf8(text);
    std::string token;
    ASSERT_TRUE(JSONValue::string(text).encode(token, JSONValue::Slash::escaped));
    const auto parsed = JSONValue::parse("[" + token + "," + token + "]");
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->arrayValue()->size(), 2u);
    EXPECT_EQ((*parsed->arrayValue())[0].stringValue(), text);
    EXPECT_EQ((*parsed->arrayValue())[1].stringValue(), text);
    token.pop_back();  // no closing quotation mark
    EXPECT_FALSE(JSONValue::parse(token));
    EXPECT_FALSE(JSONValue::parse(token + "\\\""));
  }
}

TEST(JSONString, RefusesRawControlCharactersAndInvalidUtf8AtEveryOffset) {
  for (const std::string_view bad :
       {"\n", "\x01", "\x1f", "\xC3", "\x80", "\xFF", "\xED\xA0\x80"}) {
    for (std::size_t offset = 0; offset < 40; ++offset) {
      const std::string token = "\"" + std::string(offset, 'a') + std::string(bad) + "bbbb\"";
      SCOPED_TRACE(testing::PrintToString(token));
      EXPECT_FALSE(JSONValue::parse(token));
    }
  }
}

}  // namespace
}  // namespace mivo
