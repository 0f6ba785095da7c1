// Packed texts come back byte for byte, whoever reads them, and a damaged
// one is an error, never a wrong text.
#include "app/store/packed_text.h"

#include <gtest/gtest.h>

#include <random>

#include "app/store/full_text.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

std::string prose(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "The budget review moved to Thursday, item " + std::to_string(i) + ". ";
  text.resize(size);
  return text;
}

std::string noise(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST(PackedText, OnlyATextPackingMakesSmallerIsPacked) {
  const struct {
    std::string text;
    bool packed;
  } cases[] = {
      {"", false},
      {prose(255), false},                      // too short to gain
      {prose(2000), true},                      // a note
      {noise(2000), false},                     // packs to no less
      {prose(1024 * 1024), true},               // the largest read whole
      {prose(1024 * 1024 + 1), false},          // a transcript read in pieces
      {"(\xb5/\xfd plain" + prose(300), true},  // starts as a frame but is not one
  };
  for (const auto& [text, packed] : cases) {
    SCOPED_TRACE(text.size());
    const std::string made = packText(text);
    EXPECT_EQ(!made.empty(), packed);
    if (!packed) continue;
    EXPECT_TRUE(isPacked(made));
    EXPECT_LT(made.size(), text.size());
    EXPECT_EQ(unpackedText(made), text);
  }
  EXPECT_EQ(unpackedText("plain text"), "plain text");
}

TEST(PackedText, ADamagedTextIsAnError) {
  const std::string packed = packText(prose(4000));
  std::string huge = packed;
  huge[4] = '\xe0';  // a frame header that claims another size
  for (const std::string& damaged :
       {packed.substr(0, packed.size() - 3), packed.substr(0, 6), huge}) {
    SCOPED_TRACE(damaged.size());
    EXPECT_THROW(unpackedText(damaged), Error);
  }
}

// The view the indexes read and a passage's reader see the text, not its
// packing.
TEST(PackedText, SQLAndStoredTextReadTheText) {
  testkit::TempFolder folder;
  Database db(folder.path() + "/t.sqlite");
  addFullText(db);
  db.execute("CREATE TABLE t(text)");
  const std::string text = prose(3000), packed = packText(text);
  Statement insert(db, "INSERT INTO t(rowid, text) VALUES (?1, ?2)");
  insert.bind(1, std::int64_t{1}).bindBlob(2, packed).run();
  insert.bind(1, std::int64_t{2}).bind(2, text).run();
  insert.bind(1, std::int64_t{3}).bindBlob(2, packed.substr(0, 40)).run();

  Statement read(db, "SELECT unpacked(text) FROM t WHERE rowid = ?1");
  for (std::int64_t row : {1, 2}) {
    EXPECT_TRUE(read.bind(1, row).step());
    EXPECT_EQ(read.text(0), text);
    read.reset();
  }
  EXPECT_THROW(read.bind(1, std::int64_t{3}).step(), Error);

  StoredText stored(db, "t", "text");
  for (std::int64_t row : {1, 2}) {
    ASSERT_TRUE(stored.open(row));
    ASSERT_EQ(stored.size(), text.size());
    std::string pieces;
    for (std::size_t at = 0; at < text.size(); at += 700)
      stored.read(at, std::min(at + 700, text.size()), pieces);
    EXPECT_EQ(pieces, text);
  }
  EXPECT_THROW(stored.open(3), Error);
  EXPECT_FALSE(stored.open(4));
}

}  // namespace
}  // namespace mivo::app
