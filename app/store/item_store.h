// The person's library: one SQLite file holding the items of all four kinds,
// a full-text index over their text, and the Settings → Integrations. The
// file's layout is written down in schema.h. ItemStore's members are
// defined by concern: opening and reading items in item_store.cc, adding and
// removing them in item_writer.cc, searching and listing in item_search.cc,
// settings in store_settings.cc, kept folders and the files items were made
// from in kept_folders.cc.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/full_text.h"
#include "app/store/item.h"
#include "app/store/packed_text.h"
#include "app/store/passage.h"
#include "app/store/sqlite.h"
#include "app/store/words_ahead.h"

namespace mivo::app {

// Settings → Integrations: whether AI apps may use Mivo at all, and which
// kinds they may read. Access is on until the person turns it off, and each
// kind as its row says.
struct Integrations {
  using KindSwitches = std::array<bool, kAllKinds.size()>;
  static constexpr KindSwitches kDefaultKinds = [] {
    KindSwitches on{};
    for (std::size_t i = 0; i < on.size(); ++i) on[i] = kKindRows[i].onByDefault;
    return on;
  }();
  bool access = true;
  KindSwitches kinds = kDefaultKinds;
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
  bool fromFile = false;  // made from a file (Item::file), which names it (itemLabel())
  std::string passage;    // search(): the passage that holds the most of the words
  // recent(): the text's first 400 characters, or the summary's first
  // kPreviewSummaryBytes when there is no text.
  std::string preview;
  TranscriptState state = TranscriptState::done;  // recent(), of a transcript
  std::string failure;                            // why, when failed
  // named() and holdingMost(): the words of the query it does not hold.
  std::vector<std::string> lacking;
  // named(): the alias that holds the words, when its title does not.
  std::string alias;
};

// What adding items did: items new to the library, items that replaced one
// with their id, and items already there exactly as given (left untouched).
struct AddCounts {
  std::size_t added = 0, replaced = 0, unchanged = 0;
};

// A file that an item was made from, as the library last read it.
struct FileRecord {
  std::string path;
  std::int64_t size = 0;
  std::optional<std::int64_t> modified;  // unknown: to be read again
};

// A folder that the library keeps in step with its files.
struct KeptFolder {
  std::string path;          // absolute, with no symbolic links, "." or ".."
  std::optional<Kind> kind;  // what its files are; by their names when unset
  // The device the folder was on at its last sync: a folder found on
  // another device and empty is a disk not mounted (see app/import/folder_sync.h).
  std::optional<std::int64_t> device;
  std::optional<std::int64_t> synced;  // when it was last synced, UTC epoch seconds
  std::int64_t items = 0;              // items made from its files (keptFolders() counts them)
  // The patterns, as .gitignore lines, of the paths under it that it passes
  // over (`folders add --ignore`).
  std::vector<std::string> ignore;
};

// How many skipped files the library remembers as named, per kept folder:
// past them, a skipped file is named at every sync, as one not named yet.
constexpr std::int64_t kSkippedRemembered = 10'000;

// How long a search or listing may take before it gives up: well inside the
// kReplyWaitSeconds that mivo-mcp waits for a reply.
constexpr std::chrono::milliseconds kDefaultTimeLimit = std::chrono::seconds(20);

// How many items ItemStore::itemsHolding() counts, at most, for one word.
constexpr std::int64_t kCountLimit = 1000;

// The most words of a query for which ItemStore::named() also looks for
// names holding all but one of them: past that a query is a sentence, not a
// name, and each word more adds a group to the full-text query.
constexpr std::size_t kNamedAllButOneWords = 8;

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
  // an id gets the id of the item made from the same file (Item::file), else
  // one made from its content; an item whose id is already in the library
  // replaces that item, unless the two are equal. An item without a file
  // that replaces one made from a file keeps that file. Throws Error,
  // adding nothing, when two items give the same id. `counts`, when given,
  // receives what happened; `progress`, when set, is called with the number
  // of items written so far every few hundred items.
  std::vector<std::string> add(std::vector<Item> items, AddCounts* counts = nullptr,
                               const std::function<void(std::size_t)>& progress = {});
  // Removes the items made from the files `gone`, then adds `items` as add()
  // does, in one transaction: a sync of the kept folder `folder`. A file of
  // `items` that an item was made from before replaces that item, keeping
  // its id, as in add(). Returns how many items were removed, or nullopt,
  // writing nothing, when `folder` is no longer kept.
  // `cut`, when given, holds the words of each of `items`, in order, cut
  // ahead (words_ahead.h).
  std::optional<std::size_t> syncFiles(std::string_view folder, std::vector<Item> items,
                                       const std::vector<std::string>& gone,
                                       AddCounts* counts = nullptr,
                                       const std::vector<CutItem>& cut = {});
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
  // The items that `words` name: those whose title, or an alias, holds
  // every word, or all but one when there are 2 to kNamedAllButOneWords
  // words (of two, only when the item holds the other elsewhere). At most
  // `most`, best first: every word before all but one, the items holding
  // the word their names lack before those that do not (which alone keep
  // it in `lacking`), a title before an alias, the name with the fewest
  // other words, the newest. Dictations, whose titles are their first
  // words, are left out.
  // Only the newest hundred items whose names hold the words (and as many
  // holding all but one) are looked at, so a word common in titles costs no
  // more.
  std::vector<Hit> named(const std::vector<std::string>& words, const Filter& filter,
                         std::size_t most);
  // When no item holds every word: the items that hold the most of them, at
  // most `most`, each with its `lacking` words and the passage of those it
  // holds. Best first: most words, then most of them in its title or
  // aliases, then the rarer words (by `counts`), then the newest. `counts`
  // is what itemsHolding() gave for `words`. The candidates are the items
  // holding all the words some item holds, and when they are fewer than
  // `most`, the newest kCountLimit + 1 items holding each word; and the
  // newest hundred whose names hold each word.
  std::vector<Hit> holdingMost(const std::vector<std::string>& words,
                               const std::vector<std::int64_t>& counts, const Filter& filter,
                               std::size_t most);
  // The newest items, with their first words and their state.
  std::vector<Hit> recent(const Filter& filter);

