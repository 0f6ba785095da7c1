// AgentTools: the fixed catalogue of tools, item kinds and instructions that
// the server offers the AI app.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "library/agent_tool.h"

namespace mivo::AgentTools {

// The seven tools, in the order they are listed. Built once, on first use
// (safe from several threads at once), and never changed afterwards.
const std::vector<AgentTool>& all();

// The first tool of all() whose name equals `name` as text, or nullptr.
// The pointer stays valid for the life of the process.
const AgentTool* find(std::string_view name);

// The four kinds of item in the person's library: "dictation", "note",
// "meeting", "transcript", in this order.
std::span<const std::string_view> kinds();

// The text that tells the AI app how to use the tools; the initialize
// result carries it unchanged.
std::string_view instructions();

}  // namespace mivo::AgentTools
