// The tools as the app runs them: one request in, one reply out, plain text
// written for a model to read.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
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

// A call that waits for a transcription job before it is answered. Nothing
// waits for it on a thread: the listener keeps the connection until
// waitIsOver(), then answerAfterWait() gives the reply.
struct JobWait {
  std::shared_ptr<JobTicket> job;
  // When the call's wait runs out, counted once the job's transcript is in
  // the library: the reply names it.
  std::chrono::steady_clock::time_point until;
};

// Runs the request's tool on the library, or answers the status request
// (app/tools/status_request.h). Every fault (AI app access off, a
// kind switched off, an unknown tool, bad arguments, an unknown id, a library
// that cannot be read) comes back as a reply with isError set and a short
// text that says what was wrong; nothing is thrown. A call that is to wait
// for a transcription job (only with context.jobs set) gives a JobWait.
std::variant<AgentWire::Reply, JobWait> answer(const AgentWire::Request& request,
                                               ToolContext& context);

// Whether the call has nothing more to wait for at `now`: its job has
// ended, or the wait ran out once its transcript was in the library.
bool waitIsOver(const JobWait& wait, TranscriptionJobs& jobs,
                std::chrono::steady_clock::time_point now);

// The reply of a call whose wait is over: its transcript as it stands then.
// Faults come back as answer()'s do.
AgentWire::Reply answerAfterWait(const JobWait& wait, ToolContext& context);

// The names of the tools the app answers, in the order of its table.
std::vector<std::string_view> handledTools();

// The text of a reply to a caller while AI app access is switched off.
extern const char* const kAccessOffText;

}  // namespace mivo::app
