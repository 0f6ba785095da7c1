// Our JSON reader against simdjson, an independent strict reader: on the
// JSONTestSuite corpus and the fuzz corpora both must accept and refuse the
// same texts, and give equal values for the texts they accept. The known
// differences are listed in kKnownDifferences, each with its reason.
//
// MIVO_DIFFERENTIAL_CORPORA may name more folders (colon-separated), such as
// the corpora that a long run of fuzz/run has grown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library/json_value.h"
#include "tests/differential/simdjson_reader.h"

namespace mivo {
namespace {

namespace fs = std::filesystem;

struct Input {
  std::string name;
  std::string bytes;
};

void readFolder(const fs::path& folder, std::vector<Input>& inputs) {
  if (!fs::is_directory(folder)) return;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    inputs.push_back({entry.path().string(), bytes.str()});
  }
}

// Calls `token` with every stretch of the text outside strings that holds no
// space, bracket, brace, colon or comma: numbers and literals.
template <typename F>
void forEachBareToken(std::string_view text, F token) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    const std::size_t end = text.find_first_of(" \t\r\n[]{}:,\"", i);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > i) token(text.substr(i, stop - i));
    i = stop == i ? i + 1 : stop;
  }
}

// True when the text holds an integer token (no fraction, no exponent) that
// fits neither a signed nor an unsigned 64-bit integer.
bool holdsIntegerBeyond64Bits(std::string_view text) {
  bool found = false;
  forEachBareToken(text, [&](std::string_view token) {
    const bool negative = token.starts_with('-');
    std::string_view digits = token.substr(negative ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return;
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    found =
        found || digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
  });
  return found;
}

// The deepest nesting of arrays and objects outside strings.
int nestingDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

struct KnownDifference {
  std::string_view what;
  std::string_view reason;
  bool weAccept;  // true: we accept and simdjson refuses; false: the other way
  // Whether the difference explains a text that the readers disagree on.
  bool (*explains)(std::string_view text);
};

// Every text the two readers disagree on must be explained by one of these.
const KnownDifference kKnownDifferences[] = {
    {"an integer beyond 64 bits",
     "JSON puts no bound on numbers and we read every number as the nearest double; "
     "simdjson refuses an integer that fits neither int64 nor uint64 (NUMBER_ERROR)",
     true, holdsIntegerBeyond64Bits},
    {"nesting deeper than 512",
     "we refuse nesting deeper than JSONValue::kMaxDepth (512), so that no input can "
     "exhaust the stack of the reader or its callers; simdjson's default limit is 1024",
     false,
     [](std::string_view text) {
       const int depth = nestingDepth(text);
       return depth > JSONValue::kMaxDepth && depth <= 1024;
     }},
};

std::vector<Input> allInputs() {
  std::vector<Input> inputs;
  const fs::path suite(MIVO_JSON_TEST_SUITE);
  readFolder(suite / "test_parsing", inputs);
  readFolder(suite / "test_transform", inputs);
  readFolder(MIVO_FUZZ_CORPORA, inputs);
  if (const char* more = std::getenv("MIVO_DIFFERENTIAL_CORPORA")) {
    std::stringstream folders(more);
    for (std::string folder; std::getline(folders, folder, ':');) readFolder(folder, inputs);
  }
  // One of each known difference, so that each stays true of the readers.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  inputs.push_back({"600 nested arrays", deep});
  inputs.push_back({"2^64", "[18446744073709551616]"});
  inputs.push_back({"-2^63 - 1", "{\"a\":-9223372036854775809}"});
  return inputs;
}

TEST(JSONDifferential, SameVerdictsAndValuesAsSimdjson) {
  const std::vector<Input> inputs = allInputs();
  int accepted = 0, refused = 0;
  std::vector<int> seen(std::size(kKnownDifferences));
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    const std::optional<JSONValue> ours = JSONValue::parse(input.bytes);
    const auto theirs = testkit::readWithSimdjson(input.bytes);
    const auto* theirError = std::get_if<simdjson::error_code>(&theirs);
    if (ours && theirError == nullptr) {
      ++accepted;
      EXPECT_EQ(*ours, std::get<JSONValue>(theirs)) << "the two readers read different values";
      continue;
    }
    if (!ours && theirError != nullptr) {
      ++refused;
      continue;
    }
    bool known = false;
    for (std::size_t i = 0; i < std::size(kKnownDifferences) && !known; ++i) {
      const KnownDifference& difference = kKnownDifferences[i];
      known = difference.weAccept == ours.has_value() && difference.explains(input.bytes);
      seen[i] += known;
    }
    EXPECT_TRUE(known) << (ours ? "we accept it; simdjson refuses it: "
                                : "simdjson accepts it; we refuse it")
                       << (theirError ? simdjson::error_message(*theirError) : "");
  }
  std::printf("%zu texts: %d accepted by both, %d refused by both\n", inputs.size(), accepted,
              refused);
  // The committed fuzz seeds alone hold texts of both verdicts: none of
  // either means a corpus was not found and the comparison saw nothing.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
  for (std::size_t i = 0; i < std::size(kKnownDifferences); ++i) {
    std::printf("  %d differ by %s\n", seen[i], kKnownDifferences[i].what.data());
    EXPECT_GT(seen[i], 0) << kKnownDifferences[i].what << " is listed but never seen";
  }
}

}  // namespace
}  // namespace mivo
