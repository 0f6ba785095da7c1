// Test support for transcription: a served app with fake transcribers in a
// folder of their own, and verbs to set them up and to make recordings.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>

#include "app/transcription/command_line.h"
#include "app/transcription/transcription_settings.h"
#include "testing/served_app.h"

namespace mivo::app::testkit {

// The id in the first "(id ...)" of a reply.
inline std::string idIn(const std::string& text) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(R"(\(id ([0-9a-z]+)\))")) ? match[1].str()
                                                                             : std::string();
}

// The arguments of transcribe_file for `path`.
inline std::string jsonPath(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return R"({"path":")" + out + R"("})";
}

class Transcribing : public ::testing::Test {
 protected:
  explicit Transcribing(JobWrites jobWrites = {}) : app_(knownItems(), jobWrites) {
    gate_ = files_.path() + "/gate";
    count_ = files_.path() + "/count";
    ::mkfifo(gate_.c_str(), 0600);
  }

  // Each argument on a line of its own, in brackets.
  std::string echoArguments() {
    return writeScript(
        files_.path(), "echo-arguments",
        "echo run >> " + count_ + "\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  }
  // Blocks until the test opens the gate, then says what came through it.
  std::string waitsAtTheGate() {
    return writeScript(files_.path(), "slow",
                       "echo run >> " + count_ + "\nread line < " + gate_ +
                           "\nprintf 'The slow talk, %s.\\n' \"$line\"\n");
  }
  void openGate(const std::string& word) {
    // Opening blocks until the fake transcriber opens its end to read.
    std::ofstream(gate_) << word << "\n";
  }
  int runs() {
    std::ifstream in(count_);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  // A video fetcher that fetches subtitles: it copies `content` into {out}
  // as the file `name`, with audio beside it when `withAudio`, and writes
  // nothing to standard output.
  CommandWords fetchesSubtitles(const std::string& name, const std::string& content,
                                bool withAudio = false) {
    const std::string fixture = files_.path() + "/fetched " + name;
    std::ofstream(fixture, std::ios::binary) << content;
    return {writeScript(files_.path(), "fetches " + name,
                        "cp '" + fixture + "' \"$1/" + name + "\"\n" +
                            (withAudio ? "echo audio > \"$1/video.m4a\"\n" : "")),
            "{out}", "{url}"};
  }

  void useTranscriber(const std::string& commandLine, int wait = 60, int timeLimit = 60) {
    TranscriptionSettings settings;
    settings.transcriber = parseCommandLine(commandLine);
    settings.waitSeconds = wait;
    settings.timeLimitSeconds = timeLimit;
    app_.setTranscription(settings);
  }

  std::string recording(const std::string& name) {
    const std::string path = files_.path() + "/" + name;
    std::ofstream(path) << "RIFF";
    return path;
  }

  TempFolder files_;
  std::string gate_, count_;
  ServedApp app_;
};

}  // namespace mivo::app::testkit
