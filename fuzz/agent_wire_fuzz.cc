// The app link's records: whatever bytes come as a reply line or a request
// line, decoding gives a record or a decoding error; a record written again
// is one line that decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "library/agent_wire.h"

namespace AgentWire = mivo::AgentWire;
using mivo::fuzzing::check;

namespace {

// The written line without its line feed, as readLine() hands it over.
std::string_view writtenLine(const std::variant<std::string, AgentWire::EncodingError>& encoded) {
  const std::string* line = std::get_if<std::string>(&encoded);
  check(line != nullptr, "a decoded record can be written");
  check(mivo::fuzzing::isOneLine(*line), "a written record is one line ending in its only line feed");
  return std::string_view(*line).substr(0, line->size() - 1);
}

void checkReply(std::string_view bytes) {
  const auto decoded = AgentWire::decodeReply(bytes);
  const auto* reply = std::get_if<AgentWire::Reply>(&decoded);
  if (reply == nullptr) return;
  const auto encoded = AgentWire::encode(*reply);
  const auto again = AgentWire::decodeReply(writtenLine(encoded));
  const auto* replyAgain = std::get_if<AgentWire::Reply>(&again);
  check(replyAgain != nullptr, "a written reply decodes");
  check(replyAgain->text == reply->text && replyAgain->isError == reply->isError,
        "a written reply decodes to the same reply");
}

void checkRequest(std::string_view bytes) {
  const auto decoded = AgentWire::decodeRequest(bytes);
  const auto* request = std::get_if<AgentWire::Request>(&decoded);
  if (request == nullptr) return;
  const auto encoded = AgentWire::encode(*request);
  const auto again = AgentWire::decodeRequest(writtenLine(encoded));
  const auto* requestAgain = std::get_if<AgentWire::Request>(&again);
  check(requestAgain != nullptr, "a written request decodes");
  check(requestAgain->client == request->client && requestAgain->tool == request->tool &&
            requestAgain->arguments == request->arguments,
        "a written request decodes to the same request");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = mivo::fuzzing::textOf(data, size);
  checkReply(bytes);
  checkRequest(bytes);
  return 0;
}
