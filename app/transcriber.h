// The commands that turn a recording into text on this machine: a
// transcriber for audio and video files, and a video fetcher for YouTube
// links, both set up by the person (none by default), and one run of each.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/library.h"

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
  // How long a call waits for its job before it answers "still running".
  // mivo-mcp gives up on a reply after 180 s, so the wait stays below that.
  int waitSeconds = 20;
  int timeLimitSeconds = 3600;  // a run that takes longer is stopped
};
constexpr int kMaxWaitSeconds = 170;

TranscriptionSettings transcriptionSettings(Library& library);
void setTranscriptionSettings(Library& library, const TranscriptionSettings& settings);

// True for the names `mivo-app settings` takes for these settings:
// "transcriber", "video-fetcher", "wait" and "time-limit".
bool isTranscriptionSetting(std::string_view name);
// Sets the setting `name` from its written `value` ("none" takes a command
// away). Returns what is wrong with the value, leaving `settings` unchanged.
std::optional<std::string> changeTranscriptionSetting(TranscriptionSettings& settings,
                                                      std::string_view name,
                                                      std::string_view value);
// The lines `mivo-app settings` prints for them.
std::string describeTranscriptionSettings(const TranscriptionSettings& settings);

// True when the path ends in one of the types Mivo transcribes (.mp3, .m4a,
// .wav, .aif, .aiff, .flac, .mp4, .mov), in any letter case.
bool isRecordingPath(std::string_view path);

// The result of one run: the transcript's text, or a sentence saying why
// there is none (quoting the start of the command's error output).
struct Transcription {
  bool done = false;
  std::string text;     // when done: the text, valid UTF-8, trimmed
  std::string failure;  // otherwise
};

// The sentence of a job that was still running when the app stopped.
extern const char* const kInterruptedFailure;

// Runs the transcriber on the recording at `path` (a full path). Its text
// is its standard output, or, when it writes files into {out}, the first
// ".txt" file there in name order (else the first file). A run that exits
// with a status other than 0, ends by a signal, passes the time limit or
// gives no text has failed. `cancel` as for runCommand().
Transcription transcribe(const std::string& path, const TranscriptionSettings& settings,
                         int cancel);

// Runs the video fetcher on `link`. When it leaves a recording (by its name,
// as isRecordingPath() says) in {out}, the transcriber transcribes that;
// otherwise the fetcher's own text (captions) is the transcript, found as
// the transcriber's is.
Transcription fetchVideo(const std::string& link, const TranscriptionSettings& settings,
                         int cancel);

}  // namespace mivo::app
