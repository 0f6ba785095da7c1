#include "app/tools/status_request.h"

#include "library/json_value.h"

namespace mivo::app {
namespace {

constexpr double kLargestPid = 4194304;

}  // namespace

AgentWire::Request statusRequest() {
  return {"mivo-app", std::string(kStatusRequest), JSONValue::null()};
}

std::string statusText(const RunningApp& app) {
  std::string text;
  JSONValue::object({{"pid", JSONValue::number(app.pid)},
                     {"library", JSONValue::string(app.library)},
                     {"version", JSONValue::string(app.version)}})
      .encode(text, JSONValue::Slash::plain);
  return text;
}

std::optional<RunningApp> parseStatus(std::string_view text) {
  const auto status = JSONValue::parse(text);
  if (!status) return std::nullopt;
  const JSONValue* pid = status->member("pid");
  const JSONValue* library = status->member("library");
  const JSONValue* version = status->member("version");
  if (pid == nullptr || !pid->numberValue() || library == nullptr || !library->stringValue() ||
      version == nullptr || !version->stringValue())
    return std::nullopt;
  const double number = *pid->numberValue();
  if (!(number >= 1 && number <= kLargestPid)) return std::nullopt;
  return RunningApp{static_cast<pid_t>(number), std::string(*library->stringValue()),
                    std::string(*version->stringValue())};
}

}  // namespace mivo::app
