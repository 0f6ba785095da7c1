#include "app/store/words_ahead.h"

#include <algorithm>
#include <system_error>

#include "app/store/packed_text.h"
#include "app/store/word_breaker.h"

namespace mivo::app {
namespace {

thread_local std::span<const CutText> replaying;

void cutText(WordBreaker& breaker, std::string_view text, CutText& out) {
  out.text.assign(text);
  out.folded.clear();
  out.words.clear();
  breaker.words(text,
                [&out](std::string_view word, std::size_t start, std::size_t end, bool colocated) {
                  out.folded += word;
                  // FTS5 takes a text's size, so its places too, as an int; folding
                  // makes a text at most three times as long, a text SQLite takes
                  // far less than a billion bytes.
                  out.words.push_back({static_cast<std::uint32_t>(out.folded.size()),
                                       static_cast<int>(start), static_cast<int>(end), colocated});
                  return true;
                });
}

}  // namespace

ItemCutter::ItemCutter() : breaker_(std::make_unique<WordBreaker>()) {}

ItemCutter::~ItemCutter() = default;

void ItemCutter::cut(const Item& item, CutItem& out, bool pack) {
  texts_.gather(item);
  const auto all = texts_.all();
  for (std::size_t t = 0; t < all.size(); ++t) cutText(*breaker_, all[t], out.texts[t]);
  if (pack) out.stored = packText(item.text);
}

ReplayingWords::ReplayingWords(std::span<const CutText> texts) { replaying = texts; }

ReplayingWords::~ReplayingWords() { replaying = {}; }

const CutText* cutAhead(std::string_view text) {
  const auto same = std::find_if(replaying.begin(), replaying.end(),
                                 [text](const CutText& cut) { return cut.text == text; });
  return same == replaying.end() ? nullptr : &*same;
}

WordsAhead::WordsAhead(std::span<const Item* const> items)
    : items_(items), slots_(std::min(kSlots, items.size())) {
  if (items.empty()) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: next() gives nothing, and the writer's thread
    // cuts every text itself.
  }
}

WordsAhead::~WordsAhead() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    taken_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

std::span<const CutText> WordsAhead::next() {
  if (!thread_.joinable()) return {};
  std::unique_lock lock(mutex_);
  if (holding_) {
    ++doneCount_;
    holding_ = false;
    // The thread, waiting with every slot full, goes on once half are free:
    // woken for each one, it would cost two switches an item.
    if (cutterWaits_ && cutCount_ - doneCount_ <= slots_.size() / 2) taken_.notify_one();
  }
  if (cutCount_ == doneCount_ && !failure_) {
    writerWaits_ = true;
    cut_.wait(lock, [this] { return cutCount_ > doneCount_ || failure_; });
    writerWaits_ = false;
  }
  if (cutCount_ == doneCount_) std::rethrow_exception(failure_);
  holding_ = true;
  return slots_[doneCount_ % slots_.size()].texts;
}

void WordsAhead::run() {
  // Nothing escapes the thread: a fault is the writer's to throw, at the
  // item it befell.
  try {
    ItemCutter cutter;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      {
        std::unique_lock lock(mutex_);
        if (i - doneCount_ == slots_.size()) {
          cutterWaits_ = true;
          taken_.wait(lock, [&] { return stopping_ || i - doneCount_ <= slots_.size() / 2; });
          cutterWaits_ = false;
        }
        if (stopping_) return;
      }
      cutter.cut(*items_[i], slots_[i % slots_.size()]);
      const std::lock_guard lock(mutex_);
      cutCount_ = i + 1;
      if (writerWaits_) cut_.notify_one();
    }
  } catch (...) {
    const std::lock_guard lock(mutex_);
    failure_ = std::current_exception();
    cut_.notify_one();
  }
}

TextsPackedAhead::TextsPackedAhead(std::span<const Item> items)
    : items_(items), packed_(items.size()) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the writer packs each text as it binds it.
  }
}

TextsPackedAhead::~TextsPackedAhead() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    asked_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> TextsPackedAhead::take(std::size_t i) {
  if (!thread_.joinable()) return std::nullopt;
  std::unique_lock lock(mutex_);
  asking_ = i;
  // The thread, waiting kAhead items ahead, goes on once half of them are
  // taken: woken for each one, it would cost two switches an item.
  if (packerWaits_ && count_ < i + kAhead / 2) asked_.notify_one();
  if (count_ <= i && !failure_) {
    writerWaits_ = true;
    packedOne_.wait(lock, [&] { return count_ > i || failure_; });
    writerWaits_ = false;
  }
  if (count_ <= i) std::rethrow_exception(failure_);
  return std::move(packed_[i]);
}

void TextsPackedAhead::run() {
  // Nothing escapes the thread: a fault is the writer's to throw, at the
  // item it befell.
  try {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      {
        std::unique_lock lock(mutex_);
        if (i >= asking_ + kAhead) {
          packerWaits_ = true;
          asked_.wait(lock, [&] { return stopping_ || i < asking_ + kAhead / 2; });
          packerWaits_ = false;
        }
        if (stopping_) return;
        // Items the writer has passed, unchanged, are not asked for.
        if (i < asking_) i = asking_;
      }
      std::optional<std::string> packed = packText(items_[i].text);
      const std::lock_guard lock(mutex_);
      if (stopping_) return;
      packed_[i] = std::move(packed);
      count_ = i + 1;
      if (writerWaits_) packedOne_.notify_one();
    }
  } catch (...) {
    const std::lock_guard lock(mutex_);
    failure_ = std::current_exception();
    packedOne_.notify_one();
  }
}

}  // namespace mivo::app
