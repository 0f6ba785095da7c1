// UTF-8 text: validation, repair of invalid bytes, text equality, and the
// few ASCII tests and foldings that text readers share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mivo {

// True when every byte is below 0x80.
bool isAscii(std::string_view text);

// Length of the well-formed UTF-8 sequence at the start of `text` (1 to 4),
// or 0 when it does not start with one (or is empty). Overlong forms,
// surrogates and code points above U+10FFFF are not well formed.
std::size_t sequenceLength(std::string_view text);

// Length of the maximal ill-formed subpart at the start of `text`, at least
// 1; meant for text that sequenceLength() found not to start well formed.
std::size_t illFormedLength(std::string_view text);

bool isValidUtf8(std::string_view text);

// `text` with every maximal ill-formed subsequence replaced by U+FFFD, the
// way Unicode recommends. Returns valid input unchanged.
std::string repairUtf8(std::string_view text);

// `text` as it may be shown to a person on a terminal: control characters
// as visible escapes, so that text read from a file or a socket can neither
// start a line of its own nor send the terminal a command. Line feed,
// carriage return and tab become \n, \r and \t; the other C0 controls and
// DEL \xNN; the C1 controls (U+0080 to U+009F) \u0080 to \u009f; the
// characters that reorder or hide text unseen (bidirectional marks,
// overrides and isolates, the zero-width space, U+FEFF) \u202e and so on;
// and each byte that is not part of well-formed UTF-8 \xNN. Everything else,
// backslashes included, is kept as it is, so valid text without controls is
// returned unchanged.
std::string visibleText(std::string_view text);

// The largest index at or before `at` (at most text.size()) that does not
// fall inside a character: where UTF-8 text can be cut in two without
// splitting one. Only continuation bytes (10xxxxxx) are stepped over.
std::size_t utf8Boundary(std::string_view text, std::size_t at);

// True for the ASCII digits 0 to 9 only.
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// `text` with the letters A to Z made a to z; every other byte unchanged.
std::string asciiLowerCase(std::string_view text);

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
void appendCodePoint(std::string& out, char32_t codePoint);

// The code point of the well-formed sequence at `at` (before text.size()),
// with `at` moved past it; nullopt, with `at` moved one byte on, when none
// starts there (sequenceLength() is 0).
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at);

// Text equality: canonical equivalence, that is equal NFC forms. Equal bytes
// and pairs of ASCII texts are decided without normalising.
bool textEqual(std::string_view a, std::string_view b);

// The NFC form of valid UTF-8 text; ASCII is returned as it is.
std::string nfc(std::string_view text);

}  // namespace mivo
