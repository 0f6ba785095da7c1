// The tools/call handler: forwards a call to the Mivo app and hands back its
// answer as an MCP tool result.
#pragma once

#include "library/agent_wire.h"
#include "library/json_value.h"

namespace mivo::server {

// The longest wait, in seconds, for each piece of the app's reply.
constexpr double kToolCallTimeout = AgentWire::kReplyWaitSeconds;

// Does nothing without an id: the app is not contacted. A `params.name` that
// is missing, not a string or not in the catalogue gets -32602 "Unknown
// tool". Otherwise the call goes to the app with `params.arguments` unchanged
// (an empty object when missing), and the answer is written as a tool result:
// the app's reply, or a fixed text with the error flag set when the app
// cannot be reached or does not answer properly.
void callTool(const JSONValue* id, const JSONValue& params);

// {"content":[{"type":"text","text":reply.text}],"isError":reply.isError}.
// Takes the reply by value so that a long text is moved, not copied.
JSONValue toolResult(AgentWire::Reply reply);

}  // namespace mivo::server
