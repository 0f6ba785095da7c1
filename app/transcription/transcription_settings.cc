#include "app/transcription/transcription_settings.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "library/utf8.h"

namespace mivo::app {
namespace {

struct Setting {
  std::string_view name, key, label;
};
const Setting kTranscriber{"transcriber", "transcription.transcriber", "Transcriber"};
const Setting kVideoFetcher{"video-fetcher", "transcription.video-fetcher", "Video fetcher"};
const Setting kWait{"wait", "transcription.wait", "Wait for a job before answering"};
const Setting kTimeLimit{"time-limit", "transcription.time-limit", "Time limit of one run"};

std::optional<int> wholeSeconds(std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

std::string shownCommand(const CommandWords& words) {
  return words.empty() ? "none" : visibleText(formatCommandLine(words));
}

}  // namespace

TranscriptionSettings transcriptionSettings(ItemStore& library) {
  TranscriptionSettings settings;
  settings.transcriber = readStoredCommand(library.setting(kTranscriber.key).value_or(""));
  settings.videoFetcher = readStoredCommand(library.setting(kVideoFetcher.key).value_or(""));
  // Older versions took waits up to 170 s: such a wait is kept as the
  // longest one allowed now, not dropped for the default.
  if (const auto wait =
          wholeSeconds(library.setting(kWait.key).value_or(""), 0, std::numeric_limits<int>::max()))
    settings.waitSeconds = std::min(*wait, kMaxWaitSeconds);
  settings.timeLimitSeconds =
      wholeSeconds(library.setting(kTimeLimit.key).value_or(""), 1, kMaxTimeLimitSeconds)
          .value_or(settings.timeLimitSeconds);
  return settings;
}

void setTranscriptionSettings(ItemStore& library, const TranscriptionSettings& settings) {
  library.setSetting(kTranscriber.key, storedCommand(settings.transcriber));
  library.setSetting(kVideoFetcher.key, storedCommand(settings.videoFetcher));
  library.setSetting(kWait.key, std::to_string(settings.waitSeconds));
  library.setSetting(kTimeLimit.key, std::to_string(settings.timeLimitSeconds));
}

bool isTranscriptionSetting(std::string_view name) {
  return name == kTranscriber.name || name == kVideoFetcher.name || name == kWait.name ||
         name == kTimeLimit.name;
}

void changeTranscriptionSetting(TranscriptionSettings& settings, std::string_view name,
                                std::string_view value) {
  if (name == kWait.name || name == kTimeLimit.name) {
    const bool wait = name == kWait.name;
    const auto seconds =
        wholeSeconds(value, wait ? 0 : 1, wait ? kMaxWaitSeconds : kMaxTimeLimitSeconds);
    if (!seconds)
      throw Error(std::string(name) + " takes whole seconds from " + (wait ? "0" : "1") + " to " +
                      std::to_string(wait ? kMaxWaitSeconds : kMaxTimeLimitSeconds),
                  Error::Source::usage);
    (wait ? settings.waitSeconds : settings.timeLimitSeconds) = *seconds;
    return;
  }
  const bool transcriber = name == kTranscriber.name;
  CommandWords& command = transcriber ? settings.transcriber : settings.videoFetcher;
  if (value == "none") {
    command.clear();
    return;
  }
  CommandWords words;
  try {
    words = parseCommandLine(value);
  } catch (const Error& error) {
    throw Error(std::string(name) + ": " + error.what(), Error::Source::usage);
  }
  const std::string_view needed = transcriber ? kFilePlaceholder : kLinkPlaceholder;
  if (!mentions(words, needed))
    throw Error(std::string(name) + ": the command line must hold " + std::string(needed) +
                    " where the " + (transcriber ? "recording's path" : "YouTube link") + " goes",
                Error::Source::usage);
  command = std::move(words);
}

std::string transcriptMaker(const TranscriptionSettings& settings, bool video) {
  // Each command in its stored form, after the setting's name.
  std::string maker = std::string(kTranscriber.name) + " " + storedCommand(settings.transcriber);
  if (video)
    maker =
        std::string(kVideoFetcher.name) + " " + storedCommand(settings.videoFetcher) + "\n" + maker;
  return maker;
}

std::string describeTranscriptionSettings(const TranscriptionSettings& settings) {
  const auto line = [](const Setting& setting, const std::string& value) {
    return "  " + std::string(setting.label) + " (" + std::string(setting.name) + "): " + value +
           "\n";
  };
  return "Transcription\n" + line(kTranscriber, shownCommand(settings.transcriber)) +
         line(kVideoFetcher, shownCommand(settings.videoFetcher)) +
         line(kWait, std::to_string(settings.waitSeconds) + " s") +
         line(kTimeLimit, std::to_string(settings.timeLimitSeconds) + " s");
}

}  // namespace mivo::app
