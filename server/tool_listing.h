// The tools/list handler.
#pragma once

#include "library/json_value.h"

namespace mivo::server {

void listTools(const JSONValue* id, const JSONValue& params);

}  // namespace mivo::server
