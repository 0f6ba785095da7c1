// The request loop: one line at a time, dispatched by method.
#pragma once

#include <string_view>

#include "library/json_value.h"

namespace mivo::server {

// A handler gets the request's id (nullptr when the request has none) and its
// params (an empty object when the request has none), and writes at most
// one response line.
using Handler = void (*)(const JSONValue* id, const JSONValue& params);

// Handles one request text, already cleaned by requestText(): parses it,
// answers a parse error, or dispatches it by its method.
void handleRequest(std::string_view text);

// Reads lines from `fd` until the input ends or the output is lost.
void run(int fd);

}  // namespace mivo::server
