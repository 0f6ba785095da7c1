// The built mivo-app's serve, and the files it and the other commands make.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "app/store/item_store.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

using testkit::AppRun;
using testkit::runApp;
using testkit::TempFolder;

// The permission bits of `path`, or -1 when it is missing.
int modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

TEST(LibraryFiles, AreTheOwnersAloneWhateverTheUmask) {
  const mode_t before = ::umask(022);
  TempFolder folder;
  const std::string library = folder.path() + "/share/Mivo/library.sqlite";
  const AppRun settings = runApp({"settings", "--library", library}, folder.path() + "/s");
  ASSERT_EQ(settings.status, 0) << settings.err;
  {
    // The -wal and -shm files are there while a connection is open.
    ItemStore store(library);
    store.add(testkit::knownItems());
    for (const std::string& path : {folder.path() + "/share", folder.path() + "/share/Mivo"}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(modeOf(path), 0700);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
      SCOPED_TRACE(suffix);
      EXPECT_EQ(modeOf(library + suffix), 0600);
    }
  }
  ::umask(before);
}

}  // namespace
}  // namespace mivo::app
