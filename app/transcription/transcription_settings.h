// The transcription settings: which commands turn recordings and YouTube
// links into text, how long a call waits for its job, and how long one run
// may take. Kept in the store's settings table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/store/item_store.h"
#include "app/transcription/command_line.h"
#include "library/agent_wire.h"

namespace mivo::app {

// Placeholders in the command lines, each replaced inside whichever word
// holds it: the recording's path, the YouTube link, and a fresh empty folder
// the command may write its text (or, for the fetcher, the audio) into.
constexpr std::string_view kFilePlaceholder = "{file}";
constexpr std::string_view kLinkPlaceholder = "{url}";
constexpr std::string_view kOutPlaceholder = "{out}";

// What `mivo-app settings` shows under Transcription, kept in the library's
// settings table. Read afresh for every call, so a change reaches a running
// app at its next call.
struct TranscriptionSettings {
  CommandWords transcriber;   // must mention {file}; empty: none set up
  CommandWords videoFetcher;  // must mention {url}; empty: none set up
  // How long a call waits for its job before it answers "still running",
  // at most kMaxWaitSeconds; a larger stored value (kept by an older
  // version, whose bound was higher) reads as kMaxWaitSeconds.
  int waitSeconds = 20;
  int timeLimitSeconds = 3600;  // a run that takes longer is stopped
};
// The longest wait. mivo-mcp waits AgentWire::kReplyWaitSeconds for a reply,
// but AI apps' MCP clients give up on a request after 60 s by default, and
// a job id in a reply that comes later never reaches the model; the wait
// leaves 10 s of that to answer in.
constexpr int kClientTimeoutSeconds = 60;
constexpr int kMaxWaitSeconds = kClientTimeoutSeconds - 10;
static_assert(kMaxWaitSeconds > 0 && kMaxWaitSeconds < AgentWire::kReplyWaitSeconds);
// The longest time-limit: a week.
constexpr int kMaxTimeLimitSeconds = 7 * 24 * 3600;

TranscriptionSettings transcriptionSettings(ItemStore& library);
void setTranscriptionSettings(ItemStore& library, const TranscriptionSettings& settings);

// True for the names `mivo-app settings` takes for these settings:
// "transcriber", "video-fetcher", "wait" and "time-limit".
bool isTranscriptionSetting(std::string_view name);
// Sets the setting `name` from its written `value` ("none" takes a command
// away). Throws an Error of Source::usage (the value is written wrong) that
// says what is wrong with it, leaving `settings` unchanged.
void changeTranscriptionSetting(TranscriptionSettings& settings, std::string_view name,
                                std::string_view value);
// What identifies the commands that make a transcript, kept with it as
// Item::madeWith: for a file (`video` false), the transcriber's command line;
// for a video, the video fetcher's and the transcriber's, which it may hand
// audio to. A transcript made when these differed is made again when asked
// for; the wait and the time limit do not count.
std::string transcriptMaker(const TranscriptionSettings& settings, bool video);

// The lines `mivo-app settings` prints for them.
std::string describeTranscriptionSettings(const TranscriptionSettings& settings);

}  // namespace mivo::app
