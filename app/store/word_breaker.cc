#include "app/store/word_breaker.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <cstdint>

#include "app/error.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

// Word boundaries always fall on both sides of these: a chunk of text
// between them is cut the same alone as in the whole.
bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isAsciiWordByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void appendLowerCase(std::string_view ascii, std::string& out) {
  for (char c : ascii) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The code point at `at`, which moves past it; U_SENTINEL for bytes that
// are not UTF-8, of which it moves past one.
UChar32 codePointAt(std::string_view text, std::int32_t& at) {
  const std::string_view rest = text.substr(static_cast<std::size_t>(at));
  const std::size_t length = sequenceLength(rest);
  if (length == 0) {
    ++at;
    return U_SENTINEL;
  }
  at += static_cast<std::int32_t>(length);
  const auto lead = static_cast<unsigned char>(rest[0]);
  if (length == 1) return lead;
  UChar32 c = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i)
    c = (c << 6) | (static_cast<unsigned char>(rest[i]) & 0x3f);
  return c;
}

constexpr std::uint32_t kWordCharacter = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_CF_MASK;
constexpr std::uint32_t kLetterOrNumber = U_GC_L_MASK | U_GC_N_MASK;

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

// Fills `out` by `convert(buffer, capacity, &status)`, which returns the
// length it needs; the buffer grows once when it is too small.
template <typename Buffer, typename Convert>
void fill(Buffer& out, std::size_t guess, Convert convert) {
  out.resize(guess);
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = convert(out.data(), static_cast<std::int32_t>(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    length = convert(out.data(), length, &status);
  }
  check(status, "fold a word");
  out.resize(static_cast<std::size_t>(length));
}

// Appends `word`, which is not all ASCII, folded to `out`.
void appendFolded(std::string_view word, std::string& out) {
  static const UNormalizer2* const compatibleFolded = normalizer(unorm2_getNFKCCasefoldInstance);
  static const UNormalizer2* const decomposed = normalizer(unorm2_getNFDInstance);
  static const UNormalizer2* const composed = normalizer(unorm2_getNFCInstance);
  // Kept from word to word, so that folding allocates nothing.
  thread_local std::u16string wide, normal;
  fill(wide, word.size() + 1, [&](char16_t* to, std::int32_t capacity, UErrorCode* status) {
    std::int32_t length = 0;
    u_strFromUTF8WithSub(to, capacity, &length, word.data(), static_cast<std::int32_t>(word.size()),
                         0xfffd, nullptr, status);
    return length;
  });
  auto normalize = [](const UNormalizer2* form, const std::u16string& from, std::u16string& to) {
    fill(to, from.size() + 8, [&](char16_t* into, std::int32_t capacity, UErrorCode* status) {
      return unorm2_normalize(form, from.data(), static_cast<std::int32_t>(from.size()), into,
                              capacity, status);
    });
  };
  normalize(compatibleFolded, wide, normal);
  normalize(decomposed, normal, wide);
  std::erase_if(wide, isAccent);
  normalize(composed, wide, normal);
  thread_local std::string bytes;
  fill(bytes, normal.size() * 3, [&](char* to, std::int32_t capacity, UErrorCode* status) {
    std::int32_t length = 0;
    u_strToUTF8(to, capacity, &length, normal.data(), static_cast<std::int32_t>(normal.size()),
                status);
    return length;
  });
  out += bytes;
}

}  // namespace

WordBreaker::WordBreaker(bool icuForAscii) : icuForAscii_(icuForAscii) {}

WordBreaker::~WordBreaker() {
  ubrk_close(iterator_);
  utext_close(text_);
}

