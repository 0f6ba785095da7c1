#include "server/request_loop.h"

#include <string>

#include "server/initialize.h"
#include "server/input_line.h"
#include "server/responses.h"
#include "server/tool_calls.h"
#include "server/tool_listing.h"

namespace mivo::server {
namespace {

constexpr std::int64_t kParseError = -32700;
constexpr std::int64_t kMethodNotFound = -32601;

void ping(const JSONValue* id, const JSONValue&) {
  if (id != nullptr) result(*id, JSONValue::object({}));
}

struct Route {
  std::string_view method;
  Handler handler;
};

// The served methods, compared in this order.
constexpr Route kRoutes[] = {
    {"initialize", initialize},
    {"ping", ping},
    {"tools/list", listTools},
    {"tools/call", callTool},
};

}  // namespace

void handleRequest(std::string_view text) {
  if (text.empty()) return;
  const std::optional<JSONValue> request = JSONValue::parse(text);
  if (!request || request->kind() != JSONValue::Kind::object) {
    failure(JSONValue::null(), kParseError, "Parse error");
    return;
  }
  const JSONValue* methodValue = request->member("method");
  const auto method = methodValue ? methodValue->stringValue() : std::nullopt;
  if (!method) return;
  const JSONValue* id = request->member("id");
  static const JSONValue kNoParams = JSONValue::object({});
  const JSONValue* params = request->member("params");
  if (params == nullptr) params = &kNoParams;

  for (const Route& route : kRoutes) {
    if (textEqual(*method, route.method)) {
      route.handler(id, *params);
      return;
    }
  }
  if (id == nullptr || method->starts_with("notifications/")) return;
  failure(*id, kMethodNotFound, "Method not found: " + std::string(*method));
}

void run(int fd) {
  LineReader reader(fd);
  std::string_view line;
  while (!outputLost() && reader.next(line)) handleRequest(requestText(line));
}

}  // namespace mivo::server
