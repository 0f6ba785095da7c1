#include "library/agent_tool.h"

#include "library/utf8.h"

namespace mivo {

JSONValue AgentTool::listing() const {
  // Only these two tools may make the app transcribe something new, and only
  // get_transcript reaches outside the Mac (it takes a YouTube link).
  const bool transcribes = textEqual(name, "transcribe_file") || textEqual(name, "get_transcript");
  const bool openWorld = textEqual(name, "get_transcript");
  // Members are placed in key order and moved in, so nothing is sorted or
  // copied but the schema itself.
  JSONValue::Object annotations;
  annotations.reserve(2);
  annotations.emplace_back("openWorldHint", JSONValue::boolean(openWorld));
  annotations.emplace_back("readOnlyHint", JSONValue::boolean(!transcribes));
  JSONValue::Object members;
  members.reserve(5);
  members.emplace_back("annotations", JSONValue::object(std::move(annotations)));
  members.emplace_back("description", JSONValue::string(description));
  members.emplace_back("inputSchema", schema);
  members.emplace_back("name", JSONValue::string(name));
  members.emplace_back("title", JSONValue::string(title));
  return JSONValue::object(std::move(members));
}

}  // namespace mivo
