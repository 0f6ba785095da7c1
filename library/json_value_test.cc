#include "library/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace mivo {
namespace {

using Kind = JSONValue::Kind;

std::string lineOf(std::string_view text) {
  const auto v = JSONValue::parse(text);
  return v ? v->line() : "<absent>";
}

TEST(JSONValueParse, RoundTripsThroughLine) {
  const struct {
    std::string_view input, line;
  } cases[] = {
      {R"({"b":1,"a":2})", "{\"a\":2,\"b\":1}\n"},
      {"1.0", "1\n"},
      {"-0", "0\n"},
      {"-0.0e5", "0\n"},
      {"1e2", "100\n"},
      {"10e-1", "1\n"},
      {"0.5", "0.5\n"},
      {"-32700", "-32700\n"},
      {"999999999999999", "999999999999999\n"},
      {"1e15", "1e+15\n"},
      {"123456789012345678901234567890", "1.2345678901234568e+29\n"},
      {"0.1", "0.1\n"},
      {"1e-400", "0\n"},
      {"2.5e-324", "5e-324\n"},
      {" \t\r\n[ true , null , \"x/y\" ] \n", "[true,null,\"x/y\"]\n"},
      {R"({"a":[true,null,"x/y"],"c":0.5,"b":1})",
       "{\"a\":[true,null,\"x/y\"],\"b\":1,\"c\":0.5}\n"},
      {R"("\u00e9\u2192\ud83d\ude00")", "\"\xC3\xA9\xE2\x86\x92\xF0\x9F\x98\x80\"\n"},
      {R"("\/\b\f\n\r\t\"\\")", "\"/\\b\\f\\n\\r\\t\\\"\\\\\"\n"},
      {R"("\u0001\u001f\u007f")", "\"\\u0001\\u001f\x7F\"\n"},
      {R"({"k":1,"k":2})", "{\"k\":2}\n"},
      {R"({"z":{"y":1,"x":[{"b":0,"a":0}]}})", "{\"z\":{\"x\":[{\"a\":0,\"b\":0}],\"y\":1}}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(lineOf(c.input), c.line);
    EXPECT_FALSE(JSONValue::syntaxError(c.input).has_value());
  }
}

TEST(JSONValueParse, RefusesWhatIsNotOneStrictValue) {
  const std::string_view cases[] = {
      "",
      "   ",
      R"({"a":1} x)",
      "[1,]",
      "{'a':1}",
      "NaN",
      "Infinity",
      "-Infinity",
      "01",
      "1.",
      ".5",
      "+1",
      "1e",
      "1e+",
      "-",
      "[1 2]",
      R"({"a" 1})",
      R"({a:1})",
      "tru",
      "nul",
      "[",
      "{",
      R"({"a":1,})",
      "\"abc",
      "\"\t\"",
      R"("\x")",
      R"("\u12")",
      R"("\ud800")",
      R"("\udc00x")",
      R"("\ud800\u0041")",
      "1e400",
      "-1e400",
      "\xEF\xBB\xBF{}",
      "\"\xFF\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "/* c */ 1",
      "[1]]",
      std::string_view("1\0", 2),
  };
  for (const auto text : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_FALSE(JSONValue::parse(text).has_value());
    EXPECT_TRUE(JSONValue::syntaxError(text).has_value());
  }
}

TEST(JSONValueSyntaxError, PointsAtTheFirstFault) {
  const struct {
    std::string_view text;
    std::size_t line, column;
    std::string_view message;
  } cases[] = {
      {"", 1, 1, "unexpected end of text, expected a value"},
      {"{\n  \"a\": 1,\n  \"b\": [1, 2,, 3]\n}", 3, 14, "unexpected ',', expected a value"},
      {"[1,\r\n 2 3]", 2, 4, "unexpected '3', expected ',' or ']'"},
      {"[1, 2,\n]", 1, 6, "a comma before ']'"},
      {"{\"a\": 1,}", 1, 8, "a comma before '}'"},
      {"{'a': 1}", 1, 2, "unexpected \"'\", expected a key in double quotes"},
      {"{a: 1}", 1, 2, "unexpected 'a', expected a key in double quotes"},
      {"{\"a\" 1}", 1, 6, "unexpected '1', expected ':'"},
      {"{\"a\": 1", 1, 8, "unexpected end of text, expected ',' or '}'"},
      {"{\"a\": 1} x", 1, 10, "unexpected 'x' after the value"},
      {"[True]", 1, 2, "unexpected 'T', expected a value"},
      {"[tru]", 1, 2, "expected 'true'"},
      {"\xEF\xBB\xBF{}", 1, 1, "a byte-order mark before the value"},
      // Columns count characters: "é" and "→" are one each.
      {"{\"caf\xC3\xA9\xE2\x86\x92\": x}", 1, 11, "unexpected 'x', expected a value"},
      {"[\xE2\x80\x9Cquoted\xE2\x80\x9D]", 1, 2, "unexpected '\xE2\x80\x9C', expected a value"},
      {"[\"ab\xFF\"]", 1, 5, "byte 0xFF in a string is not UTF-8"},
      {"[\x01]", 1, 2, "unexpected control character U+0001, expected a value"},
      {"\"line\nbreak\"", 1, 6, "control character U+000A in a string (write it as an escape)"},
      {"[\"abc]", 1, 2, "a string without its closing '\"'"},
      {"\"a\\", 1, 1, "a string without its closing '\"'"},
      {R"("C:/dir\x")", 1, 8, "unknown escape \\ followed by 'x'"},
      {R"("\u12G4")", 1, 2, "\\u not followed by four hexadecimal digits"},
      {R"("\udc00")", 1, 2, "a low surrogate escape without a high one before it"},
      {R"("ab\ud800\u0041")", 1, 4, "a high surrogate escape without a low one after it"},
      {"[01]", 1, 2, "a number with a leading zero"},
      {"-", 1, 2, "unexpected end of text, expected a digit"},
      {"[1.]", 1, 4, "unexpected ']', expected a digit after '.'"},
      {"1e+x", 1, 4, "unexpected 'x', expected a digit in the exponent"},
      {"[0, -1e400]", 1, 5, "a number beyond the double range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    ASSERT_FALSE(JSONValue::parse(c.text).has_value());
    const auto error = JSONValue::syntaxError(c.text);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->line, c.line);
    EXPECT_EQ(error->column, c.column);
    EXPECT_EQ(error->message, c.message);
  }
}

TEST(JSONValueSyntaxError, NestingLimitIsTheReaders) {
  const std::string deep =
      std::string(JSONValue::kMaxDepth, '[') + "1" + std::string(JSONValue::kMaxDepth, ']');
  EXPECT_FALSE(JSONValue::syntaxError(deep).has_value());
  const auto error = JSONValue::syntaxError("[" + deep + "]");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->column, static_cast<std::size_t>(JSONValue::kMaxDepth) + 1);
  EXPECT_EQ(error->message, "nesting deeper than 512 levels");
  EXPECT_TRUE(JSONValue::syntaxError(std::string(1000000, '[')).has_value());
}

