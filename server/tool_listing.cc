#include "server/tool_listing.h"

#include <utility>

#include "library/agent_tools.h"
#include "server/responses.h"

namespace mivo::server {

void listTools(const JSONValue* id, const JSONValue&) {
  if (id == nullptr) return;
  JSONValue::Array tools;
  for (const AgentTool& tool : AgentTools::all()) tools.push_back(tool.listing());
  result(*id, JSONValue::object({{"tools", JSONValue::array(std::move(tools))}}));
}

}  // namespace mivo::server
