#include "app/import/read_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

TEST(ReadImport, FilesAreReadAfterAByteOrderMarkAndAsValidUtf8) {
  const struct {
    const char* name;
    std::string content;
    std::string title, text;
  } cases[] = {
      {"a.json",
       "\xEF\xBB\xBF{\"kind\":\"dictation\",\"date\":\"2026-01-01\",\"text\":\"Hi \xFF\"}",
       "Hi \xEF\xBF\xBD", "Hi \xEF\xBF\xBD"},
      {"b.md", "\xEF\xBB\xBF# Caf\xE9\n", "Caf\xEF\xBF\xBD", "# Caf\xEF\xBF\xBD\n"},
      {"c.txt", "\xEF\xBB\xBFline \xC0\x80 \xED\xA0\x80\n", "c",
       "line \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\n"},
      {"d.vtt", "\xEF\xBB\xBFWEBVTT\n\n00:00:01.000 --> 00:00:02.000\nSo\xF0\x9F\n", "d",
       "So\xEF\xBF\xBD\n"},
  };
  testkit::TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.path() + "/" + c.name;
    std::ofstream(path, std::ios::binary) << c.content;
    TextImport options;
    if (std::string_view(c.name).ends_with(".txt")) options.kind = Kind::note;
    const std::vector<Item> items = importFile(path, options);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, c.title);
    EXPECT_EQ(items[0].text, c.text);
  }
}

}  // namespace
}  // namespace mivo::app
