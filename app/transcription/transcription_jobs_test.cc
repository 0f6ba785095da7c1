// Transcription jobs: they run on while the app answers, join a second call
// for the same recording, and never outlive the app.
#include "app/transcription/transcription_jobs.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>
#include <variant>

#include "app/store/sqlite.h"
#include "testing/app_socket.h"
#include "testing/fake_transcribers.h"

namespace mivo::app {
namespace {

using testkit::contains;
using testkit::idIn;
using testkit::jsonPath;
using testkit::ServedApp;
using testkit::TempFolder;
using testkit::writeScript;

using mivo::testkit::connectTo;
using mivo::testkit::replyOutcomes;
using ::testing::Each;

// The served app with fake transcribers, as this file's suite.
using Jobs = testkit::Transcribing;

TEST_F(Jobs, ALongJobRunsOnWhileTheAppAnswers) {
  // Written once: writing the script again could meet the shell reading it.
  const std::string transcriber = waitsAtTheGate() + " {file}";
  useTranscriber(transcriber, 0);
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
  EXPECT_TRUE(contains(app_.call("list_recent", R"({"limit":1})").text,
                       "(id " + id + ")\n   Saturday 12 December 2026, 21:50\n   still running\n"));

  openGate("released");
  useTranscriber(transcriber, 60);
  const AgentWire::Reply done = app_.call("get_transcript", R"({"id":")" + id + R"("})");
  EXPECT_FALSE(done.isError);
  EXPECT_TRUE(done.text.ends_with("\n\nThe slow talk, released.\n")) << done.text;
  EXPECT_EQ(runs(), 1);
}

TEST_F(Jobs, AJobDoesNotOutliveTheApp) {
  useTranscriber(waitsAtTheGate() + " {file}", 0);
  const std::string id = idIn(app_.call("transcribe_file", jsonPath(recording("talk.aiff"))).text);
  app_.stop();  // kills the fake transcriber waiting at the gate
  const std::optional<Item> item = ItemStore(app_.libraryPath()).find(id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->state, TranscriptState::failed);
  EXPECT_EQ(item->failure, kInterruptedFailure);
}

TEST_F(Jobs, ACallerWaitingForAJobIsAnsweredWhenTheAppStops) {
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

TEST_F(Jobs, AHelperThatLeavesTheGroupNeitherHoldsTheJobNorOutlivesIt) {
  // The helper's own session is out of reach of the group's kill, and it
  // holds standard output open: the job still ends with the command, and
  // the helper with it.
  const std::string helper = files_.path() + "/helper";
  useTranscriber(writeScript(files_.path(), "escapes",
                             "setsid sleep 1000 & echo $! > " + helper + "\necho The talk.\n") +
                 " {file}");
  const AgentWire::Reply reply = app_.call("transcribe_file", jsonPath(recording("talk.wav")));
  EXPECT_FALSE(reply.isError) << reply.text;
  EXPECT_TRUE(reply.text.ends_with("\n\nThe talk.\n")) << reply.text;
  pid_t pid = 0;
  ASSERT_TRUE(std::ifstream(helper) >> pid);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(Jobs, AFileHasOneTranscriptRunAgainOnlyWhenItOrTheTranscriberChanged) {
  // The transcript is the recording's content, unless that says "bad".
  const std::string transcriber =
      writeScript(files_.path(), "reads",
                  "echo run >> " + count_ +
                      "\nif grep -q bad \"$1\"; then echo 'cannot hear it' >&2; exit 1; fi"
                      "\ncat \"$1\"\n") +
      " {file}";
  useTranscriber(transcriber);
  const std::string path = files_.path() + "/talk.wav";
  const auto record = [&](const std::string& content, std::int64_t modified) {
    std::ofstream(path) << content;
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const auto transcribe = [&] { return app_.call("transcribe_file", jsonPath(path)); };

  record("bad", 1'000);
  const AgentWire::Reply failed = transcribe();
  const std::string id = idIn(failed.text);
  EXPECT_TRUE(failed.isError);
  EXPECT_TRUE(
      contains(app_.call("list_recent", R"({"limit":1})").text,
               "(id " + id +
                   ")\n   Saturday 12 December 2026, 21:50\n"
                   "   failed: the transcriber exited with status 1. Its error output began: "
                   "cannot hear it\n"));

  const struct {
    std::string content;
    std::int64_t modified;
    std::string options;  // after the transcriber's command
    std::string text;
    int runs;
  } steps[] = {
      {"First words.", 1'000, "", "First words.", 2},  // other size: replaces the failed one
      {"First words.", 1'000, "", "First words.", 2},  // unchanged: not run again
      {"Other words.", 2'000, "", "Other words.", 3},  // same size, other time: run again
      // Unchanged, but another transcriber: run again, and again when it is
      // changed back.
      {"Other words.", 2'000, " --model large", "Other words.", 4},
      {"Other words.", 2'000, " --model large", "Other words.", 4},
      {"Other words.", 2'000, "", "Other words.", 5},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.text + " " + std::to_string(step.runs));
    useTranscriber(transcriber + step.options);
    record(step.content, step.modified);
    const AgentWire::Reply reply = transcribe();
    EXPECT_FALSE(reply.isError) << reply.text;
    EXPECT_EQ(idIn(reply.text), id);
    EXPECT_TRUE(reply.text.ends_with("\n\n" + step.text + "\n")) << reply.text;
    EXPECT_EQ(runs(), step.runs);
  }
  Database library(app_.libraryPath());
  Statement transcripts(library, "SELECT count(*) FROM items WHERE source = ?1");
  transcripts.bind(1, path);
  ASSERT_TRUE(transcripts.step());
  EXPECT_EQ(transcripts.integer(0), 1);
}

// More calls waiting for their jobs than the app has workers (four): a
// search is still answered at once, and the stop answers every one of them.
TEST_F(Jobs, CallsWaitingForTheirJobsHoldNoWorker) {
  useTranscriber(waitsAtTheGate() + " {file}", 60);
  std::vector<FileDescriptor> waiting;
  for (int i = 0; i < 16; ++i) {
    waiting.push_back(connectTo(app_.socketPath()));
    const std::string request = R"({"client":"Waiting","tool":"transcribe_file","arguments":)" +
                                jsonPath(recording("talk" + std::to_string(i) + ".wav")) + "}\n";
    ASSERT_TRUE(AgentWire::writeAll(request, waiting.back().get()));
  }
  EXPECT_TRUE(contains(app_.call("search_library", R"({"query":"travel"})").text, "(id meet0001)"));
  EXPECT_TRUE(contains(app_.callThroughServer("get_dictation", R"({"id":"dict0002"})").text,
                       "Follow up on the budget"));
  app_.stop();
  // Interrupted, or stopped before it started.
  EXPECT_THAT(replyOutcomes(waiting), Each(std::string("error")));
}

// An item the person changed while its job ran keeps their change: the
// job's text becomes a transcript of its own, and the log says why.
TEST_F(Jobs, AFinishedJobLeavesItsTranscriptAsThePersonChangedIt) {
  const std::string transcriber = waitsAtTheGate() + " {file}";
  const struct {
    const char* meanwhile;
    std::function<std::optional<Item>(ItemStore&, const std::string& id)> change;
  } cases[] = {
      {"an edited copy was imported",
       [](ItemStore& library, const std::string& id) {
         Item edited = *library.find(id);
         edited.state = TranscriptState::done;
         edited.text = "Corrected by hand.";
         edited.date -= 3600;
         // As the import form has it: nothing of the file it was made from.
         edited.sourceSize.reset();
         edited.sourceModified.reset();
         library.add({edited});
         return library.find(id);
       }},
      {"a note took its id",
       [](ItemStore& library, const std::string& id) {
         Item note = testkit::knownItems()[2];
         note.id = id;
         library.add({note});
         return library.find(id);
       }},
      {"it was removed",
       [](ItemStore& library, const std::string& id) {
         library.remove({id});
         return library.find(id);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meanwhile);
    const std::string path = recording(std::string(c.meanwhile) + ".wav");
    useTranscriber(transcriber, 0);
    const std::string id = idIn(app_.call("transcribe_file", jsonPath(path)).text);
    const std::optional<Item> changed = [&] {
      ItemStore library(app_.libraryPath());
      return c.change(library, id);
    }();
    useTranscriber(transcriber, 60);
    openGate(c.meanwhile);
    // Joins the job, or finds its transcript done.
    const AgentWire::Reply reply = app_.call("transcribe_file", jsonPath(path));
    EXPECT_FALSE(reply.isError) << reply.text;
    EXPECT_TRUE(reply.text.ends_with("\n\nThe slow talk, " + std::string(c.meanwhile) + ".\n"))
        << reply.text;
    const std::string kept = idIn(reply.text);
    EXPECT_NE(kept, id);
    EXPECT_EQ(ItemStore(app_.libraryPath()).find(id), changed);
    EXPECT_TRUE(contains(app_.log(), " info: the transcript " + id +
                                         " was changed or removed while its job ran; the job's "
                                         "outcome is kept as the transcript " +
                                         kept + "\n"))
        << app_.log();
  }
}

// One file has one transcript however its path is spelled: with "." and
// "..", doubled slashes, through a symbolic link to it or its folder, or by
// a hard link of another name.
TEST_F(Jobs, APathSpelledAnotherWayIsTheSameFile) {
  useTranscriber(echoArguments() + " {file}");
  const std::string folder = files_.path();
  const std::string name = folder.substr(folder.rfind('/') + 1);
  const std::string path = recording("talk.wav");
  const AgentWire::Reply first = app_.call("transcribe_file", jsonPath(path));
  ASSERT_FALSE(first.isError) << first.text;
  const std::string id = idIn(first.text);
  ASSERT_EQ(::symlink(path.c_str(), (folder + "/link.wav").c_str()), 0);
  ASSERT_EQ(::symlink(folder.c_str(), (folder + "/here").c_str()), 0);
  ASSERT_EQ(::link(path.c_str(), (folder + "/hard.wav").c_str()), 0);
  for (const std::string& spelled :
       {folder + "/./talk.wav", folder + "//talk.wav", folder + "/../" + name + "/talk.wav",
        folder + "/link.wav", folder + "/here/talk.wav", folder + "/hard.wav"}) {
    SCOPED_TRACE(spelled);
    const AgentWire::Reply again = app_.call("transcribe_file", jsonPath(spelled));
    EXPECT_FALSE(again.isError) << again.text;
    EXPECT_EQ(idIn(again.text), id);
  }
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(app_.call("get_transcript", R"({"id":")" + id + R"("})").text, first.text);
  EXPECT_TRUE(contains(first.text, "Source: file " + path + "\n")) << first.text;
}

// Jobs whose saves give up at once while another connection holds the
// library, as a long import does for longer than any wait.
JobWrites givingUpAtOnce() {
  JobWrites writes;
  writes.busyWait = std::chrono::milliseconds(0);
  return writes;
}

class SavingIntoABusyLibrary : public Jobs {
 protected:
  SavingIntoABusyLibrary() : Jobs(givingUpAtOnce()) {}

  // Starts a job on talk.mp3 that waits at the gate, and returns its
  // transcript's id; later calls wait up to 60 s for it. The script is
  // written once: writing it again could meet the job's exec of it.
  std::string startJobAtTheGate() {
    const std::string transcriber = waitsAtTheGate() + " {file}";
    useTranscriber(transcriber, 0);
    const std::string id = idIn(app_.call("transcribe_file", jsonPath(recording("talk.mp3"))).text);
    useTranscriber(transcriber, 60);
    return id;
  }

  // Takes the library's write lock through `importer`, then lets the job
  // `id` end with `words`: it cannot save them, and a call that waits for
  // it is answered at once, its transcript still running.
  void endTheJobWhileTheLibraryIsHeld(Database& importer, const std::string& id,
                                      const std::string& words) {
    importer.execute("BEGIN IMMEDIATE");
    openGate(words);
    EXPECT_TRUE(contains(app_.call("get_transcript", R"({"id":")" + id + R"("})").text,
                         "State: still running."));
  }
};

TEST_F(SavingIntoABusyLibrary, AFinishedJobsTextIsSavedOnceTheLibraryIsFree) {
  const std::string id = startJobAtTheGate();
  {
    Database importer(app_.libraryPath());
    endTheJobWhileTheLibraryIsHeld(importer, id, "saved late");
    importer.execute("ROLLBACK");
  }
  app_.stop();  // the last chance to save it
  const std::optional<Item> item = ItemStore(app_.libraryPath()).find(id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->state, TranscriptState::done);
  EXPECT_EQ(item->text, "The slow talk, saved late.");
  EXPECT_TRUE(contains(app_.log(), " warning: could not save the transcript " + id + " ("))
      << app_.log();
}

TEST_F(SavingIntoABusyLibrary, AResultTheStopCannotSaveIsKeptForTheNextStart) {
  const std::string id = startJobAtTheGate();
  Database importer(app_.libraryPath());
  endTheJobWhileTheLibraryIsHeld(importer, id, "kept for later");
  app_.stop();  // the lock still held: the stop does not wait for it
  importer.execute("ROLLBACK");
  EXPECT_TRUE(
      contains(app_.log(), " warning: could not save the transcript " + id + " before stopping ("))
      << app_.log();
  struct stat info {};
  ASSERT_EQ(::stat(app_.recoveryPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ItemStore(app_.libraryPath()).find(id)->state, TranscriptState::running);

  TempFolder log;
  const FileDescriptor logFd(
      ::open((log.path() + "/log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  JobWrites writes;
  writes.logFd = logFd.get();
  writes.recoveryPath = app_.recoveryPath();
  // The next start saves what the stop kept.
  { const TranscriptionJobs next(app_.libraryPath(), 1, testkit::fixedNow, writes); }
  const std::optional<Item> item = ItemStore(app_.libraryPath()).find(id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->state, TranscriptState::done);
  EXPECT_EQ(item->text, "The slow talk, kept for later.");
  EXPECT_NE(::access(app_.recoveryPath().c_str(), F_OK), 0);
}

TEST(TranscribingInTheExecutable, TheTranscriberDiesWithTheApp) {
  TempFolder folder;
  const std::string socket = folder.path() + "/agent.sock", library = folder.path() + "/l.sqlite";
  const std::string told = folder.path() + "/told";
  ASSERT_EQ(::mkfifo(told.c_str(), 0600), 0);
  {
    ItemStore store(library);
    TranscriptionSettings settings;
    settings.transcriber = {
        writeScript(folder.path(), "stays", "echo $$ > " + told + "\nexec sleep 1000\n"), "{file}"};
    settings.waitSeconds = 0;
    setTranscriptionSettings(store, settings);
  }
  const std::string recording = folder.path() + "/talk.wav";
  std::ofstream(recording) << "RIFF";

  const testkit::AppRun started =
      testkit::runApp({"serve", "--library", library, "--background"}, socket);
  ASSERT_EQ(started.status, 0) << started.err;
  const pid_t app = std::stoi(started.out);
  const auto outcome = AgentWire::send(
      {"Test client", "transcribe_file", *JSONValue::parse(jsonPath(recording))}, socket, 10);
  ASSERT_TRUE(std::holds_alternative<AgentWire::Reply>(outcome));
  pid_t transcriber = 0;
  ASSERT_TRUE(std::ifstream(told) >> transcriber);  // waits for the transcriber to start
  const FileDescriptor gone(static_cast<int>(::syscall(SYS_pidfd_open, transcriber, 0)));
  ASSERT_TRUE(gone);

  ASSERT_EQ(::kill(app, SIGKILL), 0);
  pollfd ended{gone.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 60000), 1);
  ::kill(transcriber, SIGKILL);  // when it did not
}

TEST(TranscribingAfterARestart, AJobLeftRunningIsMarkedFailed) {
  std::vector<Item> items = testkit::knownItems();
  items[4].state = TranscriptState::running;  // tran0001, as a crash would leave it
  ServedApp app(items);
  const AgentWire::Reply reply = app.call("get_transcript", R"({"id":"tran0001"})");
  EXPECT_TRUE(reply.isError);
  EXPECT_TRUE(reply.text.ends_with(std::string("State: failed: ") + kInterruptedFailure + "\n"))
      << reply.text;
}

}  // namespace
}  // namespace mivo::app
