#include "app/store/word_breaker.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "app/error.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

// Word boundaries always fall on both sides of these: a chunk of text
// between them is cut the same alone as in the whole.
constexpr bool isAsciiSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr bool isAsciiWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr char lowerCase(unsigned char c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// The code point at `at`, which moves past it; U_SENTINEL for bytes that
// are not UTF-8, of which it moves past one.
UChar32 codePointAt(std::string_view text, std::size_t& at) {
  const std::optional<char32_t> c = nextCodePoint(text, at);
  return c ? static_cast<UChar32>(*c) : U_SENTINEL;
}

constexpr std::uint32_t kWordCharacter = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_CF_MASK;
constexpr std::uint32_t kLetterOrNumber = U_GC_L_MASK | U_GC_N_MASK;

std::uint32_t categoryOf(UChar32 c) { return c < 0 ? 0 : U_GET_GC_MASK(c); }

// The blocks of combining diacritical marks: the accents of Latin, Greek
// and Cyrillic letters once decomposed. Every mark of another script has a
// block of that script's own.
bool isAccent(char16_t c) {
  return (c >= 0x0300 && c <= 0x036f) || (c >= 0x1ab0 && c <= 0x1aff) ||
         (c >= 0x1dc0 && c <= 0x1dff) || (c >= 0x20d0 && c <= 0x20ff) ||
         (c >= 0xfe20 && c <= 0xfe2f);
}

void check(UErrorCode status, const char* what) {
  if (U_FAILURE(status))
    throw Error(std::string("cannot ") + what + ": " + u_errorName(status), Error::Source::store);
}

const UNormalizer2* normalizer(const UNormalizer2* (*instance)(UErrorCode*)) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* found = instance(&status);
  check(status, "load Unicode normalization data");
  return found;
}

