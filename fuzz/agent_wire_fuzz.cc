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
  check(mivo::fuzzing::isOneLine(*line),
        "a written record is one line ending in its only line feed");
  return std::string_view(*line).substr(0, line->size() - 1);
}

bool same(const AgentWire::Reply& a, const AgentWire::Reply& b) {
  return a.text == b.text && a.isError == b.isError;
}

bool same(const AgentWire::Request& a, const AgentWire::Request& b) {
  return a.client == b.client && a.tool == b.tool && a.arguments == b.arguments;
}

// When `bytes` decode as a Record, it is written as one line that decodes to
// the same record.
template <typename Record>
void checkRoundTrip(std::variant<Record, AgentWire::DecodingError> (*decode)(std::string_view),
                    std::string_view bytes) {
  const auto decoded = decode(bytes);
  const Record* record = std::get_if<Record>(&decoded);
  if (record == nullptr) return;
  const auto encoded = AgentWire::encode(*record);
  const auto again = decode(writtenLine(encoded));
  const Record* recordAgain = std::get_if<Record>(&again);
  check(recordAgain != nullptr, "a written record decodes");
  check(same(*record, *recordAgain), "a written record decodes to the same record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = mivo::fuzzing::textOf(data, size);
  checkRoundTrip(AgentWire::decodeReply, bytes);
  checkRoundTrip(AgentWire::decodeRequest, bytes);
  return 0;
}
