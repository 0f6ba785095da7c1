#include "server/tool_listing.h"

#include "server/responses.h"

namespace mivo::server {

// Not served yet.
void listTools(const JSONValue* id, const JSONValue&) {
  if (id != nullptr) failure(*id, -32601, "Method not found: tools/list");
}

}  // namespace mivo::server