// Runs `convert(buffer, capacity, &status)`, which returns the length it
// needs, into `out`, which only ever grows; returns the length.
template <typename Buffer, typename Convert>
std::int32_t fill(Buffer& out, std::size_t least, Convert convert) {
  if (out.size() < least) out.resize(least);
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = convert(out.data(), static_cast<std::int32_t>(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    length = convert(out.data(), length, &status);
  }
  check(status, "fold a word");
  return length;
}

// Appends `word` folded by ICU to `out`.
void appendFoldedByICU(std::string_view word, std::string& out) {
  static const UNormalizer2* const compatibleFolded = normalizer(unorm2_getNFKCCasefoldInstance);
  static const UNormalizer2* const decomposed = normalizer(unorm2_getNFDInstance);
  static const UNormalizer2* const composed = normalizer(unorm2_getNFCInstance);
  // Kept from word to word, so that folding seldom allocates.
  thread_local std::vector<char16_t> wide, normal;
  thread_local std::vector<char> bytes;
  std::int32_t length =
      fill(wide, word.size() + 1, [&](char16_t* to, std::int32_t capacity, UErrorCode* status) {
        std::int32_t needed = 0;
        u_strFromUTF8WithSub(to, capacity, &needed, word.data(),
                             static_cast<std::int32_t>(word.size()), 0xfffd, nullptr, status);
        return needed;
      });
  auto normalize = [&length](const UNormalizer2* form, const std::vector<char16_t>& from,
                             std::vector<char16_t>& to) {
    const std::int32_t size = length;
    length = fill(to, static_cast<std::size_t>(size) * 2 + 8,
                  [&](char16_t* into, std::int32_t capacity, UErrorCode* status) {
                    return unorm2_normalize(form, from.data(), size, into, capacity, status);
                  });
  };
  normalize(compatibleFolded, wide, normal);
  normalize(decomposed, normal, wide);
  length = static_cast<std::int32_t>(std::remove_if(wide.begin(), wide.begin() + length, isAccent) -
                                     wide.begin());
  normalize(composed, wide, normal);
  const std::int32_t size = length;
  length = fill(bytes, static_cast<std::size_t>(size) * 3,
                [&](char* to, std::int32_t capacity, UErrorCode* status) {
                  std::int32_t needed = 0;
                  u_strToUTF8(to, capacity, &needed, normal.data(), size, status);
                  return needed;
                });
  out.append(bytes.data(), static_cast<std::size_t>(length));
}

// Letters below U+0600 (Latin, Greek, Cyrillic, Armenian, Hebrew) are cut
// without ICU: Unicode's word boundaries never fall between two of them or
// between one and an ASCII letter or digit. None of them combines with its
// neighbours in normalization, so a word of them folds letter by letter,
// each letter as ICU folds it alone.
constexpr UChar32 kTableLimit = 0x600;

class LetterTable {
 public:
  LetterTable() {
    for (UChar32 c = 0x80; c < kTableLimit; ++c) {
      if (!(categoryOf(c) & U_GC_L_MASK)) continue;
      std::string letter;
      appendCodePoint(letter, static_cast<char32_t>(c));
      appendFoldedByICU(letter, folded_[static_cast<std::size_t>(c)]);
    }
  }
  // The folded letter; empty when `c` is no letter of the table, as the
  // entry of U+0000 always is.
  const std::string& folded(UChar32 c) const {
    return folded_[c >= 0 && c < kTableLimit ? static_cast<std::size_t>(c) : 0];
  }

 private:
  std::array<std::string, kTableLimit> folded_;
};

const LetterTable& letters() {
  static const LetterTable table;
  return table;
}

// Han ideographs and kana have no case, accent or compatibility form, and
// fold to themselves; kana followed by a combining voicing mark do not,
// but the mark is none of these.
constexpr bool foldsToItself(UChar32 c) {
  return (c >= 0x3041 && c <= 0x3096) || (c >= 0x30a1 && c <= 0x30fa) ||
         (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0x9fff);
}

// Appends `word` folded to `out`.
void appendFolded(std::string_view word, std::string& out) {
  const std::size_t at = out.size();
  for (std::size_t i = 0; i < word.size();) {
    const auto byte = static_cast<unsigned char>(word[i]);
    if (byte < 0x80) {
      out += lowerCase(byte);
      ++i;
      continue;
    }
    const std::size_t from = i;
    const UChar32 c = codePointAt(word, i);
    if (foldsToItself(c)) {
      out.append(word, from, i - from);
      continue;
    }
    const std::string& letter = letters().folded(c);
    if (letter.empty()) {
      out.resize(at);
      appendFoldedByICU(word, out);
      return;
    }
    out += letter;
  }
}

// Whether a word that holds `c` is one that only ICU can cut and fold: `c`
// is a word character, neither ASCII nor a letter of the table.
bool onlyICUReads(UChar32 c) {
  return (categoryOf(c) & kWordCharacter) && letters().folded(c).empty();
}

// Whether the chunk of text from `at` up to the next ASCII space, where it
// sets `end`, holds a character that only ICU reads.
bool needsICU(std::string_view text, std::size_t at, std::size_t& end) {
  bool found = false;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // Once one is found, what is left is to find the space.
    if (byte >= 0x80 && !found)
      found = onlyICUReads(codePointAt(text, at));
    else if (isAsciiSpace(byte))
      break;
    else
      ++at;
  }
  end = at;
  return found;
}

// Whether some word of `text` holds a character that only ICU reads.
bool holdsICUWord(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // ASCII eight bytes at a time.
    std::uint64_t block;
    if (at + 8 <= text.size() &&
        (std::memcpy(&block, text.data() + at, 8), (block & 0x8080808080808080) == 0)) {
      at += 8;
      continue;
    }
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    if (onlyICUReads(codePointAt(text, at))) return true;
  }
  return false;
}

// Where the word text[start, end) is cut: at kLongestWord bytes, moved back
// to the start of the character there.
std::size_t keptEnd(std::string_view text, std::size_t start, std::size_t end) {
  if (end - start <= kLongestWord) return end;
  std::size_t cut = start + kLongestWord;
  while (cut > start && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return cut;
}

constexpr bool isHyphen(char32_t c) { return c == '-' || c == 0x2010 || c == 0x2011; }

// What may stand between the groups of a number's digits.
constexpr bool isGroupSeparator(char32_t c) {
  return c == '.' || c == ',' || c == '\'' || c == ' ' || c == 0x2019 || c == 0xa0 || c == 0x2009 ||
         c == 0x202f;
}

// The character that is all of text[from, to), when it is a hyphen or a
// group separator; 0 otherwise.
char32_t joinerBetween(std::string_view text, std::size_t from, std::size_t to) {
  if (to <= from || to - from > 3) return 0;
  std::size_t at = from;
  const std::optional<char32_t> c = nextCodePoint(text, at);
  return c && at == to && (isHyphen(*c) || isGroupSeparator(*c)) ? *c : 0;
}

bool isDigits(std::string_view raw) {
  return std::all_of(raw.begin(), raw.end(), [](char c) { return isAsciiDigit(c); });
}

}  // namespace

