#include "app/import/read_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/store/item_store.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

TEST(ReadImport, BundledSampleIsAFewDozenItemsOfEveryKindOverMonths) {
  std::vector<Item> items;
  for (const auto& file : std::filesystem::directory_iterator(MIVO_APP_SAMPLE)) {
    SCOPED_TRACE(file.path().string());
    auto more = importFile(file.path().string(), {});
    items.insert(items.end(), more.begin(), more.end());
  }
  EXPECT_GE(items.size(), 24u);
  std::set<Kind> kinds;
  std::int64_t first = items.at(0).date, last = first;
  for (const Item& item : items) {
    kinds.insert(item.kind);
    first = std::min(first, item.date);
    last = std::max(last, item.date);
  }
  EXPECT_EQ(kinds.size(), 4u);
  EXPECT_GT(last - first, 90 * 86400);
  testkit::TempFolder folder;
  ItemStore library(folder.path() + "/l.sqlite");
  library.add(items);
  EXPECT_EQ(library.count(), static_cast<std::int64_t>(items.size()));
}

}  // namespace
}  // namespace mivo::app
