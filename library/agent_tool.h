// AgentTool: one tool the server offers the AI app.
#pragma once

#include <string>

#include "library/json_value.h"

namespace mivo {

// A plain descriptor, made from its four values as they are (nothing is
// checked or normalised) and copied as a value.
struct AgentTool {
  std::string name;         // the key by which a tools/call finds the tool
  std::string title;        // a short title for people
  std::string description;  // what the tool does, addressed to the AI app's model
  JSONValue schema;         // the JSON Schema of the tool's arguments

  // The tool object of a tools/list result: name, title, description,
  // inputSchema (schema unchanged) and annotations with readOnlyHint and
  // openWorldHint, both derived from `name`. Built afresh on every call;
  // never fails.
  JSONValue listing() const;
};

}  // namespace mivo
