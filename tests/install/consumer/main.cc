// Uses the installed kit: the JSON reader and writer, and the tool catalogue.
#include <cstdio>
#include <optional>

#include "library/agent_tools.h"
#include "library/json_value.h"

int main() {
  const std::optional<mivo::JSONValue> value =
      mivo::JSONValue::parse(R"({"b": [1, 2.5], "a": "é/"})");
  if (!value) return 1;
  std::fputs(value->line().c_str(), stdout);
  std::printf("%zu tools\n", mivo::AgentTools::all().size());
  return 0;
}
