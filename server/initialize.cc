#include "server/initialize.h"

#include "server/responses.h"

namespace mivo::server {

// Not served yet.
void initialize(const JSONValue* id, const JSONValue&) {
  if (id != nullptr) failure(*id, -32601, "Method not found: initialize");
}

}  // namespace mivo::server