std::optional<std::string> compoundParts(std::string_view word) {
  std::string out;
  bool hyphen = false;
  for (std::size_t at = 0; at < word.size();) {
    const std::size_t from = at;
    const std::optional<char32_t> c = nextCodePoint(word, at);
    if (c && isHyphen(*c)) {
      out += ' ';
      hyphen = true;
    } else {
      out.append(word, from, at - from);
    }
  }
  if (!hyphen) return std::nullopt;
  return out;
}

WordBreaker::WordBreaker(bool icuOnly) : icuOnly_(icuOnly) {}

WordBreaker::~WordBreaker() {
  ubrk_close(iterator_);
  utext_close(text_);
}

bool WordBreaker::eachWord(std::string_view text, Spellings spellings, WordCall call,
                           void* context) {
  whole_ = text;
  query_ = spellings == Spellings::query;
  call_ = call;
  context_ = context;
  partCount_ = 0;
  separator_ = 0;
  ascii_ = false;
  if (!cutWords(text)) return false;
  return endJoin();
}

bool WordBreaker::cutWords(std::string_view text) {
  if (icuOnly_) return icuWords(text, 0);
  // Most text is ASCII from end to end: one tight pass over it.
  if (isAscii(text)) {
    ascii_ = true;
    return asciiWords(text);
  }
  // And most of the rest is Latin, Greek or Cyrillic from end to end.
  if (!holdsICUWord(text)) return tableWords(text, 0);
  const std::size_t size = text.size();
  auto skipSpaces = [&](std::size_t at) {
    while (at < size && isAsciiSpace(static_cast<unsigned char>(text[at]))) ++at;
    return at;
  };
  // The text is cut in chunks between ASCII spaces, at which words always
  // end. Runs of chunks that need no ICU are cut by the table, the others by
  // ICU, each run in one call: a text in Thai or Japanese is one call.
  for (std::size_t at = skipSpaces(0); at < size;) {
    std::size_t end = at;
    const bool icu = needsICU(text, at, end);
    for (std::size_t next = skipSpaces(end), nextEnd = next; next < size; next = skipSpaces(end)) {
      if (needsICU(text, next, nextEnd) != icu) break;
      end = nextEnd;
    }
    const std::string_view run = text.substr(at, end - at);
    if (!(icu ? icuWords(run, at) : tableWords(run, at))) return false;
    at = skipSpaces(end);
  }
  return true;
}

void WordBreaker::fold(std::string_view raw, std::string& out) {
  if (icuOnly_)
    appendFoldedByICU(raw, out);
  else
    appendFolded(raw, out);
}

bool WordBreaker::mayBeGerman(std::string_view raw) const {
  // Words are short: one pass, no call.
  if (ascii_) return false;
  for (const char c : raw)
    if (c == '\xc3' || c == '\xcc') return true;
  return false;
}

bool WordBreaker::foldGerman(std::string_view raw, std::string& out) {
  // ä, ö and ü composed (0xc3 and one of 0xa4 0xb6 0xbc 0x84 0x96 0x9c) or
  // as a, o or u and U+0308 (0xcc 0x88).
  auto umlautAt = [&raw](std::size_t i) -> char {
    const auto byte = static_cast<unsigned char>(raw[i]);
    if (byte == 0xc3 && i + 1 < raw.size()) {
      switch (static_cast<unsigned char>(raw[i + 1])) {
        case 0xa4:
        case 0x84: return 'a';
        case 0xb6:
        case 0x96: return 'o';
        case 0xbc:
        case 0x9c: return 'u';
        default: return 0;
      }
    }
    if (i + 2 < raw.size() && raw[i + 1] == '\xcc' && raw[i + 2] == '\x88' &&
        std::string_view("aouAOU").find(raw[i]) != std::string_view::npos)
      return lowerCase(byte);
    return 0;
  };
  std::size_t first = 0;
  while (first < raw.size() && umlautAt(first) == 0) ++first;
  if (first == raw.size()) return false;
  spelled_.assign(raw, 0, first);
  for (std::size_t i = first; i < raw.size();) {
    if (const char vowel = umlautAt(i)) {
      spelled_ += vowel;
      spelled_ += 'e';
      i += static_cast<unsigned char>(raw[i]) == 0xc3 ? 2u : 3u;
    } else {
      spelled_ += raw[i++];
    }
  }
  fold(spelled_, out);
  return true;
}