  // How long search(), itemsHolding() and recent() may take; past it they
  // throw an Error (Source::refused) that says how to narrow the call.
  // Zero makes every one of them fail: for tests.
  void setTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit.count(); }
  // Ends the search or listing running on this connection, and makes later
  // ones, and every wait for another connection's write lock, fail at once:
  // the app is stopping. Reading an item by its id still works. Safe from
  // any thread.
  void interrupt();
  std::int64_t count();

  // How long a write waits for another connection (an import) to finish
  // before it fails; as Database::setBusyTimeout().
  void setBusyTimeout(int milliseconds) { db_.setBusyTimeout(milliseconds); }
  // Ends the waits for the write lock once `fd` is readable; as
  // Database::stopWaitsOn().
  void stopWaitsOn(int fd) { db_.stopWaitsOn(fd); }

  // Marks every transcript still "running" as "failed" because of `failure`,
  // and returns how many there were.
  std::int64_t failRunning(std::string_view failure);
  // Writes how a transcription ended (`ended`'s state, text and failure)
  // into the transcript its job started, and only there: the item with
  // `ended`'s id that is still a transcript of its source and date, running
  // or marked failed with `interrupted` by a stop. Returns false, writing
  // nothing, when there is no such item: it was removed, or an import or
  // another item with its id replaced it, since the job started.
  bool finishTranscript(const Item& ended, std::string_view interrupted);

  // The files that items were made from at `path` or under it, by path.
  std::vector<FileRecord> filesUnder(std::string_view path);

  // The kept folders, by path, each with the number of its items: the items
  // of the files under it that no kept folder inside it holds. A file
  // belongs to the innermost kept folder that holds it.
  std::vector<KeptFolder> keptFolders();
  // The kept folders inside the one at `path` (not it), by path.
  std::vector<std::string> keptFoldersInside(std::string_view path);
  // Keeps `folder` (path, kind, device and the patterns it ignores), or
  // changes a kept one's.
  void keepFolder(const KeptFolder& folder);
  // Records a kept folder's sync: when, and the device it was found on.
  void markSynced(std::string_view path, std::int64_t when, std::int64_t device);
  // Stops keeping the folder at `path` and removes the items made from its
  // files (not those of a kept folder inside it), in one transaction;
  // returns how many. Throws Error, changing nothing, when the folder is not
  // kept.
  std::size_t forgetFolder(std::string_view path);

  // The skipped files that a sync named, at or under `path`: path and why.
  std::map<std::string, std::string> skippedUnder(std::string_view path);
  // What a sync of the kept folder `folder` over `roots` (paths in it)
  // skipped: `skipped`, path and why. The files remembered under `roots`,
  // but under none of `inside`, that it did not skip are forgotten; those
  // it skipped are remembered, up to kSkippedRemembered under `folder`.
  void rememberSkipped(std::string_view folder, const std::vector<std::string>& roots,
                       const std::vector<std::string>& inside,
                       const std::map<std::string, std::string>& skipped);

  Integrations integrations();
  void setIntegrations(const Integrations& integrations);
  std::optional<std::string> setting(std::string_view key);
  void setSetting(std::string_view key, std::string_view value);

 private:
  struct Statements;
  class Timed;
  class Writer;
  // add() and syncFiles(): removes the items of `gone`, then writes `items`;
  // writes nothing, giving nullopt, when `keptFolder` is set and not kept.
  std::optional<std::vector<std::string>> write(std::vector<Item> items,
                                                const std::vector<std::string>& gone,
                                                std::size_t* removed, AddCounts* counts,
                                                const std::function<void(std::size_t)>& progress,
                                                std::string_view keptFolder,
                                                const std::vector<CutItem>& cut);
  // The lists and the segments of the item with this number, each up to
  // `limit` bytes as find() reads them.
  void loadLists(std::int64_t number, Item& item, std::size_t limit = kWholeItem);
  void loadListsOnly(std::int64_t number, Item& item, std::size_t limit);
  // The item at the row of a find statement (of itemColumnNames(true)), its
  // text and summary read through StoredText, each field up to `limit` bytes;
  // resets the statement.
  std::optional<Item> nextItem(Statement& row, std::size_t limit);
  // The passage of `hit`, the item with this number, whose text `texts` and
  // summary `summaries` read.
  std::string passageOf(StoredText& texts, StoredText& summaries, const Hit& hit,
                        std::int64_t number, const Terms& terms);
  // Whether the full-text row `row` holds every one of `words`, once
  // checkTime() lets the search go on.
  bool rowHolds(std::int64_t row, const std::vector<std::string>& words);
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
