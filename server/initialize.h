// The initialize handler.
#pragma once

#include "library/json_value.h"

namespace mivo::server {

// Takes the client's display name into clientName (clientInfo.title, else
// clientInfo.name; an empty or missing one leaves clientName as it was),
// agrees on a protocol version (the one asked for when it is supported, else
// the newest) and, when `id` is present, answers with the server's identity,
// its tools capability and the instructions. Never answers an error.
void initialize(const JSONValue* id, const JSONValue& params);

}  // namespace mivo::server