bool WordBreaker::found(std::string_view folded, std::size_t start, std::size_t end) {
  const std::string_view raw(whole_.data() + start, end - start);
  // Whether this word goes on the compound or number of the words before.
  bool joins = false;
  char32_t joiner = 0;
  if (partCount_ > 0 && partCount_ < kMostParts) {
    // Most words are one space apart, and a space joins only digits.
    const std::size_t from = parts_[partCount_ - 1].end;
    if (start - from == 1) {
      const char c = whole_[from];
      if (c == '-' || (isAsciiDigit(raw[0]) && isGroupSeparator(static_cast<unsigned char>(c))))
        joiner = static_cast<unsigned char>(c);
    } else if (start - from <= 3) {
      joiner = joinerBetween(whole_, from, start);
    }
    if (joiner != 0 && (separator_ == 0 || joiner == separator_)) {
      if (isHyphen(joiner)) {
        joins = true;
      } else {
        const Part& first = parts_[0];
        joins = raw.size() == 3 && isDigits(raw) &&
                (partCount_ > 1 || (first.end - first.start <= 3 &&
                                    isDigits(whole_.substr(first.start, first.end - first.start))));
      }
    }
  }
  if (joins) {
    separator_ = joiner;
  } else if (query_ || partCount_ > 1) {
    if (!endJoin()) return false;
  } else {
    // A word alone, whose spellings the index has already.
    partCount_ = 0;
  }
  parts_[partCount_++] = {start, end};
  // A query asks for the word once its compound is known.
  if (query_) return true;
  return emitWord(folded, raw, start, end);
}

bool WordBreaker::emitWord(std::string_view folded, std::string_view raw, std::size_t start,
                           std::size_t end) {
  if (!emit(folded, start, end, false)) return false;
  // A word that folds to itself has no ä, ö or ü.
  if (folded.data() == raw.data() || !mayBeGerman(raw)) return true;
  joinedGerman_.clear();
  return !foldGerman(raw, joinedGerman_) || emit(joinedGerman_, start, end, true);
}

bool WordBreaker::endJoin() {
  if (partCount_ == 0) return true;
  bool join = partCount_ > 1;
  if (join && isHyphen(separator_))
    join = std::any_of(parts().begin(), parts().end(), [this](const Part& part) {
      return !isDigits(whole_.substr(part.start, part.end - part.start));
    });
  const std::size_t start = parts_[0].start, end = parts_[partCount_ - 1].end;
  if (!join) {
    // The index has each part already; a query asks for each as the index
    // keeps it.
    bool asked = true;
    if (query_)
      for (const Part& part : parts()) {
        const std::string_view raw = whole_.substr(part.start, part.end - part.start);
        joined_.clear();
        fold(raw, joined_);
        asked = emitWord(joined_, raw, part.start, part.end);
        if (!asked) break;
      }
    partCount_ = 0;
    separator_ = 0;
    return asked;
  }
  bool german = false;
  joined_.clear();
  joinedGerman_.clear();
  for (const Part& part : parts()) {
    const std::string_view raw = whole_.substr(part.start, part.end - part.start);
    const std::size_t at = joined_.size();
    fold(raw, joined_);
    if (mayBeGerman(raw) && foldGerman(raw, joinedGerman_))
      german = true;
    else
      joinedGerman_.append(joined_, at);
  }
  partCount_ = 0;
  separator_ = 0;
  // In the index, at the last part's place; in a query, the word asked for.
  return emit(joined_, start, end, !query_) && (!german || emit(joinedGerman_, start, end, true));
}