TEST(JSONValueParse, ScalarsAtTheTopAreValues) {
  EXPECT_EQ(JSONValue::parse("5")->kind(), Kind::number);
  EXPECT_EQ(JSONValue::parse("\"5\"")->kind(), Kind::string);
  EXPECT_EQ(JSONValue::parse("true")->kind(), Kind::boolean);
  EXPECT_EQ(JSONValue::parse("null")->kind(), Kind::null);
}

TEST(JSONValueParse, NestingLimit) {
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_TRUE(JSONValue::parse(nested(JSONValue::kMaxDepth)).has_value());
  EXPECT_FALSE(JSONValue::parse(nested(JSONValue::kMaxDepth + 1)).has_value());
  EXPECT_FALSE(JSONValue::parse(std::string(1000000, '[')).has_value());
  std::string objects;
  for (int i = 0; i < JSONValue::kMaxDepth + 1; ++i) objects += "{\"a\":";
  objects += "1" + std::string(JSONValue::kMaxDepth + 1, '}');
  EXPECT_FALSE(JSONValue::parse(objects).has_value());
}

TEST(JSONValueParse, EveryStrictPrefixOfADocumentFails) {
  const std::string doc =
      R"({"id":7,"method":"tools/call","params":{"name":"get_note","arguments":{"id":"n-1","x":[1.5e3,-0,true,false,null,"\u00e9\ud83d\ude00"]}}})";
  ASSERT_TRUE(JSONValue::parse(doc).has_value());
  for (std::size_t n = 0; n < doc.size(); ++n) {
    SCOPED_TRACE(doc.substr(0, n));
    EXPECT_FALSE(JSONValue::parse(std::string_view(doc).substr(0, n)).has_value());
    EXPECT_TRUE(JSONValue::syntaxError(std::string_view(doc).substr(0, n)).has_value());
  }
}

