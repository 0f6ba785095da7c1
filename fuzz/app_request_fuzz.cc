// The app's request handling: whatever bytes come as a request line, a line
// that decodes is answered from a small library without a crash, and the
// answer can be sent back as one line.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "app/store/item_store.h"
#include "app/tools/tool_replies.h"
#include "fuzz/fuzz_check.h"
#include "library/agent_wire.h"
#include "testing/served_app.h"

namespace AgentWire = mivo::AgentWire;
using mivo::fuzzing::check;

namespace {

// Made once: a library of every kind of item in a temporary folder, removed
// when the process ends.
struct Library {
  Library() {
    const std::string path = folder.path() + "/library.sqlite";
    mivo::app::ItemStore(path).add(mivo::app::testkit::knownItems());
    store = std::make_unique<mivo::app::ItemStore>(path);
  }
  mivo::app::testkit::TempFolder folder;
  std::unique_ptr<mivo::app::ItemStore> store;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Library library;
  const auto decoded = AgentWire::decodeRequest(mivo::fuzzing::textOf(data, size));
  const auto* request = std::get_if<AgentWire::Request>(&decoded);
  if (request == nullptr) return 0;
  // No transcription jobs: nothing is run, nothing is written.
  mivo::app::ToolContext context{
      *library.store, mivo::app::testkit::fixedNow, nullptr, {}, {}, {}, {}};
  const AgentWire::Reply reply = std::get<AgentWire::Reply>(mivo::app::answer(*request, context));
  check(!reply.text.empty(), "every answer says something");
  const auto encoded = AgentWire::encode(reply);
  const std::string* line = std::get_if<std::string>(&encoded);
  check(line != nullptr && mivo::fuzzing::isOneLine(*line), "every answer is sent as one line");
  return 0;
}
