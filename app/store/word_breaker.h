// How text is cut into words and how a word is folded: one definition for
// the full-text index, the words of a query and the passage of a hit.
//
// Words are found within the segments of Unicode's word boundaries, as
// ICU's word break iterator finds them; it cuts Chinese, Japanese, Thai,
// Lao, Khmer and Burmese, written without spaces, by dictionary ("東京で会議"
// is 東京, で, 会議). A word is a run of letters, numbers and marks (and
// format characters between them) inside one segment that holds at least
// one letter or number: apostrophes and points inside a segment cut it, as
// they always have in the index ("Sarah's" is sarah and s, "3.5" is 3 and
// 5), so that a name is found in its possessive and a host in an address.
//
// A folded word is in compatibility form (NFKC), fully case folded, and
// without accents: "Straße" is strasse, "ΣΊΣΥΦΟΣ" is σισυφοσ, "Ｃafé" is cafe.
// Accents are the combining marks that Latin, Greek and Cyrillic letters
// decompose into. The vowel and tone marks of Thai, the signs of Indic
// scripts and the voicing marks of kana spell other words, and stay.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

struct UBreakIterator;
struct UText;

namespace mivo::app {

class WordBreaker {
 public:
  // Text of ASCII and letters below U+0600 is cut and folded without ICU,
  // with the same result, unless `icuOnly` (for tests that show the results
  // to be the same).
  explicit WordBreaker(bool icuOnly = false);
  ~WordBreaker();
  WordBreaker(const WordBreaker&) = delete;
  WordBreaker& operator=(const WordBreaker&) = delete;

  // Calls `word(folded, start, end)` with each word of `text` in order,
  // folded, and its byte range in `text`, until it returns false. `folded`
  // lives until the next call. Returns false when `word` stopped it. Bytes
  // that are not UTF-8 read as U+FFFD. Throws Error when ICU fails, which it
  // does only when out of memory or without its data. Linear in the size of
  // `text`.
  template <typename Word>
  bool words(std::string_view text, Word&& word) {
    return eachWord(
        text,
        [](void* context, std::string_view folded, std::size_t start, std::size_t end) {
          return static_cast<bool>(
              (*static_cast<std::remove_reference_t<Word>*>(context))(folded, start, end));
        },
        &word);
  }

 private:
  using WordCall = bool (*)(void* context, std::string_view folded, std::size_t start,
                            std::size_t end);
  bool eachWord(std::string_view text, WordCall call, void* context);
  // The words of text that holds only ASCII.
  bool asciiWords(std::string_view text, WordCall call, void* context);
  // The words of text whose words are of ASCII and letters below U+0600,
  // `offset` bytes into the whole.
  bool tableWords(std::string_view text, std::size_t offset, WordCall call, void* context);
  // The words of any text, through ICU.
  bool icuWords(std::string_view text, std::size_t offset, WordCall call, void* context);

  bool icuOnly_;
  // Opened on the first text that needs them: Latin text never does.
  UBreakIterator* iterator_ = nullptr;
  UText* text_ = nullptr;
  std::string folded_;
};

}  // namespace mivo::app
