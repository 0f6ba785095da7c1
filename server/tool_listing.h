// The tools/list handler.
#pragma once

#include "library/json_value.h"

namespace mivo::server {

// Answers {"tools": [the listing of every catalogue tool, in order]} when
// `id` is present; `params` is not read. Builds the answer afresh each time.
void listTools(const JSONValue* id, const JSONValue& params);

}  // namespace mivo::server
