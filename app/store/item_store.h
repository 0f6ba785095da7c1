// The person's library: one SQLite file holding the items of all four kinds,
// a full-text index over their text, and the Settings → Integrations. The
// file's layout is written down in schema.h. ItemStore's members are
// defined by concern: opening and reading items in item_store.cc, adding and
// removing them in item_writer.cc, searching and listing in item_search.cc,
// settings in store_settings.cc.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/item.h"
#include "app/store/passage.h"
#include "app/store/sqlite.h"

namespace mivo::app {

// Settings → Integrations: whether AI apps may use Mivo at all, and which
// kinds they may read. Everything is on until the person turns it off.
struct Integrations {
  bool access = true;
  std::array<bool, kAllKinds.size()> kinds = {true, true, true, true};
  bool allows(Kind kind) const { return kinds[static_cast<std::size_t>(kind)]; }
};

// Which items a search or a listing looks at.
struct Filter {
  std::vector<Kind> kinds;             // never empty
  std::optional<std::int64_t> after;   // date >= after
  std::optional<std::int64_t> before;  // date < before
  int limit = AgentTools::kLimitDefault;
};

// One item found by a search or a listing.
struct Hit {
  Kind kind = Kind::dictation;
  std::string id;
  std::string title;
  std::int64_t date = 0;
  std::string passage;  // search(): the passage that holds the most of the words
  // recent(): the text's first 400 characters, or the summary's first
  // kPreviewSummaryBytes when there is no text.
  std::string preview;
  TranscriptState state = TranscriptState::done;  // recent(), of a transcript
  std::string failure;                            // why, when failed
};

// What adding items did: items new to the library, items that replaced one
// with their id, and items already there exactly as given (left untouched).
struct AddCounts {
  std::size_t added = 0, replaced = 0, unchanged = 0;
};

// How long a search or listing may take before it gives up: well inside the
// kReplyWaitSeconds that mivo-mcp waits for a reply.
constexpr std::chrono::milliseconds kDefaultTimeLimit = std::chrono::seconds(20);

// How many items ItemStore::itemsHolding() counts, at most, for one word.
constexpr std::int64_t kCountLimit = 1000;

// What ItemStore::find() and the like read of an item's long fields: all of
// them, or, given a limit, each up to that many bytes (ItemStore::find()).
constexpr std::size_t kWholeItem = std::numeric_limits<std::size_t>::max();

// The most of a summary that ItemStore::recent() reads for a preview: far
// more than its first words take.
constexpr std::size_t kPreviewSummaryBytes = 64 * 1024;

// One connection to the library file. Not to be shared between threads: each
// thread opens its own. Every member throws Error when SQLite fails.
class ItemStore {
 public:
  // Opens the file, creating it and its schema when it is new, in WAL mode.
  explicit ItemStore(const std::string& path);
  ~ItemStore();
  ItemStore(const ItemStore&) = delete;
  ItemStore& operator=(const ItemStore&) = delete;

  // Adds the items in one transaction and returns their ids. An item without
  // an id gets one made from its content; an item whose id is already in the
  // library replaces that item, unless the two are equal. Throws Error,
  // adding nothing, when two items give the same id. `counts`, when given,
  // receives what happened; `progress`, when set, is called with the number
  // of items written so far every few hundred items.
  std::vector<std::string> add(std::vector<Item> items, AddCounts* counts = nullptr,
                               const std::function<void(std::size_t)>& progress = {});
  // Deletes the items with these ids, with their lists, segments and
  // full-text rows, in one transaction. Throws Error naming the ids not in
  // the library, deleting nothing.
  void remove(const std::vector<std::string>& ids);
  // Every item of these kinds, whole, oldest first and by id within a second.
  std::vector<Item> all(const std::vector<Kind>& kinds);

