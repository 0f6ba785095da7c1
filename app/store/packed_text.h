// Texts kept packed in the library: an item's text of a few hundred bytes
// or more is stored as a zstd frame (a BLOB), which takes about half the
// room of prose, and everything that reads it unpacks it here. A packed
// value starts with the frame's magic number, bytes no UTF-8 text starts
// with, so a stored value tells by itself whether it is packed, and a file's
// texts stored plain before stay readable as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/store/sqlite.h"

namespace mivo::app {

// `text` packed, or empty when packing would not make it smaller or it is
// too large to read whole (a transcript of megabytes is read in pieces).
std::string packText(std::string_view text);
// Whether a stored value is a packed text.
bool isPacked(std::string_view stored);
// The text of a stored value: unpacked when packed, else the value itself.
// Throws Error (Source::store) for a damaged packed value.
std::string unpackedText(std::string_view stored);

// Binds `text` as the library stores it: packed (a copy) when packing makes
// it smaller, else in place, where it must stay unchanged until the
// statement is reset.
void bindStoredText(Statement& s, int parameter, std::string_view text);

// Registers the SQL function unpacked(value), unpackedText() of a value, on
// the connection: items_indexed reads the texts through it.
void addUnpackedFunction(const Database& db);

// A stored text read through Blob: a plain one in pieces, no further than
// the caller asks, a packed one unpacked whole when opened.
class StoredText {
 public:
  StoredText(const Database& db, const char* table, const char* column)
      : blob_(db, table, column) {}

  // Moves to the value of the row with this rowid: false when there is no
  // such row. Throws Error.
  bool open(std::int64_t row);
  // The text's length in bytes; zero when not open.
  std::size_t size() const;
  // Appends the bytes [from, to) of the text to `out`. Throws Error.
  void read(std::size_t from, std::size_t to, std::string& out) const;

 private:
  Blob blob_;
  bool packed_ = false;
  std::string unpacked_;
};

}  // namespace mivo::app
