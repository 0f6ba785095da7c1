#include "app/store/passage.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "app/store/local_time.h"

namespace mivo::app {
namespace {

// How often, in tokens, a scan calls its check.
constexpr std::size_t kCheckEvery = 4096;

// What a long text is read in: a first piece that a common word is most
// often found in, then pieces kPieceGrowth times larger, up to
// kLargestPiece.
constexpr std::size_t kFirstPiece = 16 * 1024;
constexpr std::size_t kPieceGrowth = 16;
constexpr std::size_t kLargestPiece = 1024 * 1024;

// The most a scan keeps of what it has read beyond the piece it is on: the
// bytes of the last tokens read, which a passage may show. Only a run of
// that many bytes without a letter or digit passes it.
constexpr std::size_t kKeptBehind = 64 * 1024;

// The most tokens one section's scan reads (a few megabytes of text): a
// passage for a hit whose words lie far apart, or partly outside its text,
// costs no more than this, whatever the text's size.
constexpr std::size_t kMostTokensScanned = 1'000'000;

// The tokens a passage may show up to the one that ends the best window:
// the window, and half of what it spares when its terms lie close.
constexpr std::size_t kTokensBehind = kPassageTokens + (kPassageTokens - 1) / 2;

struct Token {
  std::size_t start, end;  // in the section's text
  int term;                // index in the terms, or -1
};

// A section's text read piece by piece, of which only the bytes from at()
// on are held.
class Pieces {
 public:
  explicit Pieces(const ReadText& read) : read_(read) {}

  // Reads the next piece onto what is held; false, reading nothing, at the
  // end of the text.
  bool more() {
    if (ended_ || !read_(held_, next_)) {
      ended_ = true;
      return false;
    }
    next_ = std::min(next_ * kPieceGrowth, kLargestPiece);
    return true;
  }
  bool ended() const { return ended_; }
  std::string_view held() const { return held_; }
  std::size_t at() const { return at_; }
  std::size_t end() const { return at_ + held_.size(); }
  // Forgets the bytes before `offset`.
  void dropBefore(std::size_t offset) {
    if (offset <= at_) return;
    const std::size_t count = std::min(offset - at_, held_.size());
    held_.erase(0, count);
    at_ += count;
  }
  // Makes the held byte at `offset` the text's first: what comes before it
  // is not part of the section.
  void startAt(std::size_t offset) {
    dropBefore(offset);
    at_ = 0;
  }
  // Appends the bytes [from, to) that are still held to `out`; returns
  // where what it appended starts.
  std::size_t copy(std::size_t from, std::size_t to, std::string& out) const {
    from = std::clamp(from, at_, end());
    to = std::clamp(to, from, end());
    out.append(held_, from - at_, to - from);
    return from;
  }

 private:
  const ReadText& read_;
  std::string held_;
  std::size_t at_ = 0, next_ = kFirstPiece;
  bool ended_ = false;
};

// What the scan of one section keeps for its passage: the best window, and
// the tokens and bytes around it that an excerpt may show.
struct Found {
  int always = 0;           // distinct terms that every window holds (a speaker's)
  int best = 0;             // distinct terms in the best window
  std::size_t bestEnd = 0;  // the index of its last token
  std::vector<Token> kept;  // the tokens from keptFirst on, up to kPassageTokens after it
  std::size_t keptFirst = 0;
  std::string keptText;        // the bytes from keptTextAt to the end of the last kept token,
  std::size_t keptTextAt = 0;  // or to the text's end when that token is the last
  std::size_t count = 0;       // tokens read
  bool complete = true;        // every token of the text was read
  std::size_t size = 0;        // the text's bytes; unknown (the most) when not complete
};

// The terms by each of their spellings, and how many there are.
struct TermIndex {
  std::unordered_map<std::string, int> of;
  std::size_t count = 0;

