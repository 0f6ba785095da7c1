// The passage of an item that shows why a search found it, picked with the
// full-text index's own tokenizer in one scan of the text: FTS5's snippet()
// rescans the text for each window it tries, which costs seconds on a
// transcript of megabytes.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/sqlite.h"

namespace mivo::app {

// The index's tokenizer (porter over kWordTokenizer) on one connection, so
// that a word is cut, folded and stemmed here exactly as the index did it.
class Tokenizer {
 public:
  // Throws Error when the connection has no FTS5.
  explicit Tokenizer(const Database& db);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Calls `token` with each token of `text` (as the index keeps it) and its
  // byte range in `text`, until it returns false.
  using TokenFn = std::function<bool(std::string_view token, std::size_t start, std::size_t end)>;
  void tokenize(std::string_view text, const TokenFn& token, bool query = false) const;

  // The distinct tokens of the words, in order.
  std::vector<std::string> terms(const std::vector<std::string>& words) const;

 private:
  fts5_tokenizer module_{};
  Fts5Tokenizer* tokenizer_ = nullptr;
};

// One field of an item as a passage may show it: `label` ("Summary",
// "Tags", ...) is written before it; the body has none. Each segment of a
// meeting is a section labelled with its speaker and with `start`, its time
// in seconds, so that a passage says who said it and when ("[12:30] Sarah
// Chen: ..."). The words of a speaker count as found in every window of the
// segment's text, as the speaker's name is part of the line that the index
// holds.
struct Section {
  std::string label;
  std::string text;
  std::optional<double> start;
};

// How many tokens a passage shows.
constexpr std::size_t kPassageTokens = 24;

// The window of kPassageTokens tokens that holds the most distinct `terms`,
// the first such in the order of `sections`, written as "Label: " and the
// text, with "…" where it was cut. When no section holds a term, the start
// of the first non-empty section. `check` is called now and then during
// the scan (at least once a section), and may throw to end it.
std::string passage(const Tokenizer& tokenizer, const std::vector<std::string>& terms,
                    const std::vector<Section>& sections, const std::function<void()>& check);

// passage() for an item whose body (the text, not a note's) is longer than
// `start`, its first bytes, which may end inside a character: the passage
// when `start` alone decides it, as it does when a window in it holds every
// term and kPassageTokens more tokens follow in it. Equal then to passage()
// on the whole item's sections, whose body also starts after the title
// (afterTitle()). nullopt when the rest must be read.
std::optional<std::string> passageInStart(const Tokenizer& tokenizer,
                                          const std::vector<std::string>& terms,
                                          std::string_view start, std::string_view title,
                                          const std::function<void()>& check);

// A note's Markdown as one run of plain text (plainText()), its lines joined
// with "; " where they do not end in punctuation, so list items stay apart.
std::string noteText(std::string_view markdown);

// `body` without its first words when they repeat `title` (a dictation's
// title is its first words; a note's, its first heading), so that a passage
// shown under the title does not say it twice.
std::string_view afterTitle(std::string_view body, std::string_view title);
// The same, and whether it looked at `body` up to its end: when it did, a
// longer text that starts with `body` may lose other words.
std::string_view afterTitle(std::string_view body, std::string_view title, bool& readToEnd);

}  // namespace mivo::app
