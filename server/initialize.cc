#include "server/initialize.h"

#include <optional>
#include <string>
#include <string_view>

#include "library/agent_tools.h"
#include "server/globals.h"
#include "server/responses.h"

namespace mivo::server {
namespace {

std::optional<std::string_view> stringMember(const JSONValue* object, std::string_view key) {
  const JSONValue* value = object != nullptr ? object->member(key) : nullptr;
  return value != nullptr ? value->stringValue() : std::nullopt;
}

// A title that is a string wins even when empty; the name is a fallback only
// for a title that is missing or not a string.
std::optional<std::string_view> clientCandidate(const JSONValue& params) {
  const JSONValue* clientInfo = params.member("clientInfo");
  if (auto title = stringMember(clientInfo, "title")) return title;
  return stringMember(clientInfo, "name");
}

std::string agreedVersion(const JSONValue& params) {
  const std::string_view asked = stringMember(&params, "protocolVersion").value_or("");
  for (const std::string& version : supportedVersions)
    if (textEqual(asked, version)) return version;
  return supportedVersions.front();
}

}  // namespace

void initialize(const JSONValue* id, const JSONValue& params) {
  if (auto candidate = clientCandidate(params); candidate && !candidate->empty())
    clientName = std::string(*candidate);
  const std::string version = agreedVersion(params);
  if (id == nullptr) return;
  result(*id, JSONValue::object({
                  {"protocolVersion", JSONValue::string(version)},
                  {"capabilities", JSONValue::object({{"tools", JSONValue::object({})}})},
                  {"serverInfo", JSONValue::object({
                                     {"name", JSONValue::string("mivo")},
                                     {"title", JSONValue::string("Mivo")},
                                     {"version", JSONValue::string(appVersion)},
                                 })},
                  {"instructions", JSONValue::string(std::string(AgentTools::instructions()))},
              }));
}

}  // namespace mivo::server
