// transcribe_file and get_transcript with fake transcribers and fetchers:
// what reaches the command, where its text comes from, how it fails, and
// the settings that choose the commands.
#include "app/transcription/transcriber.h"

#include <gtest/gtest.h>

#include <regex>

#include "testing/caption_files.h"
#include "testing/fake_transcribers.h"

namespace mivo::app {
namespace {

using testkit::contains;
using testkit::idIn;
using testkit::jsonPath;
using testkit::ServedApp;
using testkit::TempFolder;
using testkit::writeScript;

// The served app with fake transcribers, as this file's suite.
using TranscriberRuns = testkit::Transcribing;

TEST_F(TranscriberRuns, TheFileNameIsOneArgumentWhateverItHolds) {
  useTranscriber(echoArguments() + R"( --lang "en gb" -f {file})");
  const std::string path = recording(R"(it's a "talk"; touch pwned $(id) `id` & {out}.M4A)");
  const AgentWire::Reply reply = app_.callThroughServer("transcribe_file", jsonPath(path));
  const std::string id = idIn(reply.text);
  EXPECT_FALSE(reply.isError) << reply.text;
  EXPECT_EQ(reply.text, "Transcript \"it's a \"talk\"; touch pwned $(id) `id` & {out}.M4A\" (id " +
                            id +
                            ")\n"
                            "Date: Saturday 12 December 2026, 21:50\n"
                            "Source: file " +
                            path + "\n\n[--lang]\n[en gb]\n[-f]\n[" + path + "]\n");
  // Now a transcript like any other.
  EXPECT_EQ(app_.call("get_transcript", R"({"id":")" + id + R"("})").text, reply.text);
  EXPECT_EQ(idIn(app_.call("search_library", R"({"query":"lang"})").text), id);
  EXPECT_EQ(runs(), 1);
}

TEST_F(TranscriberRuns, TextFromAFileWrittenIntoTheOutputFolder) {
  useTranscriber(writeScript(files_.path(), "to-file",
                             "echo 'progress 50%'\nprintf 'Written text.\\n\\n' > \"$2/talk.txt\"\n"
                             "echo other > \"$2/talk.json\"\necho WEBVTT > \"$2/a.vtt\"\n") +
                 " {file} {out}");
  const AgentWire::Reply reply = app_.call("transcribe_file", jsonPath(recording("talk.wav")));
  EXPECT_FALSE(reply.isError) << reply.text;
  EXPECT_TRUE(reply.text.ends_with("\n\nWritten text.\n")) << reply.text;
}

TEST_F(TranscriberRuns, FailuresAreErrorRepliesThatSayWhy) {
  const std::string failing =
      writeScript(files_.path(), "failing",
                  "echo 'partial text'\necho '' >&2\necho 'error: model not found' >&2\n"
                  "echo '  at /models/x.bin' >&2\nexit 3\n");
  const std::string silent =
      writeScript(files_.path(), "silent", "echo '  ' \necho 'no speech found' >&2\n");
  const std::pair<std::string, std::string> cases[] = {
      {failing + " {file}",
       "State: failed: the transcriber exited with status 3. Its error output began:\n"
       "  error: model not found\n  at /models/x.bin\n"},
      {silent + " {file}",
       "State: failed: the transcriber gave no text. Its error output began:\n  no speech found\n"},
      {files_.path() + "/missing {file}",
       "State: failed: the transcriber (" + files_.path() +
           "/missing) could not be started: No such file or directory.\n"},
  };
  const std::string path = recording("talk.mp3");
  for (const auto& [command, expected] : cases) {
    SCOPED_TRACE(command);
    useTranscriber(command);
    const AgentWire::Reply reply = app_.call("transcribe_file", jsonPath(path));
    EXPECT_TRUE(reply.isError);
    EXPECT_TRUE(reply.text.ends_with(expected)) << reply.text;
    // Kept with the transcript, for reading later.
    EXPECT_EQ(app_.call("get_transcript", R"({"id":")" + idIn(reply.text) + R"("})").text,
              reply.text);
  }
}

TEST_F(TranscriberRuns, ARunPastTheTimeLimitIsStopped) {
  useTranscriber(waitsAtTheGate() + " {file}", 60, 1);
  const AgentWire::Reply reply = app_.call("transcribe_file", jsonPath(recording("long.flac")));
  EXPECT_TRUE(reply.isError);
  EXPECT_TRUE(contains(reply.text,
                       "State: failed: the transcriber took longer than its time limit of 1 s "
                       "and was stopped."))
      << reply.text;
}

TEST_F(TranscriberRuns, YouTubeLinksThroughTheVideoFetcher) {
  const std::string link = "https://youtu.be/Qm4Lx8rT0bY?t=30";
  const std::string canonical = "https://www.youtube.com/watch?v=Qm4Lx8rT0bY";
  EXPECT_TRUE(contains(app_.call("get_transcript", R"({"url":")" + link + R"("})").text,
                       "this machine cannot fetch videos"));

  TranscriptionSettings settings;
  settings.videoFetcher = {writeScript(files_.path(), "captions",
                                       "echo run >> " + count_ + "\necho \"Captions of $1\"\n"),
                           "{url}"};
  app_.setTranscription(settings);
  const AgentWire::Reply fetched = app_.call("get_transcript", R"({"url":")" + link + R"("})");
  EXPECT_FALSE(fetched.isError) << fetched.text;
  EXPECT_TRUE(fetched.text.starts_with("Transcript \"YouTube video Qm4Lx8rT0bY\" (id "));
  EXPECT_TRUE(fetched.text.ends_with("Source: YouTube video " + canonical + "\n\nCaptions of " +
                                     canonical + "\n"))
      << fetched.text;
  // Kept: the next call for the same video reads the library.
  EXPECT_EQ(app_.call("get_transcript", R"({"url":")" + canonical + R"("})").text, fetched.text);
  EXPECT_EQ(runs(), 1);
  // Another fetcher fetches it again, into the same transcript; one that was
  // imported stays as it is.
  settings.videoFetcher.push_back("--again");
  app_.setTranscription(settings);
  EXPECT_EQ(idIn(app_.call("get_transcript", R"({"url":")" + canonical + R"("})").text),
            idIn(fetched.text));
  EXPECT_EQ(runs(), 2);
  EXPECT_FALSE(app_.call("get_transcript", R"({"url":"https://youtu.be/dQw4w9WgXcQ"})").isError);
  EXPECT_EQ(runs(), 2);

  // A fetcher that gives audio hands it to the transcriber.
  settings.videoFetcher = {writeScript(files_.path(), "audio", "echo audio > \"$1/video.m4a\"\n"),
                           "{out}", "{url}"};
  settings.transcriber = {echoArguments(), "{file}"};
  app_.setTranscription(settings);
  const AgentWire::Reply audio =
      app_.call("get_transcript", R"({"url":"https://m.youtube.com/watch?v=dQw4w9WgXcR"})");
  EXPECT_FALSE(audio.isError) << audio.text;
  EXPECT_TRUE(std::regex_search(audio.text, std::regex(R"(\n\n\[/.*/video\.m4a\]\n$)")))
      << audio.text;
}

TEST_F(TranscriberRuns, SubtitlesAFetcherWritesAreReadAsCaptions) {
  const std::string unreadable =
      "State: failed: the video fetcher wrote captions Mivo cannot read: talk.en.vtt: not WebVTT "
      "captions: line 1: a WebVTT file must start with \"WEBVTT\".\n";
  const struct {
    std::string video, file, content;
    bool withAudio, transcriber;
    std::string ending;
  } cases[] = {
      {"Qm4Lx8rT0b1", "Talk [Qm4Lx8rT0b1].en.vtt", testkit::kAutoCaptions, false, true,
       std::string("\n\n") + testkit::kAutoCaptionsText + "\n"},
      {"Qm4Lx8rT0b2", "talk.en-US.srt",
       "1\n00:00:01,000 --> 00:00:02,500\n<i>Anna:</i> Hello\n\n"
       "2\n00:00:02,500 --> 00:00:04,000\n{\\an8}Anna: there.\n",
       false, true, "\n\nAnna: Hello there.\n"},
      // Audio beside the subtitles, with no transcriber to hand it to.
      {"Qm4Lx8rT0b3", "talk.vtt", "WEBVTT\n\n00:01.000 --> 00:02.000\n<c>Hi.</c>\n", true, false,
       "\n\nHi.\n"},
      {"Qm4Lx8rT0b4", "talk.en.vtt", "1\n00:00:01,000 --> 00:00:02,500\nHi.\n", false, true,
       unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TranscriptionSettings settings;
    settings.videoFetcher = fetchesSubtitles(c.file, c.content, c.withAudio);
    if (c.transcriber) settings.transcriber = {echoArguments(), "{file}"};
    app_.setTranscription(settings);
    const AgentWire::Reply reply =
        app_.call("get_transcript", R"({"url":"https://youtu.be/)" + c.video + R"("})");
    EXPECT_EQ(reply.isError, c.ending == unreadable);
    EXPECT_TRUE(reply.text.ends_with(c.ending)) << reply.text;
  }
  EXPECT_EQ(runs(), 0);  // the transcriber never ran
}

TEST(TranscribingSettings, SetAndShownByTheSettingsCommand) {
  TempFolder folder;
  const std::string library = folder.path() + "/l.sqlite", socket = folder.path() + "/s";
  ItemStore{library};
  const testkit::AppRun set = testkit::runApp(
      {"settings", "--library", library, "transcriber",
       R"(/opt/whisper/whisper-cli -m "/models/base model.bin" -nt -f {file})", "wait", "5"},
      socket);
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Settings in " + library +
                         " (given with --library)\nIntegrations\n  AI app access: on\n  Dictations "
                         "(dictation): on\n"
                         "  Voice notes (note): on\n  Meetings (meeting): on\n"
                         "  Transcripts (transcript): on\n"
                         "Transcription\n"
                         "  Transcriber (transcriber): /opt/whisper/whisper-cli -m \"/models/base "
                         "model.bin\" -nt -f {file}\n"
                         "  Video fetcher (video-fetcher): none\n"
                         "  Wait for a job before answering (wait): 5 s\n"
                         "  Time limit of one run (time-limit): 3600 s\n");
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"transcriber", "whisper -f input.wav"}, "must hold {file} where the recording's path goes"},
      {{"transcriber", R"(whisper "{file})"}, "double quote that is not closed"},
      {{"video-fetcher", "yt-dlp {file}"}, "must hold {url} where the YouTube link goes"},
      {{"wait", "51"}, "wait takes whole seconds from 0 to 50"},
      {{"time-limit", "0"}, "time-limit takes whole seconds from 1 to"},
  };
  for (const auto& [arguments, message] : refused) {
    SCOPED_TRACE(arguments[0] + " " + arguments[1]);
    std::vector<std::string> all = {"settings", "--library", library};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const testkit::AppRun run = testkit::runApp(all, socket);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, message)) << run.err;
    EXPECT_TRUE(run.err.ends_with("; see mivo-app settings --help\n")) << run.err;
  }
  const testkit::AppRun cleared =
      testkit::runApp({"settings", "--library", library, "transcriber", "none"}, socket);
  EXPECT_TRUE(contains(cleared.out, "  Transcriber (transcriber): none\n  Video")) << cleared.out;
  EXPECT_TRUE(contains(cleared.out, "(wait): 5 s\n"));

  // Older versions kept waits up to 170 s, past the 60 s after which AI
  // apps give up: such a wait reads as the longest one now, not the default.
  ItemStore{library}.setSetting("transcription.wait", "170");
  const testkit::AppRun capped = testkit::runApp({"settings", "--library", library}, socket);
  EXPECT_TRUE(contains(capped.out, "(wait): 50 s\n")) << capped.out;
}

}  // namespace
}  // namespace mivo::app