  // The item with this id. `limit` bounds what is read of a long item
  // whatever its size: its text and its summary up to `limit` bytes each
  // (cut before a character that would pass it), each list and the
  // segments up to the entry that reaches `limit` bytes; the rest is left
  // out. A reply shows less than AgentWire::kLineLimit bytes, so a limit
  // of that many reads all that a reply can show of any field.
  std::optional<Item> find(std::string_view id, std::size_t limit = kWholeItem);
  // The transcript of this YouTube video id, the newest when there are more.
  std::optional<Item> findVideo(std::string_view video, std::size_t limit = kWholeItem);
  // The transcript of the file at `path`, the newest when there are more.
  std::optional<Item> findFile(std::string_view path, std::size_t limit = kWholeItem);
  // A done transcript of the very file `file` names by its sourceDevice,
  // sourceInode, sourceSize and sourceModified, whatever path it was made
  // from; the newest when there are more. nullopt when one of the four is
  // unknown.
  std::optional<Item> findSameFile(const Item& file, std::size_t limit = kWholeItem);

  // Items holding every word (stems of words match, "meetings" finds
  // "meeting"), newest first, at most filter.limit, each with the passage
  // that holds the most of the words. `words` reach the index only as
  // quoted strings, so no text in them acts as an operator.
  std::vector<Hit> search(const std::vector<std::string>& words, const Filter& filter);
  // For each word, how many items of the filter hold it, counted up to
  // kCountLimit + 1.
  std::vector<std::int64_t> itemsHolding(const std::vector<std::string>& words,
                                         const Filter& filter);
  // The newest items, with their first words and their state.
  std::vector<Hit> recent(const Filter& filter);

  // How long search(), itemsHolding() and recent() may take; past it they
  // throw an Error (Source::refused) that says how to narrow the call.
  // Zero makes every one of them fail: for tests.
  void setTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit.count(); }
  // Ends the search or listing running on this connection, and makes later
  // ones fail at once: the app is stopping. Safe from any thread.
  void interrupt();
  std::int64_t count();

  // How long a write waits for another connection (an import) to finish
  // before it fails; as Database::setBusyTimeout().
  void setBusyTimeout(int milliseconds) { db_.setBusyTimeout(milliseconds); }

  // Marks every transcript still "running" as "failed" because of `failure`,
  // and returns how many there were.
  std::int64_t failRunning(std::string_view failure);

  Integrations integrations();
  void setIntegrations(const Integrations& integrations);
  std::optional<std::string> setting(std::string_view key);
  void setSetting(std::string_view key, std::string_view value);

 private:
  struct Statements;
  class Timed;
  class Writer;
  // The lists and the segments of the item with this number, each up to
  // `limit` bytes as find() reads them.
  void loadLists(std::int64_t number, Item& item, std::size_t limit = kWholeItem);
  void loadListsOnly(std::int64_t number, Item& item, std::size_t limit);
  // The item at the row of a find statement (of columnsBesideTexts()), its
  // text and summary read through Blob, each field up to `limit` bytes;
  // resets the statement.
  std::optional<Item> nextItem(Statement& row, std::size_t limit);
  // The item of the row a statement of kItemColumns is on, without its lists.
  static Item itemOfRow(const Statement& row);
  // The passage of the item with this number, whose text `texts` and
  // summary `summaries` read.
  std::string passageOf(Blob& texts, Blob& summaries, std::int64_t number,
                        const std::vector<std::string>& terms);
  // Whether the running search or listing must end now.
  bool overdue() const;
  // Throws the Error of an overdue call.
  void checkTime() const;

  Database db_;
  std::unique_ptr<Statements> statements_;
  std::unique_ptr<Tokenizer> tokenizer_;
  std::atomic<std::int64_t> timeLimit_{kDefaultTimeLimit.count()};  // milliseconds
  std::atomic<bool> stopping_{false};
  // While a timed call runs: when it must end, and what it says then.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  const char* tooLong_ = "";
};

// `count` connections to the store at `path`, one per thread that uses it.
std::vector<std::unique_ptr<ItemStore>> openStores(const std::string& path, int count);

}  // namespace mivo::app
