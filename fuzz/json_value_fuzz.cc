// The JSON reader and writer: every value that parses is written as one line,
// and that line reads back as an equal value and is written the same again.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "library/json_value.h"

using mivo::JSONValue;
using mivo::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<JSONValue> value = JSONValue::parse(mivo::fuzzing::textOf(data, size));
  if (!value) return 0;

  const std::string line = value->line();
  check(mivo::fuzzing::isOneLine(line), "line() is one line ending in its only line feed");
  const std::optional<JSONValue> again = JSONValue::parse(line);
  check(again.has_value(), "the line parses");
  check(*again == *value, "the line parses to an equal value");
  check(again->line() == line, "an equal value read back is written the same");

  // The app link writes the same value with "/" escaped.
  std::string escaped;
  check(value->encode(escaped, JSONValue::Slash::escaped), "a parsed value can be encoded");
  check(escaped.find('\n') == std::string::npos, "the escaped text holds no line feed");
  const std::optional<JSONValue> fromEscaped = JSONValue::parse(escaped);
  check(fromEscaped.has_value() && *fromEscaped == *value,
        "the escaped text parses to an equal value");
  return 0;
}
