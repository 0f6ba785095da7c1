#include "app/transcription/transcriber.h"

#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/import/captions.h"
#include "app/import/file_types.h"
#include "app/transcription/child_process.h"
#include "library/utf8.h"

namespace mivo::app {

const char* const kInterruptedFailure =
    "Mivo stopped before the transcription finished (it was quit or restarted). Ask for it "
    "again to start over.";

namespace {

constexpr std::size_t kQuotedErrorLines = 5;
constexpr std::size_t kQuotedLineLimit = 200;

std::string trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  return std::string(text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1));
}

// A fresh folder for one run's {out}, removed with what the command left.
class RunFolder {
 public:
  RunFolder() {
    std::error_code error;
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / "mivo-run-XXXXXX").string();
    if (!error && ::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~RunFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  const std::string& path() const { return path_; }  // empty when it could not be made

  // The regular files the command left, in name order.
  std::vector<std::string> files() const {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path_, error))
      if (entry.is_regular_file(error)) found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::string path_;
};

// " Its error output began:" and its first lines, or that there was none.
std::string errorQuote(std::string_view err) {
  std::string lines;
  std::size_t count = 0;
  for (std::size_t at = 0; at < err.size() && count < kQuotedErrorLines;) {
    std::size_t end = err.find('\n', at);
    if (end == std::string_view::npos) end = err.size();
    const std::string line = trimmed(err.substr(at, end - at));
    at = end + 1;
    if (line.empty()) continue;
    // Cut on a byte count; the repair below mends a character cut in two.
    lines += "\n  " + line.substr(0, kQuotedLineLimit);
    ++count;
  }
  if (lines.empty()) return " It wrote nothing to its error output.";
  return " Its error output began:" + repairUtf8(lines);
}

std::optional<std::string> failureOf(const CommandRun& run, std::string_view label,
                                     int timeLimitSeconds) {
  const std::string who(label);
  switch (run.end) {
    case CommandRun::End::timedOut:
      return who + " took longer than its time limit of " + std::to_string(timeLimitSeconds) +
             " s and was stopped." + errorQuote(run.err);
    case CommandRun::End::cancelled: return std::string(kInterruptedFailure);
    case CommandRun::End::signalled:
      return who + " was ended by signal " + std::to_string(run.status) + " (" +
             ::strsignal(run.status) + ")." + errorQuote(run.err);
    case CommandRun::End::exited:
      if (run.status == 0) return std::nullopt;
      return who + " exited with status " + std::to_string(run.status) + "." + errorQuote(run.err);
  }
  return std::nullopt;
}

Transcription failed(std::string failure) { return {false, {}, std::move(failure)}; }

// The file name's extension, in lower case: ".vtt".
std::string extensionOf(std::string_view path) {
  return asciiLowerCase(std::filesystem::path(path).extension().string());
}

bool isCaptionsPath(const std::string& path) {
  const std::string extension = extensionOf(path);
  return extension == ".vtt" || extension == ".srt";
}

// The file whose text a run gives: a ".txt" file, else captions, else the
// first.
const std::string& textFile(const std::vector<std::string>& files) {
  const auto txt = std::find_if(files.begin(), files.end(), [](const std::string& file) {
    return extensionOf(file) == ".txt";
  });
  if (txt != files.end()) return *txt;
  const auto captions = std::find_if(files.begin(), files.end(), isCaptionsPath);
  return captions != files.end() ? *captions : files.front();
}

// The text of a run that ended well: a file it wrote into {out}, or else its
// standard output. Captions are read as captions, so their times and markup
// stay out of the transcript.
Transcription textOf(const CommandRun& run, const std::vector<std::string>& files,
                     std::string_view label) {
  const std::string who(label);
  std::string text;
  if (!files.empty()) {
    const std::string& file = textFile(files);
    std::error_code error;
    if (std::filesystem::file_size(file, error) > kCommandOutputLimit)
      return failed(who + " wrote more text than Mivo keeps (2 MB).");
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
    if (isCaptionsPath(file)) {
      const std::string name = std::filesystem::path(file).filename().string();
      try {
        CaptionText read;
        readCaptions(text, extensionOf(file) == ".vtt" ? CaptionForm::webVTT : CaptionForm::subRip,
                     name, [&](const Caption& caption) { read.add(caption); });
        text = read.take();
      } catch (const Error& unread) {
        return failed(who + " wrote captions Mivo cannot read: " + repairUtf8(unread.what()) + ".");
      }
    }
  } else {
    if (run.outCut) return failed(who + " gave more text than Mivo keeps (2 MB).");
    text = run.out;
  }
  text = trimmed(text);
  if (text.empty()) return failed(who + " gave no text." + errorQuote(run.err));
  return {true, repairUtf8(text), {}};
}

// Runs `command` with `input` filled in and `folder` as {out}: the run when
// it ended well; otherwise throws an Error with the sentence that says why
// not, which becomes the job's failure.
CommandRun runIn(const RunFolder& folder, const CommandWords& command, Placeholder input,
                 const std::string& who, const TranscriptionSettings& settings, int cancel) {
  if (command.empty()) throw Error("no " + who.substr(4) + " is set up.");
  if (folder.path().empty()) throw Error("Mivo could not make a folder for " + who + ".");
  CommandRun run;
  try {
    run = runCommand(substitute(command, {input, {kOutPlaceholder, folder.path()}}),
                     std::chrono::seconds(settings.timeLimitSeconds), cancel);
  } catch (const Error& error) {
    throw Error(who + " (" + repairUtf8(command[0]) + ") " + error.what() + ".");
  }
  if (auto failure = failureOf(run, who, settings.timeLimitSeconds)) throw Error(*failure);
  return run;
}

}  // namespace

std::string canonicalPath(const std::string& path) {
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    std::string out = resolved;
    ::free(resolved);
    return out;
  }
  std::string out = std::filesystem::path(path).lexically_normal().string();
  if (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out;
}

bool isRecordingPath(std::string_view path) {
  const FileType* type = fileTypeOf(path);
  return type != nullptr && type->form == FileForm::recording;
}

Transcription transcribe(const std::string& path, const TranscriptionSettings& settings,
                         int cancel) {
  const std::string who = "the transcriber";
  RunFolder folder;
  try {
    const CommandRun run =
        runIn(folder, settings.transcriber, {kFilePlaceholder, path}, who, settings, cancel);
    return textOf(run, folder.files(), who);
  } catch (const Error& error) {
    return failed(error.what());
  }
}

Transcription fetchVideo(const std::string& link, const TranscriptionSettings& settings,
                         int cancel) {
  const std::string who = "the video fetcher";
  RunFolder folder;
  CommandRun run;
  try {
    run = runIn(folder, settings.videoFetcher, {kLinkPlaceholder, link}, who, settings, cancel);
  } catch (const Error& error) {
    return failed(error.what());
  }
  const std::vector<std::string> files = folder.files();
  const auto recording = std::find_if(
      files.begin(), files.end(), [](const std::string& file) { return isRecordingPath(file); });
  if (recording == files.end()) return textOf(run, files, who);
  if (settings.transcriber.empty()) {
    // Captions fetched beside the audio do without a transcriber.
    std::vector<std::string> captions;
    std::copy_if(files.begin(), files.end(), std::back_inserter(captions), isCaptionsPath);
    if (!captions.empty()) return textOf(run, captions, who);
    return failed(who + " gave audio, and no transcriber is set up to transcribe it.");
  }
  return transcribe(*recording, settings, cancel);
}

}  // namespace mivo::app
