// Transcription: command lines, running commands, and the jobs behind
// transcribe_file and get_transcript, with fake transcribers written here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "app/app_test_support.h"
#include "app/child_process.h"
#include "app/command_line.h"
#include "app/transcriber.h"

namespace mivo::app {
namespace {

using testing::ServedApp;
using testing::TempFolder;
using testing::writeScript;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string idIn(const std::string& text) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(R"(\(id ([0-9a-z]+)\))")) ? match[1].str()
                                                                             : std::string();
}

std::string jsonPath(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return R"({"path":")" + out + R"("})";
}

TEST(CommandLine, SplitsAtBlanksWithDoubleQuotesOnly) {
  using Words = CommandWords;
  const std::pair<const char*, Words> cases[] = {
      {"whisper -f {file}", {"whisper", "-f", "{file}"}},
      {"  a\t b  ", {"a", "b"}},
      {R"(w -m "/models/my model.bin" -f {file})",
       {"w", "-m", "/models/my model.bin", "-f", "{file}"}},
      {R"(w -o"a b"c "")", {"w", "-oa bc", ""}},
      // Nothing a shell would act on is special.
      {R"(w 'a b' $HOME ~ *.mp3 a;b | > a\ b)",
       {"w", "'a", "b'", "$HOME", "~", "*.mp3", "a;b", "|", ">", "a\\", "b"}},
      {R"(["w", "say \"hi\"", "{file}"])", {"w", "say \"hi\"", "{file}"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto words = parseCommandLine(text);
    ASSERT_TRUE(std::holds_alternative<Words>(words)) << std::get<CommandLineError>(words).message;
    EXPECT_EQ(std::get<Words>(words), expected);
    EXPECT_EQ(std::get<Words>(parseCommandLine(formatCommandLine(expected))), expected);
    EXPECT_EQ(readStoredCommand(storedCommand(expected)), expected);
  }
  const CommandWords bracket = {"[", "-f", "{file}", "]"};
  EXPECT_EQ(std::get<Words>(parseCommandLine(formatCommandLine(bracket))), bracket);
  for (const char* bad : {"", "   ", R"(w "open)", "[]", R"(["w", 1])", "[not json"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(std::holds_alternative<CommandLineError>(parseCommandLine(bad)));
  }
}

TEST(CommandLine, PlaceholdersAreFilledInOnePassAndNeverSplit) {
  const CommandWords words = {"t", "-f", "{file}", "--out={out}/text", "{file}{out}"};
  const std::string path = "/a b/{out} \"x\"; rm -rf {file}.mp3";
  EXPECT_EQ(substitute(words, {{"{file}", path}, {"{out}", "/o"}}),
            (CommandWords{"t", "-f", path, "--out=/o/text", path + "/o"}));
  EXPECT_TRUE(mentions(words, "{out}"));
  EXPECT_FALSE(mentions(words, "{url}"));
}

TEST(RunCommand, ReadsBothOutputsWithoutDeadlock) {
  // A megabyte to standard error before any standard output: reading one
  // pipe only would leave the command blocked on the other.
  const CommandRun run = runCommand(
      {"/bin/sh", "-c", "head -c 1000000 /dev/zero >&2; head -c 1000000 /dev/zero; exit 4"},
      std::chrono::seconds(60));
  EXPECT_EQ(run.end, CommandRun::End::exited);
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.out.size(), 1000000u);
  EXPECT_EQ(run.err.size(), kCommandErrorLimit);
}

TEST(RunCommand, HelpersLeftRunningAreStoppedWithTheCommand) {
  // The background sleep holds standard output open; only killing the whole
  // group lets the run end long before the limit.
  const CommandRun run =
      runCommand({"/bin/sh", "-c", "sleep 600 & echo done"}, std::chrono::seconds(300));
  EXPECT_EQ(run.end, CommandRun::End::exited);
  EXPECT_EQ(run.out, "done\n");
}