  int find(std::string_view token) const {
    const auto found = of.find(std::string(token));
    return found == of.end() ? -1 : found->second;
  }
};

// Scans a section's text for the window of kPassageTokens tokens that holds
// the most distinct terms, reading it up to the point where no later window
// can hold more than the best found, and enough after it to centre it.
// The terms `always` count as held by every window.
Found scanSection(const Tokenizer& tokenizer, const TermIndex& termIndex, Pieces& text,
                  const std::vector<int>& always, const std::function<void()>& check) {
  Found out;
  std::vector<int> inWindow(termIndex.count, 0);
  for (int term : always) inWindow[static_cast<std::size_t>(term)] = 1;
  std::deque<Token> recent;  // the last kTokensBehind tokens
  out.always = static_cast<int>(always.size());
  // The most terms a window can hold: every term, unless there are more
  // than its tokens (a query of 32 words).
  const int reachable =
      std::min(static_cast<int>(termIndex.count), out.always + static_cast<int>(kPassageTokens));
  int distinct = out.always;
  std::size_t stopAt = kMostTokensScanned;
  // Tokens still to keep after the best window: with no term found yet,
  // the first kPassageTokens of the text.
  std::size_t keepAfter = kPassageTokens;
  std::size_t from = 0;  // where tokenizing goes on
  bool stopped = false;
  // What is held already (the piece the title was looked for in) is read
  // first: a common word is most often found there.
  bool ended = text.ended(), readMore = text.held().empty();
  while (!stopped) {
    if (readMore) ended = !text.more();
    readMore = true;
    const std::string_view part = text.held().substr(from - text.at());
    std::size_t cut = part.size();
    if (!ended) {
      // Only whole characters, and not the last one: the bytes of one cut
      // short could read as a letter where the whole is a mark.
      while (cut > 0 && (static_cast<unsigned char>(part[cut - 1]) & 0xc0) == 0x80) --cut;
      if (cut > 0) --cut;
    }
    std::size_t resume = from + cut;
    // Takes in the token read, once its other spellings have been seen;
    // false when the scan stops before it.
    auto take = [&](const Token& read) {
      const std::size_t i = out.count;
      if (i == stopAt) {
        out.complete = false;
        stopped = true;
        return false;
      }
      if (i % kCheckEvery == kCheckEvery - 1) check();
      recent.push_back(read);
      if (recent.size() > kTokensBehind) recent.pop_front();
      ++out.count;
      if (read.term >= 0 && inWindow[static_cast<std::size_t>(read.term)]++ == 0) ++distinct;
      if (i >= kPassageTokens) {
        const int left = recent[recent.size() - 1 - kPassageTokens].term;
        if (left >= 0 && --inWindow[static_cast<std::size_t>(left)] == 0) --distinct;
      }
      if (distinct > out.best) {
        out.best = distinct;
        out.bestEnd = i;
        out.kept.assign(recent.begin(), recent.end());
        out.keptFirst = i + 1 - recent.size();
        out.keptText.clear();
        out.keptTextAt =
            text.copy(out.keptFirst == 0 ? 0 : recent.front().start, read.end, out.keptText);
        keepAfter = kPassageTokens - 1;
        // No later window can do better: read only enough to centre this one.
        if (distinct == reachable) stopAt = std::min(stopAt, i + kPassageTokens);
      } else if (keepAfter > 0) {
        --keepAfter;
        out.kept.push_back(read);
        if (out.keptText.empty())
          out.keptTextAt = text.copy(0, read.end, out.keptText);
        else
          text.copy(out.keptTextAt + out.keptText.size(), read.end, out.keptText);
      }
      return true;
    };
    // The token before the one being read: another spelling of it (a
    // compound joined, a German word with ae for ä) may still follow.
    std::optional<Token> last;
    tokenizer.tokenize(part.substr(0, cut), [&](std::string_view token, std::size_t start,
                                                std::size_t end, bool colocated) {
      if (colocated) {
        if (last && last->term < 0) last->term = termIndex.find(token);
        return true;
      }
      if (last && !take(*last)) return false;
      last.reset();
      // A token that reaches the cut may go on in the next piece: it is read
      // again from its start then, unless it fills a largest piece itself.
      if (!ended && end == cut && (start > 0 || cut < kLargestPiece)) {
        resume = from + start;
        return false;
      }
      last = Token{from + start, from + end, termIndex.find(token)};
      return true;
    });
    if (last && !stopped) take(*last);
    if (stopped) break;
    if (ended) {
      out.size = text.end();
      if (out.count == 0) {
        out.keptTextAt = text.copy(0, out.size, out.keptText);
      } else if (out.keptFirst + out.kept.size() == out.count) {
        // The passage may run to the text's end.
        text.copy(out.keptTextAt + out.keptText.size(), out.size, out.keptText);
      }
      return out;
    }
    from = resume;
    // Held still: the bytes of the recent tokens (from the text's start while
    // its first token is among them), and of what follows the last one.
    std::size_t needed = out.count <= kTokensBehind ? 0 : recent.front().start;
    if (from > needed + kKeptBehind) needed = from - kKeptBehind;
    text.dropBefore(needed);
  }
  out.size = static_cast<std::size_t>(-1);
  return out;
}

// The window around the best one's terms, cut out of the bytes kept.
std::string excerpt(const Found& found) {
  if (found.count == 0) return (found.keptTextAt > 0 ? "…" : "") + found.keptText;
  const auto token = [&found](std::size_t index) -> const Token& {
    return found.kept[index - found.keptFirst];
  };
  std::size_t first = found.bestEnd + 1 - std::min(found.bestEnd + 1, kPassageTokens);
  std::size_t last = found.bestEnd;
  if (found.best > found.always) {
    // Centre the span from the window's first term to its last.
    while (token(first).term < 0) ++first;
    while (token(last).term < 0) --last;
    const std::size_t spare = kPassageTokens - (last - first + 1);
    first -= std::min(first, spare / 2);
  }
  last = std::min(found.count, first + kPassageTokens) - 1;
  if (last + 1 - first < kPassageTokens) first = last + 1 - std::min(last + 1, kPassageTokens);
  const bool toEnd = found.complete && last + 1 == found.count;
  const std::size_t keptEnd = found.keptTextAt + found.keptText.size();
  const std::size_t begin = std::max(first == 0 ? 0 : token(first).start, found.keptTextAt);
  const std::size_t end = std::max(begin, std::min(toEnd ? keptEnd : token(last).end, keptEnd));
  std::string out = begin > 0 ? "…" : "";
  out.append(found.keptText, begin - found.keptTextAt, end - begin);
  if (end < found.size) out += "…";
  return out;
}

// The terms by their place in `terms`.
TermIndex indexOf(const Terms& terms) {
  TermIndex termIndex;
  termIndex.count = terms.size();
  for (std::size_t i = 0; i < terms.size(); ++i)
    for (const std::string& spelling : terms[i])
      termIndex.of.emplace(spelling, static_cast<int>(i));
  return termIndex;
}

// Picks the passage from sections scanned in order.
class BestSection {
 public:
  BestSection(const Tokenizer& tokenizer, const Terms& terms, const std::function<void()>& check)
      : tokenizer_(tokenizer), termIndex_(indexOf(terms)), check_(check) {}

