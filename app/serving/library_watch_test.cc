// The library's watch: a change of the file is told on the watch's own
// thread, with inotify or without, and a fault there is logged without
// ending the app.
#include "app/serving/library_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <optional>

#include "app/error.h"
#include "library/agent_wire.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

using ::testing::EndsWith;

// While one lives, this process may open only two more descriptors: room for
// the watch's stop pipe, none for an inotify instance, as when other
// programs hold every instance the user may have.
class NoDescriptorsToSpare {
 public:
  NoDescriptorsToSpare() {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = before_;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 2;
    ::setrlimit(RLIMIT_NOFILE, &tight);
  }
  ~NoDescriptorsToSpare() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  NoDescriptorsToSpare(const NoDescriptorsToSpare&) = delete;
  NoDescriptorsToSpare& operator=(const NoDescriptorsToSpare&) = delete;

 private:
  rlimit before_{};
};

TEST(LibraryWatch, WithoutInotifyAReplacedLibraryIsStillNoticed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime opens descriptors of its own, which the bound denies";
#endif
  testkit::TempFolder folder;
  const std::string library = folder.path() + "/library.sqlite";
  std::ofstream(library) << "first";
  std::promise<void> changed;
  std::optional<LibraryWatch> watch;
  {
    const NoDescriptorsToSpare tight;
    watch.emplace(library, *identityOf(library), [&changed] { changed.set_value(); });
  }
  ASSERT_TRUE(watch->unwatched().has_value());
  EXPECT_EQ(watch->change(), std::nullopt);
  std::ofstream(folder.path() + "/new.sqlite") << "second";
  std::filesystem::rename(folder.path() + "/new.sqlite", library);
  ASSERT_EQ(changed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(watch->change(), "was replaced by another file");
}

// The watch's thread meets the fault in what it calls once the library is
// deleted; without its catch-all, the fault would end the whole test program.
TEST(LibraryWatch, AFaultOnItsThreadIsLoggedAndEndsOnlyTheWatch) {
  const struct {
    std::function<void()> changed;
    std::string named;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "internal fault (std::bad_alloc)"},
      {[] { throw Error("the app could not be told"); }, "the app could not be told"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    testkit::TempFolder folder;
    const std::string library = folder.path() + "/library.sqlite";
    std::ofstream(library) << "";
    const Pipe log = makePipe();
    {
      const LibraryWatch watch(library, *identityOf(library), c.changed, Log{log.write.get()});
      std::filesystem::remove(library);
      // Comes once the thread has met the fault. Not a measure of time:
      // only so that a watch that never logs fails the test instead of
      // holding it up.
      pollfd logged{log.read.get(), POLLIN, 0};
      ASSERT_EQ(::poll(&logged, 1, 20000), 1) << "nothing logged";
      const auto line = AgentWire::readLine(log.read.get(), 1000);
      ASSERT_TRUE(line);
      EXPECT_THAT(*line, EndsWith(" error: the library's watch stopped: " + c.named));
      EXPECT_EQ(watch.change(), "was deleted");
    }
  }
}

}  // namespace
}  // namespace mivo::app
