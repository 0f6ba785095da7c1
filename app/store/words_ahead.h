// The words of the items a large add indexes, cut on a thread of their own
// while the writer's thread hands the words of the items before to FTS5:
// cutting needs no database, and took a third of what indexing an item cost
// the writer.
//
// The index's tokenizer (full_text.cc), on a thread where a ReplayingWords
// lives, gives FTS5 for a text that equals one cut ahead the words cut from
// it, in place of cutting it again: the same words, at the same places,
// with the same other spellings, as WordBreaker gives them, since it gave
// them. A text none equals is cut as ever, so what the index holds never
// depends on which texts were cut ahead.
//
// Texts are packed ahead likewise (TextsPackedAhead, and a sync's
// CutItem::stored), and the writer binds what was packed as it is.
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/store/item.h"
#include "app/store/schema.h"

namespace mivo::app {

class WordBreaker;

// One text and its words, as the index's tokenizer cuts them for a
// document (Spellings::index).
struct CutText {
  // Sixteen bytes: a sync holds the words of two batches of notes.
  struct Word {
    std::uint32_t foldedEnd;  // where the word ends in `folded`, which it follows
    int start, end;           // its bytes in `text`
    bool colocated;           // another spelling of the word before, at its place
  };
  std::string text;
  std::string folded;  // the words, one after another
  std::vector<Word> words;
};

// What is made of one item ahead of its write: its indexed texts
// (IndexedTexts::all()), cut, and maybe its text as the library stores it.
struct CutItem {
  std::array<CutText, IndexedTexts::kCount> texts;
  // packText() of the item's text, when made ahead.
  std::optional<std::string> stored;
};

// Cuts items' texts as the index's tokenizer would; one per thread.
class ItemCutter {
 public:
  ItemCutter();
  ~ItemCutter();
  ItemCutter(const ItemCutter&) = delete;
  ItemCutter& operator=(const ItemCutter&) = delete;

  // `item`'s texts into `out`, whose memory is reused, and when `pack` its
  // text packed as the library stores it (a sync writes its rows after
  // reading ahead; an add has written them before it cuts). Throws Error
  // when ICU fails, as WordBreaker does.
  void cut(const Item& item, CutItem& out, bool pack = false);

 private:
  std::unique_ptr<WordBreaker> breaker_;
  IndexedTexts texts_;
};

// While one lives, the index's tokenizer on this thread takes the words of
// a text equal to one of `texts` from it. `texts` must outlive it; one at a
// time per thread.
class ReplayingWords {
 public:
  explicit ReplayingWords(std::span<const CutText> texts);
  ~ReplayingWords();
  ReplayingWords(const ReplayingWords&) = delete;
  ReplayingWords& operator=(const ReplayingWords&) = delete;
};

// The text, of those a ReplayingWords lives for on this thread, that equals
// `text`; null when none does.
const CutText* cutAhead(std::string_view text);

// The waits between a thread that works on items in order and the writer's
// thread that takes what it made: the worker keeps at most `window` items
// ahead of the one taken last, and once held up goes on when half the
// window is free (woken for each item, it would cost two switches an item).
class AheadWindow {
 public:
  explicit AheadWindow(std::size_t window)
      : window_(window), resume_(std::max<std::size_t>(1, window / 2)) {}

  // The worker's thread: the item to work on, `i` or the first the writer
  // still asks for, once the window lets it; nothing once stopped.
  std::optional<std::size_t> start(std::size_t i);
  // The worker's thread: item `i` is done, and those before it.
  void finish(std::size_t i);
  // The worker's thread: it failed with what is being handled.
  void fail();
  // The writer's thread: waits until item `i` is done; the items before it
  // are not asked for after. Throws what the worker failed with.
  void take(std::size_t i);
  // Ends the worker's wait: start() gives nothing from now on.
  void stop();

 private:
  const std::size_t window_, resume_;
  std::mutex mutex_;
  std::condition_variable done_, taken_;
  // Guarded by mutex_: how many items are done, the item taken last, who
  // waits for the other, and whether the worker is to stop.
  std::size_t doneCount_ = 0, taking_ = 0;
  bool writerWaits_ = false, workerWaits_ = false, stopping_ = false;
  std::exception_ptr failure_;
};

// Cuts the indexed texts (IndexedTexts) of items, in order, on a thread of
// its own, a bounded number of items ahead of the one taken last.
class WordsAhead {
 public:
  // Starts cutting the items; `items` must outlive this.
  explicit WordsAhead(std::span<const Item* const> items);
  // Ends the thread, cut or not, and waits for it.
  ~WordsAhead();
  WordsAhead(const WordsAhead&) = delete;
  WordsAhead& operator=(const WordsAhead&) = delete;

  // The cut texts of the next item, waiting until they are cut; valid until
  // the next call. Nothing when no thread could be started. Throws what the
  // thread failed with (Error when ICU fails, as WordBreaker does).
  std::span<const CutText> next();

 private:
  // How many items the thread cuts ahead: enough to ride out an item that
  // is slow to write, few enough that their words take little memory.
  static constexpr std::size_t kSlots = 64;

  void run();

  std::span<const Item* const> items_;
  std::vector<CutItem> slots_;
  AheadWindow window_;
  std::size_t next_ = 0;  // the item next() gives next
  std::thread thread_;
};

// Packs the texts of items, in order, on a thread of its own, while the
// writer's thread writes the rows of those before: an add writes its rows
// before it cuts their words, and the second core had nothing to do
// meanwhile.
class TextsPackedAhead {
 public:
  // Starts packing; `items` must outlive this.
  explicit TextsPackedAhead(std::span<const Item> items);
  // Ends the thread, packed or not, and waits for it.
  ~TextsPackedAhead();
  TextsPackedAhead(const TextsPackedAhead&) = delete;
  TextsPackedAhead& operator=(const TextsPackedAhead&) = delete;

  // packText() of the text of item `i`, waiting until it is packed; the
  // items before `i` are not asked for after. Nothing when no thread could
  // be started. Throws what packing threw.
  std::optional<std::string> take(std::size_t i);

 private:
  // How many items the thread packs ahead of the one asked for last.
  static constexpr std::size_t kAhead = 256;

  void run();

  std::span<const Item> items_;
  std::vector<std::string> slots_;  // item i's packed text in slot i % kAhead
  AheadWindow window_;
  std::thread thread_;
};

}  // namespace mivo::app