  // Scans one section, labelled and timed as `section` and read from
  // `text`; true once a section holds every term, when no later one can be
  // better.
  bool scan(const Section& section, Pieces& text) {
    check_();
    if (section.naming && best_) return false;
    Found found = scanSection(tokenizer_, termIndex_, text, speakerTerms(section), check_);
    if (found.complete && found.size == 0) return false;
    if (!best_ || found.best > best_->best) {
      best_ = std::move(found);
      label_ = section.label;
      start_ = section.start;
      timed_ = section.timed;
      if (best_->best == static_cast<int>(termIndex_.count)) return true;
    }
    return false;
  }
  bool scan(const Section& section) {
    const ReadText read = wholeText(section.text);
    Pieces text(read);
    return scan(section, text);
  }

  std::string passage() const {
    if (!best_) return {};
    const std::string text = excerpt(*best_);
    if (start_ && timed_) return "[" + formatPosition(*start_) + "] " + label_ + ": " + text;
    return label_.empty() ? text : label_ + ": " + text;
  }

 private:
  // The terms a segment's speaker holds, each once; none for other sections.
  // A meeting has few speakers and many segments.
  const std::vector<int>& speakerTerms(const Section& section) {
    static const std::vector<int> none;
    if (!section.start) return none;
    const auto [entry, added] = speakers_.try_emplace(section.label);
    std::vector<int>& terms = entry->second;
    if (added)
      tokenizer_.tokenize(
          section.label, [&](std::string_view token, std::size_t, std::size_t, bool) {
            const int term = termIndex_.find(token);
            if (term >= 0 && std::find(terms.begin(), terms.end(), term) == terms.end())
              terms.push_back(term);
            return true;
          });
    return terms;
  }

