#include "app/commands/default_paths.h"

#include <gtest/gtest.h>

namespace mivo::app {
namespace {

TEST(DefaultPaths, Library) {
  EXPECT_EQ(defaultLibraryPath({{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}),
            "/d/Mivo/library.sqlite");
  EXPECT_EQ(defaultLibraryPath({{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}}),
            "/h/.local/share/Mivo/library.sqlite");
  EXPECT_EQ(defaultLibraryPath({{"HOME", "/h"}}), "/h/.local/share/Mivo/library.sqlite");
  // Without a usable HOME, the password database's home, never the current folder.
  for (const std::string& path : {defaultLibraryPath({}), defaultLibraryPath({{"HOME", "rel"}})}) {
    EXPECT_TRUE(path.starts_with('/')) << path;
    EXPECT_TRUE(path.ends_with("/.local/share/Mivo/library.sqlite")) << path;
  }
}

TEST(DefaultPaths, Log) {
  const std::pair<std::map<std::string, std::string>, const char*> cases[] = {
      {{{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, "/s/Mivo/mivo-app.log"},
      {{{"XDG_STATE_HOME", "rel"}, {"HOME", "/h/"}}, "/h/.local/state/Mivo/mivo-app.log"},
      {{{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}, "/h/.local/state/Mivo/mivo-app.log"},
  };
  for (const auto& [environment, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(defaultLogPath(environment), expected);
  }
}

}  // namespace
}  // namespace mivo::app