TEST(JSONValueDestroy, DeepValuesBuiltInCodeAreTornDownWithoutRecursion) {
  JSONValue v = JSONValue::number(1);
  for (int i = 0; i < 1000000; ++i) {
    JSONValue::Array a;
    a.push_back(std::move(v));
    v = JSONValue::array(std::move(a));
  }
  JSONValue w = JSONValue::null();
  for (int i = 0; i < 1000000; ++i) {
    JSONValue::Object o;
    o.emplace_back("k", std::move(w));
    w = JSONValue::object(std::move(o));
  }
  // Destruction at the end of scope is the test: it must not exhaust the stack.
}

TEST(JSONValueLookup, MembersAndAccessors) {
  const JSONValue v = *JSONValue::parse(R"({"id":null,"s":"","n":2.9,"a":[1],"o":{}})");
  ASSERT_NE(v.member("id"), nullptr);
  EXPECT_TRUE(v.member("id")->isNull());
  EXPECT_EQ(v.member("x"), nullptr);
  EXPECT_EQ(v.member("s")->stringValue(), "");
  EXPECT_FALSE(v.member("n")->stringValue());
  EXPECT_EQ(v.member("o")->arrayValue(), nullptr);
  EXPECT_EQ(v.member("a")->arrayValue()->size(), 1u);
  for (const char* other : {"[1]", "\"id\"", "5", "null", "true"})
    EXPECT_EQ(JSONValue::parse(other)->member("id"), nullptr) << other;
}

TEST(JSONValueLookup, KeysCompareAsText) {
  // "é" precomposed in the text, decomposed in the key looked up; and the
  // Kelvin sign, whose NFC form is the letter K.
  const JSONValue v = *JSONValue::parse("{\"caf\xC3\xA9\":1,\"\xE2\x84\xAA\":2}");
  ASSERT_NE(v.member("cafe\xCC\x81"), nullptr);
  EXPECT_EQ(v.member("cafe\xCC\x81")->intValue(), 1);
  ASSERT_NE(v.member("K"), nullptr);
  EXPECT_EQ(v.member("K")->intValue(), 2);
  EXPECT_EQ(v.member("k"), nullptr);
}

TEST(JSONValueLookup, KeysEqualAsTextKeepTheLastMember) {
  const JSONValue v = *JSONValue::parse("{\"caf\xC3\xA9\":1,\"b\":0,\"cafe\xCC\x81\":2}");
  ASSERT_EQ(v.objectValue()->size(), 2u);
  EXPECT_EQ(v.line(), "{\"b\":0,\"cafe\xCC\x81\":2}\n");
  const JSONValue w = *JSONValue::parse("{\"cafe\xCC\x81\":1,\"caf\xC3\xA9\":2}");
  EXPECT_EQ(w.line(), "{\"caf\xC3\xA9\":2}\n");
}

TEST(JSONValueParse, RepeatedKeysRefusedOnRequest) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":1,"b":2})", nullptr},
      {R"({"a":1,"b":2,"a":3})", "a"},
      {R"([{"x":{"deep":1,"deep":2}}])", "deep"},
      {"{\"caf\xC3\xA9\":1,\"cafe\xCC\x81\":2}", ""},
  };
  for (const auto& [text, repeated] : cases) {
    SCOPED_TRACE(text);
    std::string key = "unset";
    EXPECT_EQ(JSONValue::parse(text, &key).has_value(), repeated == nullptr);
    EXPECT_EQ(key, repeated == nullptr ? "unset" : repeated);
    EXPECT_TRUE(JSONValue::parse(text).has_value());
  }
}

TEST(JSONValueIntValue, Table) {
  const struct {
    std::string_view json;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {R"("+42")", 42},
      {R"("-7")", -7},
      {R"("007")", 7},
      {R"(" 42")", std::nullopt},
      {R"("42 ")", std::nullopt},
      {R"("4.0")", std::nullopt},
      {R"("1e3")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("-")", std::nullopt},
      {R"("+")", std::nullopt},
      {R"("+-1")", std::nullopt},
      {R"("1_000")", std::nullopt},
      {"\"\xD9\xA3\"", std::nullopt},  // ARABIC-INDIC DIGIT THREE
      {R"("9223372036854775807")", INT64_MAX},
      {R"("9223372036854775808")", std::nullopt},
      {R"("-9223372036854775808")", INT64_MIN},
      {R"("-9223372036854775809")", std::nullopt},
      {R"("00000000000000000000000001")", 1},
      {"2.9", 2},
      {"-2.9", -2},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"1e300", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(JSONValue::parse(c.json)->intValue(), c.expected);
  }
  EXPECT_EQ(JSONValue::number(std::nan("")).intValue(), std::nullopt);
}

