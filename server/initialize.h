// The initialize handler.
#pragma once

#include "library/json_value.h"

namespace mivo::server {

void initialize(const JSONValue* id, const JSONValue& params);

}  // namespace mivo::server
