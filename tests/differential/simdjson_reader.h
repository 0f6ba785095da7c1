// An independent strict JSON reader (simdjson) that gives JSONValue, for
// checking our own reader against.
#pragma once

#include <simdjson.h>

#include <string_view>
#include <variant>

#include "library/json_value.h"

namespace mivo::testkit {

// simdjson's reading of `bytes` as one JSON text: the value, or the error
// it refuses the text with. Numbers become doubles, as in our reader; of a
// repeated key the last value is kept, as in ours.
std::variant<JSONValue, simdjson::error_code> readWithSimdjson(std::string_view bytes);

}  // namespace mivo::testkit
