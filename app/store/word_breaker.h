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
//
// A word may be written more than one way, and each way finds the others:
//
// - A compound of parts joined by single hyphens (-, U+2010, U+2011), with
//   a letter in some part and at most kMostParts parts, is also its parts
//   joined: "Wi-Fi" is wi, fi and wifi; "e-mail" is e, mail and email.
//   "2026-11-30", all digits, is only its parts.
// - A number written in groups is also its digits joined: a group of one to
//   three ASCII digits, then groups of exactly three, each after one and
//   the same separator (point, comma, apostrophe, U+2019, space, no-break
//   space, thin space or narrow no-break space): "1.899", "1,899", "1 899"
//   and "12'345'678" are also 1899 and 12345678. "3.14", "2026-11-30" and
//   "1.5" are not grouped numbers; "3.141" is, and is also 3141.
// - A word with ä, ö or ü is also spelled with ae, oe or ue, as German is
//   written without them (and as Lucene's German normalisation relates
//   them): "Steuererklärung" is steuererklarung and steuererklaerung, and
//   "Zürich" zurich and zuerich. ß folds to ss already.
//
// A word longer than kLongestWord bytes (a run of letters with no space or
// point, as in base64 or a text of one letter repeated; no language writes
// one) is cut there, at a character's start, and only its start is a word:
// folding a word costs a few times its size, and a search asks for it cut
// the same way, so it is found by its start. Words of a language are far
// shorter, and are kept whole.
//
// The index keeps each word where it stands and, at its place, its other
// spellings (Spellings::index): a compound's parts each, and its joined
// form at its last part. A query asks for a compound or a grouped number
// once, joined, and for a word with ä, ö or ü as either spelling
// (Spellings::query): "Wi-Fi" asks for wifi, found in "Wi-Fi", "WiFi" and
// "wifi"; "1 899" for 1899; "Zürich" for zurich or zuerich.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct UBreakIterator;
struct UText;

namespace mivo::app {

// The most parts a hyphenated compound or a grouped number is joined from.
constexpr std::size_t kMostParts = 6;
// The longest word, in bytes of UTF-8, kept whole (see above).
constexpr std::size_t kLongestWord = 256;

// Which spellings WordBreaker::words() gives (see above).
enum class Spellings { index, query };

// A query word that is a hyphenated compound ("Wi-Fi", as a query's words
// hold it) with each hyphen a space ("Wi Fi"): its parts, which a query may
// ask for as a phrase to find them written apart. Nullopt for any other
// word.
std::optional<std::string> compoundParts(std::string_view word);

class WordBreaker {
 public:
  // Text of ASCII and letters below U+0600 is cut and folded without ICU,
  // with the same result, unless `icuOnly` (for tests that show the results
  // to be the same).
  explicit WordBreaker(bool icuOnly = false);
  ~WordBreaker();
  WordBreaker(const WordBreaker&) = delete;
  WordBreaker& operator=(const WordBreaker&) = delete;

  // Calls `word(folded, start, end, colocated)` with each word of `text` in
  // order, folded, and its byte range in `text`, until it returns false;
  // after a word, its other spellings, `colocated` true, each with the range
  // it was read from (a joined compound's spans its parts; a word cut at
  // kLongestWord, its kept start). The first call
  // is never colocated. `folded` lives until the next call. Returns false
  // when `word` stopped it. Bytes that are not UTF-8 read as U+FFFD. Throws
  // Error when ICU fails, which it does only when out of memory or without
  // its data. Linear in the size of `text`.
  template <typename Word>
  bool words(std::string_view text, Word&& word, Spellings spellings = Spellings::index) {
    return eachWord(
        text, spellings,
        [](void* context, std::string_view folded, std::size_t start, std::size_t end,
           bool colocated) {
          return static_cast<bool>((*static_cast<std::remove_reference_t<Word>*>(context))(
              folded, start, end, colocated));
        },
        &word);
  }

 private:
  using WordCall = bool (*)(void* context, std::string_view folded, std::size_t start,
                            std::size_t end, bool colocated);
  bool eachWord(std::string_view text, Spellings spellings, WordCall call, void* context);
  // Each word of `text` to found(), by the quickest of the three below.
  bool cutWords(std::string_view text);
  // The words of text that holds only ASCII.
  bool asciiWords(std::string_view text);
  // The words of text whose words are of ASCII and letters below U+0600,
  // `offset` bytes into the whole.
  bool tableWords(std::string_view text, std::size_t offset);
  // The words of any text, through ICU.
  bool icuWords(std::string_view text, std::size_t offset);

  // Each word the three above find, as folded; its other spellings are
  // found here, the same whichever of them found it.
  bool found(std::string_view folded, std::size_t start, std::size_t end);
  // Ends the compound or grouped number of the words found last.
  bool endJoin();
  // `raw` (a word as the text writes it) folded onto `out`.
  void fold(std::string_view raw, std::string& out);
  // `raw` with ae, oe and ue for ä, ö and ü, folded onto `out`; false,
  // appending nothing, when `raw` holds none of them.
  bool foldGerman(std::string_view raw, std::string& out);
  // Whether foldGerman() may find ä, ö or ü in `raw`: its lead bytes are in it.
  bool mayBeGerman(std::string_view raw) const;
  // A word as `folded`, then its spelling with ae, oe and ue when `raw` has
  // ä, ö or ü; false when the call stopped it.
  bool emitWord(std::string_view folded, std::string_view raw, std::size_t start, std::size_t end);
  bool emit(std::string_view folded, std::size_t start, std::size_t end, bool colocated) {
    return call_(context_, folded, start, end, colocated);
  }

  bool icuOnly_;
  // Opened on the first text that needs them: Latin text never does.
  UBreakIterator* iterator_ = nullptr;
  UText* text_ = nullptr;
  std::string folded_;

  // The text words() is on, and where its words go.
  std::string_view whole_;
  bool query_ = false, ascii_ = false;
  WordCall call_ = nullptr;
  void* context_ = nullptr;
  // The parts of the compound or grouped number being read (the last word
  // alone when it is none yet), and the separator between them (0 before
  // the second).
  struct Part {
    std::size_t start, end;
  };
  std::array<Part, kMostParts> parts_{};
  std::size_t partCount_ = 0;
  std::span<const Part> parts() const { return {parts_.data(), partCount_}; }
  char32_t separator_ = 0;
  std::string joined_, joinedGerman_, spelled_;
};

}  // namespace mivo::app
