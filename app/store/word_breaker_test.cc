#include "app/store/word_breaker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "library/utf8.h"

namespace mivo::app {
namespace {

using testing::ElementsAreArray;

struct Word {
  std::string folded;
  std::size_t start, end;
  bool colocated;
  bool operator==(const Word&) const = default;
};

std::vector<Word> wordsOf(std::string_view text, bool icuOnly = false,
                          Spellings spellings = Spellings::index) {
  WordBreaker breaker(icuOnly);
  std::vector<Word> out;
  breaker.words(
      text,
      [&](std::string_view folded, std::size_t start, std::size_t end, bool colocated) {
        out.push_back({std::string(folded), start, end, colocated});
        return true;
      },
      spellings);
  return out;
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The words of `text`, each other spelling after "=" at the word's place.
std::vector<std::string> foldedWordsOf(std::string_view text,
                                       Spellings spellings = Spellings::index) {
  std::vector<std::string> out;
  for (const Word& word : wordsOf(text, false, spellings))
    out.push_back((word.colocated ? "=" : "") + word.folded);
  return out;
}

TEST(WordBreaker, CutsAndFoldsTheWordsOfEveryScript) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"The budget, email and 3.5 ideas_2 -- Sarah's plan!",
       {"the", "budget", "email", "and", "3", "5", "ideas", "2", "sarah", "s", "plan"}},
      // Written without spaces: cut by dictionary.
      {"東京で会議", {"東京", "で", "会議"}},
      {"予算は承認済み", {"予算", "は", "承認", "済み"}},
      {"我们在北京开会", {"我们", "在", "北京", "开会"}},
      {"ฉันรักภาษาไทย", {"ฉัน", "รัก", "ภาษา", "ไทย"}},
      // Full case folding, compatibility forms and accents.
      {"Straße STRASSE", {"strasse", "strasse"}},
      {"ΣΊΣΥΦΟΣ σίσυφος", {"σισυφοσ", "σισυφοσ"}},
      {"Café CAFÉ café ＣＡＦＥ İstanbul Ångström",
       {"cafe", "cafe", "cafe", "cafe", "istanbul", "angstrom", "=angstroem"}},
      {"Привет, ёлка", {"привет", "елка"}},
      {"l’économie x² ﬁle", {"l", "economie", "x", "2", "file"}},
      // Marks that spell another word stay: Thai vowels and tones, kana voicing.
      {"ไก่ ไข่ ガス カス", {"ไก่", "ไข่", "ガス", "カス"}},
      // Nothing that holds no letter or digit.
      {"__ -- 🎉 … ・ @", {}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_THAT(foldedWordsOf(text), ElementsAreArray(expected));
  }
}

// Each row: a text, the words the index keeps (other spellings after "="),
// and those a query asks for.
TEST(WordBreaker, AWordsOtherSpellingsStandAtItsPlace) {
  const struct {
    std::string text;
    std::vector<std::string> index, query;
  } cases[] = {
      // Hyphenated compounds: the parts, and the joined form at the last one.
      {"Wi-Fi", {"wi", "fi", "=wifi"}, {"wifi"}},
      {"e-mail E‐Mail", {"e", "mail", "=email", "e", "mail", "=email"}, {"email", "email"}},
      {"state-of-the-art", {"state", "of", "the", "art", "=stateoftheart"}, {"stateoftheart"}},
      {"COVID-19", {"covid", "19", "=covid19"}, {"covid19"}},
      {"a-b-c-d-e-f-g", {"a", "b", "c", "d", "e", "f", "=abcdef", "g"}, {"abcdef", "g"}},
      // Not compounds: digits only, spaced or doubled hyphens.
      {"2026-11-30", {"2026", "11", "30"}, {"2026", "11", "30"}},
      {"wi fi, wi - fi, wi--fi",
       {"wi", "fi", "wi", "fi", "wi", "fi"},
       {"wi", "fi", "wi", "fi", "wi", "fi"}},
      // Grouped numbers: one to three digits, then groups of three, one
      // separator throughout.
      {"1.899", {"1", "899", "=1899"}, {"1899"}},
      {"1,899 1 899 1'899 1\u202f899",
       {"1", "899", "=1899", "1", "899", "=1899", "1", "899", "=1899", "1", "899", "=1899"},
       {"1899", "1899", "1899", "1899"}},
      {"12.345.678,90", {"12", "345", "678", "=12345678", "90"}, {"12345678", "90"}},
      {"2024 1 899", {"2024", "1", "899", "=1899"}, {"2024", "1899"}},
      {"3.14 1.5 1234.567 1.8990",
       {"3", "14", "1", "5", "1234", "567", "1", "8990"},
       {"3", "14", "1", "5", "1234", "567", "1", "8990"}},
      {"1.899-2.000", {"1", "899", "=1899", "2", "000", "=2000"}, {"1899", "2000"}},
      // German: ae, oe and ue beside ä, ö and ü, composed or not; ß is ss.
      {"Steuererklärung",
       {"steuererklarung", "=steuererklaerung"},
       {"steuererklarung", "=steuererklaerung"}},
      {"ÖL Zu\u0308rich Straße",
       {"ol", "=oel", "zurich", "=zuerich", "strasse"},
       {"ol", "=oel", "zurich", "=zuerich", "strasse"}},
      {"Müller-Lüdenscheidt",
       {"muller", "=mueller", "ludenscheidt", "=luedenscheidt", "=mullerludenscheidt",
        "=muellerluedenscheidt"},
       {"mullerludenscheidt", "=muellerluedenscheidt"}},
      {"Steuererklaerung naïve", {"steuererklaerung", "naive"}, {"steuererklaerung", "naive"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(foldedWordsOf(c.text), ElementsAreArray(c.index));
    EXPECT_THAT(foldedWordsOf(c.text, Spellings::query), ElementsAreArray(c.query));
  }
  // A joined word's range is its parts'.
  EXPECT_THAT(wordsOf("x Wi-Fi", false, Spellings::query),
              ElementsAreArray({Word{"x", 0, 1, false}, Word{"wifi", 2, 7, false}}));
  EXPECT_EQ(compoundParts("Wi-Fi"), "Wi Fi");
  EXPECT_EQ(compoundParts("e‑mail"), "e mail");
  EXPECT_EQ(compoundParts("1 899"), std::nullopt);
}

TEST(WordBreaker, RangesAreTheWordsBytesInTheText) {
  const std::string text = " Ｃafé,東京で\tok";
  const std::vector<Word> words = wordsOf(text);
  std::vector<std::string> spans;
  for (const Word& word : words) spans.push_back(text.substr(word.start, word.end - word.start));
  EXPECT_THAT(spans, ElementsAreArray({"Ｃafé", "東京", "で", "ok"}));
}

// A word past kLongestWord bytes is its start only, at a character's start,
// in the index and in a query alike; the words after it are as ever.
TEST(WordBreaker, AWordTooLongIsCutToItsStart) {
  static_assert(kLongestWord == 256);
  const std::string as(1000, 'a'), accents = repeated("é", 300), arabic = repeated("ب", 300);
  const struct {
    std::string text;
    std::vector<Word> words;
  } cases[] = {
      {as + " Budget", {{std::string(256, 'a'), 0, 256, false}, {"budget", 1001, 1007, false}}},
      {std::string(1000, 'A'), {{std::string(256, 'a'), 0, 256, false}}},
      {std::string(256, 'a'), {{std::string(256, 'a'), 0, 256, false}}},
      // Two bytes a letter: cut at 256, or at 255 when 256 is inside one.
      {accents, {{std::string(128, 'e'), 0, 256, false}}},
      {"x" + accents, {{"x" + std::string(127, 'e'), 0, 255, false}}},
      // Through ICU.
      {arabic + " ok", {{repeated("ب", 128), 0, 256, false}, {"ok", 601, 603, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_THAT(wordsOf(c.text), ElementsAreArray(c.words));
    EXPECT_THAT(wordsOf(c.text, true), ElementsAreArray(c.words));
    EXPECT_THAT(wordsOf(c.text, false, Spellings::query), ElementsAreArray(c.words));
  }
}

TEST(WordBreaker, StopsWhenAsked) {
  WordBreaker breaker;
  for (const std::string text :
       {"one two three four", "一 二 三 四", "ฉันรักภาษาไทย", "Wi-Fi e-mail", "1.899 1 899"}) {
    SCOPED_TRACE(text);
    int calls = 0;
    EXPECT_FALSE(breaker.words(
        text, [&](std::string_view, std::size_t, std::size_t, bool) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(
        breaker.words(text, [](std::string_view, std::size_t, std::size_t, bool) { return true; }));
  }
}

// ASCII and letters below U+0600 are cut and folded without ICU, Han and
// kana folded without it, and chunks between ASCII spaces apart from each
// other: on any text, the words must be those of ICU on the whole.
TEST(WordBreaker, TheShortcutsGiveWhatICUGivesOnTheWholeText) {
  auto expectSame = [](const std::string& text) {
    SCOPED_TRACE(testing::PrintToString(text));
    for (Spellings spellings : {Spellings::index, Spellings::query}) {
      const std::vector<Word> fast = wordsOf(text, false, spellings),
                              whole = wordsOf(text, true, spellings);
      ASSERT_EQ(fast.size(), whole.size());
      for (std::size_t i = 0; i < fast.size(); ++i) EXPECT_EQ(fast[i], whole[i]);
    }
  };
  // Every character below U+0600 between letters, digits and others.
  for (char32_t c = 0x80; c < 0x600; ++c) {
    std::string one;
    appendCodePoint(one, c);
    for (const std::string& text : {"a" + one + "b", "1" + one + one + "2", "x" + one + "東",
                                    one + "́" + one, "ガ" + one + " " + one})
      expectSame(text);
  }
  for (const auto& [first, last] :
       {std::pair<char32_t, char32_t>{0x3041, 0x30ff}, {0x3400, 0x4dbf}, {0x4e00, 0x9fff}})
    for (char32_t c = first; c <= last; ++c) {
      std::string one;
      appendCodePoint(one, c);
      expectSame(one);
    }
  const std::vector<std::string> pieces = {
      "a",      "Z",       "0",        "9",      "_",
      ".",      "'",       ",",        ";",      ":",
      "@",      "-",       "!",        "\"",     " ",
      " ",      "\t",      "\n",       "\r",     std::string(1, '\0'),
      "é",      "É",       "ß",        "Σ",      "ς",
      "İ",      "ŉ",       "ǰ",        "ʼ",      "Ա",
      "א",      "ё",       "²",        "東",     "京",
      "で",     "ก",       "่",         "́",       "’",
      "。",     "　",      "ｱ",        "ﾞ",      "ガ",
      "😀",      "\xff",    "\xe6\x9d", "ー",     "\u00ad",
      "\u200d", "ﬁ",       "Ⅻ",        "ä",      "Ü",
      "ö",      "u\u0308", "‐",        "\u00a0", "123",
      "1",      "\u202f"};
  std::mt19937 random(20261212);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(0, 24);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (std::size_t n = length(random); n > 0; --n) text += pieces[pick(random)];
    expectSame(text);
  }
}

}  // namespace
}  // namespace mivo::app
