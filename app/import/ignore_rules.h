// The paths a kept folder passes over: patterns written as the lines of a
// .gitignore, and path prefixes as a notes app's excluded files are.
//
// A pattern is matched against a path relative to the kept folder, its
// parts apart by "/":
// - `*` matches any run of characters but "/", `?` one character but "/",
//   `[a-z]`, `[!0-9]` one character of a set or not of it;
// - `**/` at the start, `/**/` inside and `/**` at the end match any
//   number of folders (none too, but for the last, which matches what a
//   folder holds);
// - a pattern with a "/" before its end is anchored to the kept folder (a
//   leading "/" only anchors); one without matches a name at any depth;
// - a trailing "/" matches folders only; a leading "!" takes back what an
//   earlier rule passed over; "#" starts a comment; "\" makes the character
//   after it plain, and trailing spaces are dropped unless so escaped.
// The last rule that matches decides. What a folder passed over holds is
// passed over with it, whatever a later rule says.
//
// Matching is a walk of the pattern's states along the path, one step per
// character: its cost grows with the lengths of the two, never with the
// ways a pattern could match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mivo::app {

// One step of a compiled pattern.
struct GlobStep {
  enum class Op : std::uint8_t {
    literal,  // `c`
    any,      // `?`: one character but "/"
    set,      // `[...]`: one character but "/" in `ranges` (or not, `negated`)
    star,     // `*`: any run but "/"
    anyPath,  // `**`: any run, "/" included
    orSkip3,  // `**/`: goes on with the step 3 on, or with the next (`**` and `/`)
  };
  Op op = Op::literal;
  char32_t c = 0;
  bool negated = false;
  std::u32string ranges;  // pairs of first and last
};

struct IgnoreRule {
  std::vector<GlobStep> steps;  // empty for a prefix
  std::string prefix;           // a notes app's excluded path: what the path starts with
  bool negated = false;         // `!`: takes back what earlier rules passed over
  bool foldersOnly = false;     // a trailing `/`
  bool nameOnly = false;        // no "/" but a trailing one: `steps` match the last name
};

struct IgnoreRules {
  std::vector<IgnoreRule> rules;  // the last that matches decides
};

// The rule a .gitignore line gives, or nullopt for a blank line or a
// comment.
std::optional<IgnoreRule> ignorePattern(std::string_view line);

// The rules of a .gitignore's text, one a line, added to `rules`.
void addIgnoreLines(IgnoreRules& rules, std::string_view text);

// A rule that passes over every path that starts with `prefix`, as a notes
// app's excluded files do ("Templates/", "Archive"); a leading "/" is
// dropped.
IgnoreRule ignorePrefix(std::string_view prefix);

// Whether the rules pass over `path` (relative, without a leading "/"), a
// folder when `isFolder`: by the rules for it alone, not for the folders
// it lies in. What a walk asks of each entry it meets, having asked of the
// folders above it already.
bool ignores(const IgnoreRules& rules, std::string_view path, bool isFolder);

// As ignores(), but also true when one of the folders `path` lies in is
// passed over: for a path met on its own, not by a walk from the top.
bool ignoresWithin(const IgnoreRules& rules, std::string_view path, bool isFolder);

}  // namespace mivo::app
