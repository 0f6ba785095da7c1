#include "server/tool_calls.h"

#include "server/responses.h"

namespace mivo::server {

// Not served yet.
void callTool(const JSONValue* id, const JSONValue&) {
  if (id != nullptr) failure(*id, -32601, "Method not found: tools/call");
}

}  // namespace mivo::server
