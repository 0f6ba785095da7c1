// Reading a tool's arguments: each reader checks one argument and throws an
// Error whose message names it and says what was wrong.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/store/item_store.h"
#include "library/agent_tool.h"
#include "library/json_value.h"

namespace mivo::app {

// How many bytes of what a caller sent are quoted back in a reply: a value
// (cut between characters, with "…"), an unknown id, an unknown tool's name
// (these two cut at the byte count).
constexpr std::size_t kQuotedValueLimit = 80;
constexpr std::size_t kQuotedIdLimit = 40;
constexpr std::size_t kQuotedToolNameLimit = 60;

// The text of the reply when a kind is switched off in Settings → Integrations:
// it names the command that turns it on.
std::string switchedOffText(Kind kind);

// Throws unless `arguments` is an object whose members are all arguments of
// `tool` in the catalogue (AgentTools::argumentNames()).
void checkArgumentNames(const JSONValue& arguments, const AgentTool& tool);

// The string argument `name`; nullopt when it is absent and not `required`.
std::optional<std::string> stringArgument(const JSONValue& arguments, std::string_view name,
                                          bool required);

// The most distinct words a query may hold, and the longest word. A question
// put in words has far fewer; each word is one more term the index must
// intersect and, when nothing holds them all, one more count, so the bound
// keeps every search to a few dozen reads of the index.
constexpr std::size_t kQueryWordLimit = 32;
constexpr std::size_t kQueryWordBytes = 100;

// The words of the "query" argument (queryWords()), checked: at least one,
// at most kQueryWordLimit, none longer than kQueryWordBytes.
std::vector<std::string> queryArgument(const JSONValue& arguments);

// "kinds", "limit", "after" and "before" as a filter. Kinds left out mean
// every kind the person allows; a kind asked for that is switched off is an
// error. "after" and "before" take what parseTimestamp() reads.
Filter filterArgument(const JSONValue& arguments, const Integrations& integrations);

}  // namespace mivo::app
