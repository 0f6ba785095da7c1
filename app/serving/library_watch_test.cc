#include "app/serving/library_watch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include "testing/served_app.h"

namespace mivo::app {
namespace {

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

}  // namespace
}  // namespace mivo::app
