#include "server/tool_listing.h"

#include <utility>

#include "library/agent_tools.h"
#include "server/responses.h"

namespace mivo::server {

void listTools(const JSONValue* id, const JSONValue&) {
  if (id == nullptr) return;
  JSONValue::Array tools;
  tools.reserve(AgentTools::all().size());
  for (const AgentTool& tool : AgentTools::all()) tools.push_back(tool.listing());
  JSONValue::Object listing;
  listing.emplace_back("tools", JSONValue::array(std::move(tools)));
  result(*id, JSONValue::object(std::move(listing)));
}

}  // namespace mivo::server
