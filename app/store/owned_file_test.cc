// The folders the app makes for its own files: every missing one on the way
// the owner's alone, those already there left as they are.
#include "app/store/owned_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "testing/served_app.h"

namespace mivo::app {
namespace {

// The permission bits of `path`, or -1 when it is missing.
int modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

TEST(OwnedFolders, AreMadeTheOwnersAloneAndOnlyWhereMissing) {
  // Nothing masked: a folder made with any mode but 0700 would show it.
  const mode_t umask = ::umask(0);
  const struct {
    const char* label;
    std::string folder;                // under the temporary folder, which holds:
    std::map<std::string, int> modes;  // each folder's mode after, or
    std::string refusal;               // the error's end
  } cases[] = {
      {"nested, all missing", "/a/b/c", {{"/a", 0700}, {"/a/b", 0700}, {"/a/b/c", 0700}}, ""},
      {"under one already there", "/kept/new", {{"/kept", 0755}, {"/kept/new", 0700}}, ""},
      {"already there", "/kept", {{"/kept", 0755}}, ""},
      {"through a link to a folder", "/link/new", {{"/kept/new", 0700}}, ""},
      {"with a slash at its end", "/d/e/", {{"/d", 0700}, {"/d/e", 0700}}, ""},
      {"through a regular file", "/file/sub", {}, "/file/sub: TEMP/file is not a folder"},
      {"a regular file itself", "/file", {}, "/file: TEMP/file is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::TempFolder temp;
    const std::string& base = temp.path();
    ::mkdir((base + "/kept").c_str(), 0755);
    std::filesystem::create_directory_symlink(base + "/kept", base + "/link");
    std::ofstream(base + "/file") << "not a folder";
    try {
      makeOwnedFolder(base + c.folder);
      EXPECT_EQ(c.refusal, "");
    } catch (const Error& error) {
      std::string refusal = c.refusal;
      if (const std::size_t at = refusal.find("TEMP"); at != std::string::npos)
        refusal.replace(at, 4, base);
      EXPECT_EQ(error.what(), "cannot make the folder " + base + refusal);
    }
    for (const auto& [folder, mode] : c.modes) EXPECT_EQ(modeOf(base + folder), mode) << folder;
  }
  ::umask(umask);
}

}  // namespace
}  // namespace mivo::app
