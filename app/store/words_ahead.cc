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

std::optional<std::size_t> AheadWindow::start(std::size_t i) {
  std::unique_lock lock(mutex_);
  if (i >= taking_ + window_) {
    workerWaits_ = true;
    taken_.wait(lock, [&] { return stopping_ || i < taking_ + resume_; });
    workerWaits_ = false;
  }
  if (stopping_) return std::nullopt;
  // Items the writer has passed (an add's unchanged items) are not asked for.
  return std::max(i, taking_);
}

void AheadWindow::finish(std::size_t i) {
  const std::lock_guard lock(mutex_);
  doneCount_ = i + 1;
  if (writerWaits_) done_.notify_one();
}

void AheadWindow::fail() {
  const std::lock_guard lock(mutex_);
  failure_ = std::current_exception();
  done_.notify_one();
}

void AheadWindow::take(std::size_t i) {
  std::unique_lock lock(mutex_);
  taking_ = i;
  if (workerWaits_ && doneCount_ < i + resume_) taken_.notify_one();
  if (doneCount_ <= i && !failure_) {
    writerWaits_ = true;
    done_.wait(lock, [&] { return doneCount_ > i || failure_; });
    writerWaits_ = false;
  }
  if (doneCount_ <= i) std::rethrow_exception(failure_);
}

void AheadWindow::stop() {
  const std::lock_guard lock(mutex_);
  stopping_ = true;
  taken_.notify_one();
}

WordsAhead::WordsAhead(std::span<const Item* const> items)
    : items_(items), slots_(std::min(kSlots, items.size())), window_(slots_.size()) {
  if (items.empty()) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: next() gives nothing, and the writer's thread
    // cuts every text itself.
  }
}

WordsAhead::~WordsAhead() {
  window_.stop();
  if (thread_.joinable()) thread_.join();
}

std::span<const CutText> WordsAhead::next() {
  if (!thread_.joinable()) return {};
  // The slot of the item before is free from here on.
  window_.take(next_);
  return slots_[next_++ % slots_.size()].texts;
}

void WordsAhead::run() {
  // Nothing escapes the thread: a fault is the writer's to throw, at the
  // item it befell.
  try {
    ItemCutter cutter;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const std::optional<std::size_t> at = window_.start(i);
      if (!at) return;
      i = *at;
      cutter.cut(*items_[i], slots_[i % slots_.size()]);
      window_.finish(i);
    }
  } catch (...) {
    window_.fail();
  }
}

TextsPackedAhead::TextsPackedAhead(std::span<const Item> items)
    : items_(items), slots_(std::min(kAhead, items.size())), window_(slots_.size()) {
  if (items.empty()) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the writer packs each text as it binds it.
  }
}

TextsPackedAhead::~TextsPackedAhead() {
  window_.stop();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> TextsPackedAhead::take(std::size_t i) {
  if (!thread_.joinable()) return std::nullopt;
  window_.take(i);
  return std::move(slots_[i % slots_.size()]);
}

void TextsPackedAhead::run() {
  // Nothing escapes the thread: a fault is the writer's to throw, at the
  // item it befell.
  try {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const std::optional<std::size_t> at = window_.start(i);
      if (!at) return;
      i = *at;
      slots_[i % slots_.size()] = packText(items_[i].text);
      window_.finish(i);
    }
  } catch (...) {
    window_.fail();
  }
}

}  // namespace mivo::app