TEST(RunCommand, TimeLimitCancelStartFailureAndSignals) {
  const CommandRun slow =
      runCommand({"/bin/sh", "-c", "echo partial; exec sleep 600"}, std::chrono::milliseconds(200));
  EXPECT_EQ(slow.end, CommandRun::End::timedOut);
  EXPECT_EQ(slow.out, "partial\n");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FileDescriptor cancelRead(fds[0]), cancelWrite(fds[1]);
  cancelWrite.reset();
  EXPECT_EQ(runCommand({"sleep", "600"}, std::chrono::seconds(300), cancelRead.get()).end,
            CommandRun::End::cancelled);

  const CommandRun missing = runCommand({"/no/such/transcriber"}, std::chrono::seconds(5));
  EXPECT_EQ(missing.end, CommandRun::End::notStarted);
  EXPECT_EQ(missing.startError, "No such file or directory");

  // The app blocks SIGTERM on its threads; the command must not inherit that.
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &old);
  const CommandRun killed =
      runCommand({"/bin/sh", "-c", "kill -TERM $$; echo survived"}, std::chrono::seconds(60));
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(killed.end, CommandRun::End::signalled);
  EXPECT_EQ(killed.status, SIGTERM);
  EXPECT_EQ(killed.out, "");
}

// A served app with fake transcribers in a folder of their own, and verbs to
// set them up and to make recordings.
class Transcribing : public ::testing::Test {
 protected:
  Transcribing() {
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

  void useTranscriber(const std::string& commandLine, int wait = 60, int timeLimit = 60) {
    TranscriptionSettings settings;
    settings.transcriber = std::get<CommandWords>(parseCommandLine(commandLine));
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

TEST_F(Transcribing, TheFileNameIsOneArgumentWhateverItHolds) {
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

TEST_F(Transcribing, TextFromAFileWrittenIntoTheOutputFolder) {
  useTranscriber(writeScript(files_.path(), "to-file",
                             "echo 'progress 50%'\nprintf 'Written text.\\n\\n' > \"$2/talk.txt\"\n"
                             "echo other > \"$2/talk.json\"\n") +
                 " {file} {out}");
  const AgentWire::Reply reply = app_.call("transcribe_file", jsonPath(recording("talk.wav")));
  EXPECT_FALSE(reply.isError) << reply.text;
  EXPECT_TRUE(reply.text.ends_with("\n\nWritten text.\n")) << reply.text;
}

TEST_F(Transcribing, FailuresAreErrorRepliesThatSayWhy) {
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

TEST_F(Transcribing, ARunPastTheTimeLimitIsStopped) {
  useTranscriber(waitsAtTheGate() + " {file}", 60, 1);
  const AgentWire::Reply reply = app_.call("transcribe_file", jsonPath(recording("long.flac")));
  EXPECT_TRUE(reply.isError);
  EXPECT_TRUE(contains(reply.text,
                       "State: failed: the transcriber took longer than its time limit of 1 s "
                       "and was stopped."))
      << reply.text;
}

TEST_F(Transcribing, ALongJobRunsOnWhileTheAppAnswers) {
  useTranscriber(waitsAtTheGate() + " {file}", 0);
  const std::string path = recording("meeting.MOV");
  const AgentWire::Reply first = app_.call("transcribe_file", jsonPath(path));
  const std::string id = idIn(first.text);
  EXPECT_FALSE(first.isError);
  EXPECT_TRUE(contains(first.text, "Source: file " + path +
                                       "\nState: still running. Read it "
                                       "later with get_transcript and the id " +
                                       id + ".\n"))
      << first.text;
  // A second call joins the job in hand rather than starting another.
  EXPECT_EQ(idIn(app_.call("transcribe_file", jsonPath(path)).text), id);
  EXPECT_TRUE(contains(app_.call("get_transcript", R"({"id":")" + id + R"("})").text,
                       "State: still running."));
  EXPECT_TRUE(contains(app_.call("list_recent", R"({"limit":1})").text, "(id " + id + ")"));

  openGate("released");
  useTranscriber(waitsAtTheGate() + " {file}", 60);
  const AgentWire::Reply done = app_.call("get_transcript", R"({"id":")" + id + R"("})");
  EXPECT_FALSE(done.isError);
  EXPECT_TRUE(done.text.ends_with("\n\nThe slow talk, released.\n")) << done.text;
  EXPECT_EQ(runs(), 1);
}

TEST_F(Transcribing, AJobDoesNotOutliveTheApp) {
  useTranscriber(waitsAtTheGate() + " {file}", 0);
  const std::string id = idIn(app_.call("transcribe_file", jsonPath(recording("talk.aiff"))).text);
  app_.stop();  // kills the fake transcriber waiting at the gate
  const std::optional<Item> item = Library(app_.libraryPath()).find(id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->state, "failed");
  EXPECT_EQ(item->failure, kInterruptedFailure);
}

TEST_F(Transcribing, ACallerWaitingForAJobIsAnsweredWhenTheAppStops) {
  useTranscriber(waitsAtTheGate() + " {file}", 60);
  std::optional<AgentWire::Reply> reply;
  std::thread caller([&] {
    try {
      reply = app_.call("transcribe_file", jsonPath(recording("talk.wav")));
    } catch (const std::exception&) {
      // No reply: left empty.
    }
  });
  // Opening the gate's writing end waits for the fake transcriber to read it.
  const FileDescriptor gate(::open(gate_.c_str(), O_WRONLY | O_CLOEXEC));
  app_.stop();  // neither the job nor the caller's wait holds the stop
  caller.join();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->isError);
  EXPECT_TRUE(reply->text.ends_with(std::string("State: failed: ") + kInterruptedFailure + "\n"))
      << reply->text;
}

TEST(TranscribingAfterARestart, AJobLeftRunningIsMarkedFailed) {
  std::vector<Item> items = testing::knownItems();
  items[4].state = "running";  // tran0001, as a crash would leave it
  ServedApp app(items);
  const AgentWire::Reply reply = app.call("get_transcript", R"({"id":"tran0001"})");
  EXPECT_TRUE(reply.isError);
  EXPECT_TRUE(reply.text.ends_with(std::string("State: failed: ") + kInterruptedFailure + "\n"))
      << reply.text;
}

TEST_F(Transcribing, YouTubeLinksThroughTheVideoFetcher) {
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

TEST(TranscribingSettings, SetAndShownByTheSettingsCommand) {
  TempFolder folder;
  const std::string library = folder.path() + "/l.sqlite", socket = folder.path() + "/s";
  const testing::AppRun set = testing::runApp(
      {"settings", "--library", library, "transcriber",
       R"(/opt/whisper/whisper-cli -m "/models/base model.bin" -nt -f {file})", "wait", "5"},
      socket);
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Settings in " + library +
                         "\nIntegrations\n  AI app access: on\n  Dictations (dictation): on\n"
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
      {{"wait", "171"}, "wait takes whole seconds from 0 to 170"},
      {{"time-limit", "0"}, "time-limit takes whole seconds from 1 to"},
  };
  for (const auto& [arguments, message] : refused) {
    SCOPED_TRACE(arguments[0] + " " + arguments[1]);
    std::vector<std::string> all = {"settings", "--library", library};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const testing::AppRun run = testing::runApp(all, socket);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, message)) << run.err;
  }
  const testing::AppRun cleared =
      testing::runApp({"settings", "--library", library, "transcriber", "none"}, socket);
  EXPECT_TRUE(contains(cleared.out, "  Transcriber (transcriber): none\n  Video")) << cleared.out;
  EXPECT_TRUE(contains(cleared.out, "(wait): 5 s\n"));
}

}  // namespace
}  // namespace mivo::app