bool WordBreaker::eachWord(std::string_view text, WordCall call, void* context) {
  const std::size_t size = text.size();
  auto skipSpaces = [&](std::size_t at) {
    while (at < size && isAsciiSpace(text[at])) ++at;
    return at;
  };
  // The end of the chunk at `at`, and whether it holds only ASCII.
  auto chunkEnd = [&](std::size_t at, bool& ascii) {
    ascii = !icuForAscii_;
    for (; at < size && !isAsciiSpace(text[at]); ++at)
      if (static_cast<unsigned char>(text[at]) >= 0x80) ascii = false;
    return at;
  };
  for (std::size_t at = skipSpaces(0); at < size;) {
    bool ascii = false;
    std::size_t end = chunkEnd(at, ascii);
    if (ascii) {
      if (!asciiWords(text.substr(at, end - at), at, call, context)) return false;
      at = skipSpaces(end);
      continue;
    }
    // The chunks that follow up to the next of ASCII alone go to ICU with
    // this one: a text in Thai or Japanese is then one call.
    for (std::size_t next = skipSpaces(end); next < size;) {
      bool nextAscii = false;
      const std::size_t nextEnd = chunkEnd(next, nextAscii);
      if (nextAscii) break;
      end = nextEnd;
      next = skipSpaces(end);
    }
    if (!icuWords(text.substr(at, end - at), at, call, context)) return false;
    at = skipSpaces(end);
  }
  return true;
}

bool WordBreaker::asciiWords(std::string_view text, std::size_t offset, WordCall call,
                             void* context) {
  // Unicode's word boundaries never fall between two ASCII letters or
  // digits, and every other ASCII character ends a word.
  for (std::size_t at = 0; at < text.size();) {
    if (!isAsciiWordByte(text[at])) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < text.size() && isAsciiWordByte(text[at])) ++at;
    folded_.clear();
    appendLowerCase(text.substr(start, at - start), folded_);
    if (!call(context, folded_, offset + start, offset + at)) return false;
  }
  return true;
}

bool WordBreaker::icuWords(std::string_view text, std::size_t offset, WordCall call,
                           void* context) {
  UErrorCode status = U_ZERO_ERROR;
  if (iterator_ == nullptr) {
    iterator_ = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
    check(status, "open ICU's word break iterator");
  }
  // FTS5 hands text over with an int for its size, and a request is far
  // smaller than that.
  const auto size = static_cast<std::int32_t>(text.size());
  text_ = utext_openUTF8(text_, text.data(), size, &status);
  ubrk_setUText(iterator_, text_, &status);
  check(status, "break text into words");
  const char* bytes = text.data();
  std::int32_t start = ubrk_first(iterator_);
  for (std::int32_t end = ubrk_next(iterator_); end != UBRK_DONE;
       start = end, end = ubrk_next(iterator_)) {
    // The runs of word characters in the segment [start, end).
    const std::string_view segments = text.substr(0, static_cast<std::size_t>(end));
    std::int32_t runStart = -1;
    bool holdsLetter = false;
    for (std::int32_t at = start, next = start; at <= end; at = next) {
      const UChar32 c = at < end ? codePointAt(segments, next) : (++next, U_SENTINEL);
      const std::uint32_t category = c < 0 ? 0 : U_GET_GC_MASK(c);
      if (category & kWordCharacter) {
        if (runStart < 0) runStart = at;
        holdsLetter = holdsLetter || (category & kLetterOrNumber) != 0;
        continue;
      }
      if (runStart < 0) continue;
      if (holdsLetter) {
        const std::string_view word(bytes + runStart, static_cast<std::size_t>(at - runStart));
        folded_.clear();
        if (isAscii(word))
          appendLowerCase(word, folded_);
        else
          appendFolded(word, folded_);
        if (!call(context, folded_, offset + static_cast<std::size_t>(runStart),
                  offset + static_cast<std::size_t>(at)))
          return false;
      }
      runStart = -1;
      holdsLetter = false;
    }
  }
  return true;
}

std::string foldedWord(std::string_view word) {
  std::string out;
  if (isAscii(word))
    appendLowerCase(word, out);
  else
    appendFolded(word, out);
  return out;
}

}  // namespace mivo::app
