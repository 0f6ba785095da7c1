// The passage of an item that shows why a search found it, picked with the
// full-text index's own tokenizer in one scan of the text: FTS5's snippet()
// rescans the text for each window it tries, which costs seconds on a
// transcript of megabytes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/full_text.h"

namespace mivo::app {

// One field of an item as a passage may show it: `label` ("Summary",
// "Tags", ...) is written before it; the body has none. A segment of a
// meeting is labelled with its speaker and has its `start` in seconds, so
// that its passage says who said it and when ("[12:30] Sarah Chen: ...").
// The index holds a segment as the line "Speaker: words", so the words of
// the speaker's name count as found in every window of its text.
// A section that only names the item (its tags, its aliases) is `naming`:
// its words say what the title already says, so it is shown only when no
// other section has text, and else the body's opening answers better.
struct Section {
  std::string label;
  std::string text;
  std::optional<double> start = std::nullopt;  // a meeting's segment: when it starts
  // What names the item (tags, aliases): its passage only when all else is
  // empty.
  bool naming = false;
  bool timed = true;  // a segment whose time is known, and shown ("[12:30] ")
};

// How many tokens a passage shows.
constexpr std::size_t kPassageTokens = 24;

// The window of kPassageTokens tokens that holds the most distinct `terms`
// (a term is held where any of its spellings stands),
// the first such in the order of `sections`, written as "Label: " and the
// text, with "…" where it was cut. When no section holds a term, the start
// of the first non-empty section. A naming section is passed over once
// another section had text. `check` is called now and then during
// the scan (at least once a section), and may throw to end it.
std::string passage(const Tokenizer& tokenizer, const Terms& terms,
                    const std::vector<Section>& sections, const std::function<void()>& check);

// A text read in pieces from its start: appends the next bytes to `out`,
// about `most` of them (a text already in memory may give all of it at
// once), and returns false, appending nothing, once all has been given.
using ReadText = std::function<bool(std::string& out, std::size_t most)>;
// A text already in memory, given whole at the first call; `text` must
// outlive the reader.
ReadText wholeText(std::string_view text);
// Sections given one at a time: fills `next` and returns true, or returns
// false once all have been given.
using ReadSection = std::function<bool(Section& next)>;

// passage() for an item whose body is read through `body` in pieces (16 KiB
// first, then larger, up to 1 MiB), less its first words when they repeat
// `title` (afterTitle()), followed by a meeting's `segments`, then `others`:
// equal to passage() on the sections of the whole body, the segments and
// `others`. Each section is read only when those before it lack a term. The scan holds the piece it
// is on and the few tokens around the best window so far, not the body, and stops reading once a
// window holds every term and kPassageTokens more tokens are read, so a long text costs the same
// memory as a short one and a common word only its first piece. Only a run of more than 64 KiB
// without a token is not kept whole for the passage to show.
std::string passage(const Tokenizer& tokenizer, const Terms& terms, const ReadText& body,
                    std::string_view title, const ReadSection& segments,
                    const std::vector<Section>& others, const std::function<void()>& check);

// `body` without its first words when they repeat `title` (a dictation's
// title is its first words; a note's, its first heading), so that a passage
// shown under the title does not say it twice.
std::string_view afterTitle(std::string_view body, std::string_view title);
// The same, and whether it looked at `body` up to its end: when it did, a
// longer text that starts with `body` may lose other words.
std::string_view afterTitle(std::string_view body, std::string_view title, bool& readToEnd);

}  // namespace mivo::app