  const Tokenizer& tokenizer_;
  const TermIndex termIndex_;
  const std::function<void()>& check_;
  std::unordered_map<std::string, std::vector<int>> speakers_;
  std::optional<Found> best_;
  std::string label_;
  std::optional<double> start_;
  bool timed_ = true;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isPunctuation(char c) { return std::string_view(":;,.!?-").find(c) != std::string_view::npos; }

std::string_view withoutTrailingPunctuation(std::string_view word) {
  while (!word.empty() && isPunctuation(word.back())) word.remove_suffix(1);
  return word;
}

}  // namespace

ReadText wholeText(std::string_view text) {
  return [text, given = false](std::string& out, std::size_t) mutable {
    if (given) return false;
    given = true;
    out.append(text);
    return true;
  };
}

std::string passage(const Tokenizer& tokenizer, const Terms& terms,
                    const std::vector<Section>& sections, const std::function<void()>& check) {
  BestSection best(tokenizer, terms, check);
  for (const Section& section : sections)
    if (best.scan(section)) break;
  return best.passage();
}

std::string passage(const Tokenizer& tokenizer, const Terms& terms, const ReadText& body,
                    std::string_view title, const ReadSection& segments,
                    const std::vector<Section>& others, const std::function<void()>& check) {
  BestSection best(tokenizer, terms, check);
  Pieces text(body);
  // The title's words at the body's start: read on while afterTitle() may
  // still be matching them at the end of what was read.
  while (true) {
    const bool more = text.more();
    bool readToEnd = false;
    const std::string_view held = text.held();
    const std::string_view rest = afterTitle(held, title, readToEnd);
    if (!more || !readToEnd || held.size() > kKeptBehind) {
      text.startAt(static_cast<std::size_t>(rest.data() - held.data()));
      break;
    }
  }
  if (best.scan(Section{}, text)) return best.passage();
  for (Section segment; segments(segment);)
    if (best.scan(segment)) return best.passage();
  for (const Section& section : others)
    if (best.scan(section)) break;
  return best.passage();
}

std::string_view afterTitle(std::string_view body, std::string_view title) {
  bool readToEnd = false;
  return afterTitle(body, title, readToEnd);
}

std::string_view afterTitle(std::string_view body, std::string_view title, bool& readToEnd) {
  constexpr std::string_view kEllipsis = "…";
  readToEnd = false;
  if (title.ends_with(kEllipsis)) title.remove_suffix(kEllipsis.size());
  std::size_t at = 0, from = 0;
  bool firstWord = true;
  while (true) {
    while (from < title.size() && isSpace(title[from])) ++from;
    if (from == title.size()) break;
    std::size_t to = from;
    while (to < title.size() && !isSpace(title[to])) ++to;
    while (at < body.size() && isSpace(body[at])) ++at;
    std::size_t wordEnd = at;
    while (wordEnd < body.size() && !isSpace(body[wordEnd])) ++wordEnd;
    if (wordEnd == body.size()) readToEnd = true;
    const std::string_view word = body.substr(at, wordEnd - at);
    // A heading's marks, which a title made from a heading leaves out.
    if (firstWord && !word.empty() && word.find_first_not_of('#') == std::string_view::npos) {
      at = wordEnd;
      continue;
    }
    firstWord = false;
    if (withoutTrailingPunctuation(word) !=
        withoutTrailingPunctuation(title.substr(from, to - from)))
      return body;
    at = wordEnd;
    from = to;
  }
  if (firstWord) return body;
  while (at < body.size() && (isSpace(body[at]) || isPunctuation(body[at]))) ++at;
  if (at == body.size()) readToEnd = true;
  return body.substr(at);
}

}  // namespace mivo::app
