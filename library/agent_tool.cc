#include "library/agent_tool.h"

#include "library/utf8.h"

namespace mivo {

JSONValue AgentTool::listing() const {
  // Only these two tools may make the app transcribe something new, and only
  // get_transcript reaches outside the Mac (it takes a YouTube link).
  const bool transcribes = textEqual(name, "transcribe_file") || textEqual(name, "get_transcript");
  const bool openWorld = textEqual(name, "get_transcript");
  return JSONValue::object({
      {"name", JSONValue::string(name)},
      {"title", JSONValue::string(title)},
      {"description", JSONValue::string(description)},
      {"inputSchema", schema},
      {"annotations", JSONValue::object({
                          {"readOnlyHint", JSONValue::boolean(!transcribes)},
                          {"openWorldHint", JSONValue::boolean(openWorld)},
                      })},
  });
}

}  // namespace mivo