TEST(JSONValueWrite, NumbersAndStrings) {
  const struct {
    JSONValue value;
    std::string_view line;
  } cases[] = {
      {JSONValue::number(3.0), "3"},
      {JSONValue::number(-0.0), "0"},
      {JSONValue::number(1e15 - 1), "999999999999999"},
      {JSONValue::number(-(1e15 - 1)), "-999999999999999"},
      {JSONValue::number(1e15), "1e+15"},
      {JSONValue::number(0.5), "0.5"},
      {JSONValue::number(1.0 / 3), "0.3333333333333333"},
      {JSONValue::number(5e-324), "5e-324"},
      {JSONValue::string("a/b"), "\"a/b\""},
      {JSONValue::string(std::string("\0\x01\x1f\x08\x0c", 5)), R"("\u0000\u0001\u001f\b\f")"},
      {JSONValue::string("line\nbreak"), R"("line\nbreak")"},
      {JSONValue::string("\xC3\xA9\xF0\x9F\x98\x80"), "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 are written as U+FFFD, so the line stays valid.
      {JSONValue::string("a\xFF"
                         "b\xE2\x82"),
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\""},
      {JSONValue::object({}), "{}"},
      {JSONValue::array({}), "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.value.line(), std::string(c.line) + "\n");
  }
}

TEST(JSONValueWrite, NonFiniteNumbersAnywhereMakeTheLineNull) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const JSONValue& v :
       {JSONValue::number(inf), JSONValue::number(std::nan("")),
        JSONValue::object(
            {{"a", JSONValue::array({JSONValue::number(1), JSONValue::number(-inf)})}})}) {
    EXPECT_EQ(v.line(), "null\n");
    std::string out;
    EXPECT_FALSE(v.encode(out, JSONValue::Slash::escaped));
  }
}

TEST(JSONValueWrite, SlashEscapedOnRequest) {
  std::string out;
  ASSERT_TRUE(JSONValue::string("/Users/me/talk.m4a").encode(out, JSONValue::Slash::escaped));
  EXPECT_EQ(out, R"("\/Users\/me\/talk.m4a")");
}

TEST(JSONValueWrite, LongStringsWithEscapesRoundTrip) {
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "plain words \"quoted\" back\\slash a/b \n\t\x01 \xC3\xA9\xE2\x86\x92\xF0\x9F\x98\x80 ";
  const JSONValue v = JSONValue::string(text);
  const std::string line = v.line();
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const auto back = JSONValue::parse(line);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->stringValue(), text);
}

TEST(JSONValueEquality, Table) {
  const auto p = [](std::string_view t) { return *JSONValue::parse(t); };
  EXPECT_EQ(JSONValue::object({{"a", JSONValue::number(1)}, {"b", JSONValue::number(2)}}),
            JSONValue::object({{"b", JSONValue::number(2)}, {"a", JSONValue::number(1)}}));
  EXPECT_NE(p("[1,2]"), p("[2,1]"));
  EXPECT_NE(p("1"), p("true"));
  EXPECT_NE(p("\"1\""), p("1"));
  EXPECT_EQ(p("0"), p("-0"));
  EXPECT_EQ(p("1"), p("1.0"));
  EXPECT_NE(JSONValue::number(std::nan("")), JSONValue::number(std::nan("")));
  EXPECT_EQ(p("null"), JSONValue::null());
  EXPECT_NE(p("{\"a\":1}"), p("{\"a\":1,\"b\":1}"));
  EXPECT_NE(p("{\"a\":1}"), p("{\"b\":1}"));
  EXPECT_EQ(p("\"caf\xC3\xA9\""), p("\"cafe\xCC\x81\""));
  EXPECT_EQ(p("{\"caf\xC3\xA9\":[1]}"), p("{\"cafe\xCC\x81\":[1]}"));
  EXPECT_NE(p("\"a\""), p("\"A\""));
}

// The public JSON conformance corpus, read in place: y_ must parse, n_ must
// fail, i_ may go either way but must not crash.
TEST(JSONTestSuite, Conformance) {
  const std::filesystem::path folder = std::filesystem::path(MIVO_JSON_TEST_SUITE) / "test_parsing";
  if (!std::filesystem::is_directory(folder))
    GTEST_SKIP() << "the JSONTestSuite corpus is not at " << folder;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto value = JSONValue::parse(bytes.str());
    ++files;
    EXPECT_EQ(JSONValue::syntaxError(bytes.str()).has_value(), !value.has_value()) << name;
    if (name.starts_with("y_")) {
      ASSERT_TRUE(value.has_value()) << name;
      EXPECT_EQ(JSONValue::parse(value->line()), value) << name;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(value.has_value()) << name;
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace mivo
