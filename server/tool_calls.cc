#include "server/tool_calls.h"

#include <string>
#include <utility>

#include "library/agent_tools.h"
#include "server/globals.h"
#include "server/responses.h"

namespace mivo::server {
namespace {

constexpr std::int64_t kInvalidParams = -32602;

constexpr std::string_view kNotListeningText =
    "Mivo did not answer. Either Mivo is not running on this Mac, or AI app access is switched "
    "off. Ask the person to open Mivo and turn on Settings \u2192 Integrations, then try again.";
constexpr std::string_view kBrokenText = "Mivo did not finish answering. Try again in a moment.";

AgentWire::Reply failureReply(std::string_view text) { return {std::string(text), true}; }

// Every outcome but a reply becomes one of the two fixed texts: an app that
// could not be reached, or one that did not finish answering properly.
AgentWire::Reply replyOf(AgentWire::Outcome outcome) {
  if (auto* reply = std::get_if<AgentWire::Reply>(&outcome)) return std::move(*reply);
  if (auto* failure = std::get_if<AgentWire::Failure>(&outcome);
      failure != nullptr && *failure == AgentWire::Failure::notListening)
    return failureReply(kNotListeningText);
  return failureReply(kBrokenText);
}

}  // namespace

JSONValue toolResult(AgentWire::Reply reply) {
  JSONValue::Object text;
  text.reserve(2);
  text.emplace_back("text", JSONValue::string(std::move(reply.text)));
  text.emplace_back("type", JSONValue::string("text"));
  JSONValue::Array content;
  content.push_back(JSONValue::object(std::move(text)));
  JSONValue::Object members;
  members.reserve(2);
  members.emplace_back("content", JSONValue::array(std::move(content)));
  members.emplace_back("isError", JSONValue::boolean(reply.isError));
  return JSONValue::object(std::move(members));
}

void callTool(const JSONValue* id, const JSONValue& params) {
  if (id == nullptr) return;
  const JSONValue* nameValue = params.member("name");
  const auto name = nameValue ? nameValue->stringValue() : std::nullopt;
  if (!name || AgentTools::find(*name) == nullptr) {
    failure(*id, kInvalidParams, "Unknown tool");
    return;
  }
  const JSONValue* arguments = params.member("arguments");
  const AgentWire::Request request{clientName, std::string(*name),
                                   arguments ? *arguments : JSONValue::object({})};
  // The environment is read afresh for every call: nothing is cached.
  const std::string path = AgentWire::socketPath(AgentWire::socketEnvironment());
  result(*id, toolResult(replyOf(AgentWire::send(request, path, kToolCallTimeout))));
}

}  // namespace mivo::server
