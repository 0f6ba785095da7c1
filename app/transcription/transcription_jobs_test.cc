// Transcription jobs: they run on while the app answers, join a second call
// for the same recording, and never outlive the app.
#include "app/transcription/transcription_jobs.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/store/sqlite.h"
#include "testing/fake_transcribers.h"

namespace mivo::app {
namespace {

using testkit::contains;
using testkit::idIn;
using testkit::jsonPath;
using testkit::ServedApp;
using testkit::TempFolder;
using testkit::Transcribing;
using testkit::writeScript;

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
  const std::optional<Item> item = ItemStore(app_.libraryPath()).find(id);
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

// Jobs whose saves give up at once while another connection holds the
// library, as a long import does for longer than any wait.
class SavingIntoABusyLibrary : public Transcribing {
 protected:
  SavingIntoABusyLibrary() : Transcribing(JobWrites{std::chrono::milliseconds(0)}) {}
};

TEST_F(SavingIntoABusyLibrary, AFinishedJobsTextIsSavedOnceTheLibraryIsFree) {
  useTranscriber(waitsAtTheGate() + " {file}", 0);
  const std::string id = idIn(app_.call("transcribe_file", jsonPath(recording("talk.mp3"))).text);
  useTranscriber(waitsAtTheGate() + " {file}", 60);
  {
    Database importer(app_.libraryPath());
    importer.execute("BEGIN IMMEDIATE");
    openGate("saved late");
    // The job ended and could not save: its caller is answered at once.
    EXPECT_TRUE(contains(app_.call("get_transcript", R"({"id":")" + id + R"("})").text,
                         "State: still running."));
    importer.execute("ROLLBACK");
  }
  app_.stop();  // the last chance to save it
  const std::optional<Item> item = ItemStore(app_.libraryPath()).find(id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->state, "done");
  EXPECT_EQ(item->text, "The slow talk, saved late.");
  EXPECT_TRUE(contains(app_.log(), "mivo-app: could not save the transcript " + id + " ("))
      << app_.log();
}

TEST(TranscribingAfterARestart, AJobLeftRunningIsMarkedFailed) {
  std::vector<Item> items = testkit::knownItems();
  items[4].state = "running";  // tran0001, as a crash would leave it
  ServedApp app(items);
  const AgentWire::Reply reply = app.call("get_transcript", R"({"id":"tran0001"})");
  EXPECT_TRUE(reply.isError);
  EXPECT_TRUE(reply.text.ends_with(std::string("State: failed: ") + kInterruptedFailure + "\n"))
      << reply.text;
}

}  // namespace
}  // namespace mivo::app
