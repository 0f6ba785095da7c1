// AgentTools: the fixed catalogue of tools, item kinds and instructions that
// the server offers the AI app.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/agent_tool.h"

namespace mivo::AgentTools {

// The tools' names, as the catalogue lists them and the app binds them.
namespace names {
constexpr std::string_view searchLibrary = "search_library";
constexpr std::string_view listRecent = "list_recent";
constexpr std::string_view getDictation = "get_dictation";
constexpr std::string_view getNote = "get_note";
constexpr std::string_view getMeeting = "get_meeting";
constexpr std::string_view getTranscript = "get_transcript";
constexpr std::string_view transcribeFile = "transcribe_file";
}  // namespace names

// The four kinds of item in the person's library, in the order they are
// listed: the names in the "kinds" argument and in the app's store.
constexpr auto kKinds =
    std::to_array<std::string_view>({"dictation", "note", "meeting", "transcript"});

// The bounds of the "limit" argument of search_library and list_recent, and
// its value when left out.
constexpr int kLimitMin = 1;
constexpr int kLimitMax = 50;
constexpr int kLimitDefault = 10;

// The seven tools, in the order they are listed. Built once, on first use
// (safe from several threads at once), and never changed afterwards.
const std::vector<AgentTool>& all();

// The first tool of all() whose name equals `name` as text, or nullptr.
// The pointer stays valid for the life of the process.
const AgentTool* find(std::string_view name);

// The names of the arguments of the tool named exactly `tool`, in the order
// its description lists them (its schema's "properties" hold the same names,
// sorted by key); empty for a name not in all(). Valid for the life of the
// process.
std::span<const std::string> argumentNames(std::string_view tool);

// kKinds, for callers that take a span.
std::span<const std::string_view> kinds();

// The text that tells the AI app how to use the tools; the initialize
// result carries it unchanged.
std::string_view instructions();

}  // namespace mivo::AgentTools
