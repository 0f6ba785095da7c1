// Running a command without a shell: both outputs, its process group, time
// limits, cancelling, and commands that cannot start.
#include "app/transcription/child_process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include "testing/served_app.h"

namespace mivo::app {
namespace {

using testkit::TempFolder;
using testkit::writeScript;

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

  for (const CommandWords& words :
       {CommandWords{"/no/such/transcriber"}, CommandWords{"no-such-transcriber-on-path"}}) {
    SCOPED_TRACE(words[0]);
    try {
      runCommand(words, std::chrono::seconds(5));
      ADD_FAILURE() << "started";
    } catch (const Error& error) {
      EXPECT_STREQ(error.what(), "could not be started: No such file or directory");
    }
  }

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

}  // namespace
}  // namespace mivo::app