bool WordBreaker::asciiWords(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t at = 0; at < size;) {
    while (at < size && !isAsciiWordByte(bytes[at])) ++at;
    if (at == size) break;
    const std::size_t start = at;
    bool plain = true;
    for (; at < size && isAsciiWordByte(bytes[at]); ++at)
      if (bytes[at] <= 'Z' && bytes[at] >= 'A') plain = false;
    const std::size_t end = keptEnd(text, start, at);
    const std::string_view word = text.substr(start, end - start);
    if (!plain) {
      folded_.resize(word.size());
      for (std::size_t i = 0; i < word.size(); ++i) folded_[i] = lowerCase(bytes[start + i]);
    }
    if (!found(plain ? word : std::string_view(folded_), start, end)) return false;
  }
  return true;
}

bool WordBreaker::tableWords(std::string_view text, std::size_t offset) {
  // A word is a run of ASCII letters and digits and letters of the table;
  // every other character ends one. The character at `at` is read, `at`
  // moved past it, and `plain` cleared when folding would change it.
  const LetterTable& table = letters();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  auto wordCharacter = [&text, &table, bytes](std::size_t& at, bool& plain) {
    const unsigned char byte = bytes[at];
    if (byte < 0x80) {
      ++at;
      if (byte >= 'A' && byte <= 'Z') plain = false;
      return isAsciiWordByte(byte);
    }
    const bool letter = !table.folded(codePointAt(text, at)).empty();
    if (letter) plain = false;
    return letter;
  };
  for (std::size_t at = 0; at < size;) {
    // Most of the text is ASCII, read a byte at a time without a call: the
    // spaces and marks between words, then the ASCII run of a word.
    while (at < size && bytes[at] < 0x80 && !isAsciiWordByte(bytes[at])) ++at;
    if (at == size) break;
    const std::size_t start = at;
    bool plain = true;
    if (!wordCharacter(at, plain)) continue;
    std::size_t end = at;
    while (end < size) {
      while (end < size && isAsciiWordByte(bytes[end])) {
        if (bytes[end] <= 'Z' && bytes[end] >= 'A') plain = false;
        ++end;
      }
      if (end == size || bytes[end] < 0x80) break;
      std::size_t next = end;
      if (!wordCharacter(next, plain)) break;
      end = next;
    }
    const std::size_t kept = keptEnd(text, start, end);
    const std::string_view word = text.substr(start, kept - start);
    // Most words are small ASCII letters already, and go on as they stand.
    if (!plain) {
      folded_.clear();
      appendFolded(word, folded_);
    }
    if (!found(plain ? word : std::string_view(folded_), offset + start, offset + kept))
      return false;
    at = end;
  }
  return true;
}

bool WordBreaker::icuWords(std::string_view text, std::size_t offset) {
  UErrorCode status = U_ZERO_ERROR;
  if (iterator_ == nullptr) {
    iterator_ = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
    check(status, "open ICU's word break iterator");
  }
  // FTS5 hands text over with an int for its size, and a request is far
  // smaller than that.
  text_ = utext_openUTF8(text_, text.data(), static_cast<std::int64_t>(text.size()), &status);
  ubrk_setUText(iterator_, text_, &status);
  check(status, "break text into words");
  std::int32_t start = ubrk_first(iterator_);
  for (std::int32_t end = ubrk_next(iterator_); end != UBRK_DONE;
       start = end, end = ubrk_next(iterator_)) {
    // The runs of word characters in the segment [start, end).
    const std::string_view segment = text.substr(0, static_cast<std::size_t>(end));
    std::size_t runStart = 0;
    bool inRun = false, holdsLetter = false;
    for (std::size_t at = static_cast<std::size_t>(start), next = at; at <= segment.size();
         at = next) {
      const std::uint32_t category =
          at < segment.size() ? categoryOf(codePointAt(segment, next)) : (++next, 0);
      if (category & kWordCharacter) {
        if (!inRun) runStart = at;
        inRun = true;
        holdsLetter = holdsLetter || (category & kLetterOrNumber) != 0;
        continue;
      }
      if (inRun && holdsLetter) {
        const std::size_t kept = keptEnd(segment, runStart, at);
        folded_.clear();
        if (icuOnly_)
          appendFoldedByICU(segment.substr(runStart, kept - runStart), folded_);
        else
          appendFolded(segment.substr(runStart, kept - runStart), folded_);
        if (!found(folded_, offset + runStart, offset + kept)) return false;
      }
      inRun = holdsLetter = false;
    }
  }
  return true;
}

}  // namespace mivo::app
