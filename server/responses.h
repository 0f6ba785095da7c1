// The only writers of standard output: JSON-RPC success and error lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "library/json_value.h"

namespace mivo::server {

// Writes {"id":id,"jsonrpc":"2.0","result":value} as one line, in one write.
void result(const JSONValue& id, JSONValue value);
// Writes {"error":{"code":code,"message":message},"id":id,"jsonrpc":"2.0"}.
void failure(const JSONValue& id, std::int64_t code, std::string_view message);

// Where responses go: standard output unless a test or fuzzer says otherwise.
void setOutput(int fd);
// True once a write has failed for good (the reader of our output is gone);
// the request loop then stops.
bool outputLost();

}  // namespace mivo::server
