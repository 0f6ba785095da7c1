// The tools as the app runs them: one request in, one reply out, plain text
// written for a model to read.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/store/item_store.h"
#include "app/store/local_time.h"
#include "app/transcription/transcription_jobs.h"
#include "app/transcription/transcription_settings.h"
#include "library/agent_wire.h"

namespace mivo::app {

// What a call is answered from, and what it has read so far.
struct ToolContext {
  ItemStore& store;
  TimeSource now;
  // Runs the transcription of files and of YouTube links; without
  // it, both say this machine cannot transcribe.
  TranscriptionJobs* jobs = nullptr;
  // Settings → Integrations as answer() read them at the start of the call:
  // one read per call, and one view of them throughout it.
  Integrations integrations;
  // The transcription settings, read on first use within the call.
  std::optional<TranscriptionSettings> transcription;
  // What the status request reports besides the process id.
  std::string_view library, version;
};

// Runs the request's tool on the library, or answers the status request
// (app/tools/status_request.h). Every fault (AI app access off, a
// kind switched off, an unknown tool, bad arguments, an unknown id, a library
// that cannot be read) comes back as a reply with isError set and a short
// text that says what was wrong; nothing is thrown.
AgentWire::Reply answer(const AgentWire::Request& request, ToolContext& context);

// The names of the tools the app answers, in the order of its table.
std::vector<std::string_view> handledTools();

// The text of a reply to a caller while AI app access is switched off.
extern const char* const kAccessOffText;

}  // namespace mivo::app
