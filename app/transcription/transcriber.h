// The commands that turn a recording into text on this machine: a
// transcriber for audio and video files, and a video fetcher for YouTube
// links, both set up by the person (none by default), and one run of each.
#pragma once

#include <string>
#include <string_view>

#include "app/transcription/transcription_settings.h"

namespace mivo::app {

// The one spelling of a full path to a file: symbolic links, "." and ".."
// resolved and repeated slashes made one (realpath()); for a path that
// does not lead to a file, the same done on the text alone.
std::string canonicalPath(const std::string& path);

// True when the path's name tells one of the recording types Mivo
// transcribes (FileForm::recording in file_types.h), in any letter case.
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
// ".txt" file there in name order, else the first ".vtt" or ".srt" file, read
// as captions (captionsText(): no times or markup), else the first file. A
// run that exits with a status other than 0, ends by a signal, passes the
// time limit, gives no text or captions that cannot be read has failed.
// `cancel` as for runCommand().
Transcription transcribe(const std::string& path, const TranscriptionSettings& settings,
                         int cancel);

// Runs the video fetcher on `link`. When it leaves a recording (by its name,
// as isRecordingPath() says) in {out}, the transcriber transcribes that;
// otherwise the fetcher's own text is the transcript, found as the
// transcriber's is: subtitles it writes as ".vtt" or ".srt" files are read
// as captions. With no transcriber set up, captions beside a recording are
// read instead.
Transcription fetchVideo(const std::string& link, const TranscriptionSettings& settings,
                         int cancel);

}  // namespace mivo::app
