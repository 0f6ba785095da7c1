// The tools/call handler.
#pragma once

#include "library/json_value.h"

namespace mivo::server {

void callTool(const JSONValue* id, const JSONValue& params);

}  // namespace mivo::server
