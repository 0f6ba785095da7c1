#include "tests/differential/simdjson_reader.h"

#include <string>

namespace mivo::testkit {
namespace {

// simdjson nests no deeper than its default depth (1024), so recursion is
// bounded here.
JSONValue convert(simdjson::dom::element element) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    // Arrays and objects recurse into each child, bounded by the depth simdjson accepts.
    case Type::ARRAY: {
      JSONValue::Array elements;
      for (simdjson::dom::element child : simdjson::dom::array(element))
        elements.push_back(convert(child));
      return JSONValue::array(std::move(elements));
    }
    case Type::OBJECT: {
      JSONValue::Object members;
      for (simdjson::dom::key_value_pair field : simdjson::dom::object(element))
        members.emplace_back(std::string(field.key), convert(field.value));
      return JSONValue::object(std::move(members));
    }
    // Integers become doubles and may round, as 9223372036854775807 becomes 9223372036854775808,
    // so values compare equal to our reader's.
    case Type::INT64: return JSONValue::number(static_cast<double>(std::int64_t(element)));
    case Type::UINT64: return JSONValue::number(static_cast<double>(std::uint64_t(element)));
    case Type::DOUBLE: return JSONValue::number(double(element));
    case Type::STRING: return JSONValue::string(std::string(std::string_view(element)));
    case Type::BOOL: return JSONValue::boolean(bool(element));
    // Null leaves the switch and returns the null value below.
    case Type::NULL_VALUE: break;
  }
  return JSONValue::null();
}

}  // namespace

std::variant<JSONValue, simdjson::error_code> readWithSimdjson(std::string_view bytes) {
  simdjson::dom::parser parser;
  // The bytes are copied into a padded buffer, which simdjson's parser requires.
  const simdjson::padded_string padded(bytes.data(), bytes.size());
  simdjson::dom::element root;
  // A refused text returns its error code, and no conversion happens.
  if (const auto error = parser.parse(padded).get(root); error != simdjson::SUCCESS) return error;
  return convert(root);
}

}  // namespace mivo::testkit
