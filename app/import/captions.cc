#include "app/import/captions.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/error.h"
#include "app/store/item.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

// A speaker's name is short; a colon further in is part of the words.
constexpr std::size_t kMaxSpeakerPrefix = 40;
constexpr std::ptrdiff_t kMaxSpeakerWords = 4;

// The file a reader reads and the form it reads it as, for its faults.
struct CaptionFile {
  std::string_view name;
  std::string_view form;  // "WebVTT" or "SubRip"

  [[noreturn]] void fail(std::size_t line, const std::string& what) const {
    throw Error(std::string(name) + ": not " + std::string(form) + " captions: line " +
                std::to_string(line) + ": " + what);
  }
};

// One line of the file, found where it lies: its text without the line
// end, its number (1-based) and where the line after it starts. A line
// past the last has no text and is not `there`.
struct Line {
  std::string_view text;
  std::size_t number = 0;
  std::size_t offset = 0;  // where it starts in the file
  std::size_t next = 0;
  bool there = false;
};

// The file's lines, each found when it is asked for: a reader looks a line
// or two ahead of where it is, and never holds a list of them.
class Lines {
 public:
  explicit Lines(std::string_view content)
      : content_(content.starts_with("\xEF\xBB\xBF") ? content.substr(3) : content) {}

  Line first() const { return at(0, 1); }
  Line after(const Line& line) const { return at(line.next, line.number + 1); }
  // The line that starts at byte `offset`, numbered `number`.
  Line at(std::size_t offset, std::size_t number) const {
    if (offset >= content_.size()) return {{}, number, offset, offset, false};
    // Not find_first_of(), which asks memchr() of its two characters at
    // every byte.
    std::size_t end = offset;
    while (end < content_.size() && content_[end] != '\n' && content_[end] != '\r') ++end;
    std::size_t next = end;
    if (next < content_.size()) next += content_.substr(next).starts_with("\r\n") ? 2u : 1u;
    return {content_.substr(offset, end - offset), number, offset, next, true};
  }

 private:
  std::string_view content_;
};

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string::npos; }

// Reads a run of digits from the front of `s`; nullopt when there is none
// or it has more than `most` digits.
std::optional<std::int64_t> digits(std::string_view& s, std::size_t least, std::size_t most) {
  std::size_t n = 0;
  std::int64_t value = 0;
  while (n < s.size() && isAsciiDigit(s[n])) {
    if (n == most) return std::nullopt;
    value = value * 10 + (s[n] - '0');
    ++n;
  }
  if (n < least) return std::nullopt;
  s.remove_prefix(n);
  return value;
}

// "[H…H:]MM:SS(.|,)m{1,3}" in seconds; nullopt for anything else.
std::optional<double> timeOf(std::string_view s) {
  std::int64_t parts[3];
  int count = 0;
  while (true) {
    const auto part = digits(s, 1, count == 0 ? 9 : 2);
    if (!part || count == 3) return std::nullopt;
    parts[count++] = *part;
    if (s.empty() || s.front() != ':') break;
    s.remove_prefix(1);
  }
  if (count < 2 || s.empty() || (s.front() != '.' && s.front() != ',')) return std::nullopt;
  s.remove_prefix(1);
  const std::size_t fractionDigits = s.size();
  const auto fraction = digits(s, 1, 3);
  if (!fraction || !s.empty()) return std::nullopt;
  std::int64_t milliseconds = *fraction;
  for (std::size_t i = fractionDigits; i < 3; ++i) milliseconds *= 10;
  const std::int64_t hours = count == 3 ? parts[0] : 0;
  const std::int64_t minutes = parts[count - 2];
  const std::int64_t seconds = parts[count - 1];
  if (seconds >= 60 || (count == 3 && minutes >= 60)) return std::nullopt;
  return static_cast<double>(((hours * 60 + minutes) * 60 + seconds) * 1000 + milliseconds) / 1000;
}

// "start --> end", anything after the end time (cue settings) ignored: the
// two times when both read, whatever their order.
struct TimeLine {
  std::string_view startText, endText;
  std::optional<double> start, end;
};

TimeLine timeLineOf(std::string_view line) {
  const std::size_t arrow = line.find("-->");
  if (arrow == std::string_view::npos) return {};
  auto trimmed = [](std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string_view();
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
  };
  TimeLine times;
  times.startText = trimmed(line.substr(0, arrow));
  times.endText = trimmed(line.substr(arrow + 3));
  times.endText = times.endText.substr(0, times.endText.find_first_of(" \t"));
  times.start = timeOf(times.startText);
  times.end = timeOf(times.endText);
  return times;
}

bool readsAsTimes(std::string_view line) {
  const TimeLine times = timeLineOf(line);
  return times.start && times.end;
}

// The cue's times from a line that holds "-->"; throws when they cannot be
// read or go backwards.
std::pair<double, double> timesOf(const Line& line, const CaptionFile& file) {
  const TimeLine times = timeLineOf(line.text);
  if (!times.start)
    file.fail(line.number, "cannot read the start time \"" + std::string(times.startText) + "\"");
  if (!times.end)
    file.fail(line.number, "cannot read the end time \"" + std::string(times.endText) + "\"");
  if (*times.end < *times.start) file.fail(line.number, "the cue ends before it starts");
  return {*times.start, *times.end};
}

// Appends the character `code` as UTF-8; false for a code point that is not
// a character.
bool appendCharacter(std::string& out, std::uint32_t code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  appendCodePoint(out, static_cast<char32_t>(code));
  return true;
}

// At '&': appends what the reference stands for and returns its length, or
// 0 when it is not one this reader knows (the '&' is then text).
std::size_t entity(std::string_view s, std::string& out) {
  const std::size_t semicolon = s.find(';');
  if (semicolon == std::string_view::npos || semicolon > 10) return 0;
  const std::string_view name = s.substr(1, semicolon - 1);
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"},  {"lt", "<"},   {"gt", ">"}, {"quot", "\""},
      {"apos", "'"}, {"nbsp", " "}, {"lrm", ""}, {"rlm", ""},
  };
  for (const auto& [named, text] : kNamed) {
    if (name == named) {
      out += text;
      return semicolon + 1;
    }
  }
  if (name.size() < 2 || name[0] != '#') return 0;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  std::uint32_t code = 0;
  const std::string_view number = name.substr(hex ? 2 : 1);
  if (number.empty()) return 0;
  for (const char c : number) {
    int d = -1;
    if (isAsciiDigit(c))
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    if (d < 0) return 0;
    code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  return appendCharacter(out, code) ? semicolon + 1 : 0;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the markup at the front of `rest` ends, 0 when none starts there: a
// tag ("<" then a letter or "/") up to the next ">", or to the end of the
// cue when none comes, as a WebVTT tag runs; a word timing
// ("<00:00:01.234>"); a positioning code ("{\an8}") up to the next "}", or
// to the end. Any other "<" is text ("1 < 2", "<3").
std::size_t markupLength(std::string_view rest) {
  if (rest.size() < 2) return 0;
  if (rest[0] == '<' && isAsciiDigit(rest[1])) {
    const std::size_t close = rest.find_first_not_of("0123456789:.", 1);
    return close != std::string_view::npos && rest[close] == '>' ? close + 1 : 0;
  }
  const bool tag = rest[0] == '<' && (rest[1] == '/' || isLetter(rest[1]));
  const bool code = rest[0] == '{' && rest[1] == '\\';
  if (!tag && !code) return 0;
  return std::min(rest.find(tag ? '>' : '}'), rest.size() - 1) + 1;
}

// The text with its markup stripped. Stripping may join pieces into new
// markup ("<<b>i>" leaves "<i>"), so it goes again while it finds some, but
// only a few times: past the nesting real captions use, what is left of "<",
// ">", "{" and "}" goes at once, so a cue of deep nesting costs a few passes
// and not one pass a level.
std::string withoutMarkup(std::string_view raw) {
  constexpr int kPasses = 4;
  std::string text(raw);
  bool stripped = true;
  for (int pass = 0; stripped && pass < kPasses; ++pass) {
    stripped = false;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      if (const std::size_t n = markupLength(std::string_view(text).substr(i)); n > 0) {
        i += n;
        stripped = true;
        continue;
      }
      out += text[i++];
    }
    text.swap(out);
  }
  if (stripped)
    std::erase_if(text, [](char c) { return c == '<' || c == '>' || c == '{' || c == '}'; });
  return text;
}

// One line of text without markup, as it reads: references decoded when
// `entities` is set, runs of white space (a voice tag's name may hold a line
// feed, a reference any space) made one space, ends trimmed.
std::string plainLine(std::string_view line, bool entities) {
  std::string text;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '&' && entities) {
      if (const std::size_t n = entity(line.substr(i), text); n > 0) {
        i += n;
        continue;
      }
    }
    text += line[i++];
  }
  std::string collapsed;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
    } else {
      collapsed += c;
    }
  }
  if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  return collapsed;
}

// The annotation of the first voice tag ("<v Anna>", "<v.loud Anna Berg>"),
// or nullopt when the text has none.
std::optional<std::string_view> voiceOf(std::string_view raw) {
  for (std::size_t at = raw.find("<v"); at != std::string_view::npos; at = raw.find("<v", at + 1)) {
    const std::string_view rest = raw.substr(at + 2);
    if (rest.empty() || (rest[0] != ' ' && rest[0] != '\t' && rest[0] != '.')) continue;
    const std::size_t close = rest.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view tag = rest.substr(0, close);
    const std::size_t blank = tag.find_first_of(" \t");
    return blank == std::string_view::npos ? std::string_view() : tag.substr(blank + 1);
  }
  return std::nullopt;
}

// A few words without the punctuation of a sentence: "Anna", "Dr. Tom
// Berg", not "So, as I said".
bool looksLikeAName(std::string_view prefix) {
  return prefix.find_first_of(",;!?\"") == std::string_view::npos &&
         std::count(prefix.begin(), prefix.end(), ' ') < kMaxSpeakerWords;
}

// One cue as read: its times, its speaker and its lines of text, none empty.
struct Cue {
  double start = 0;
  double end = 0;
  std::string speaker;
  std::vector<std::string> lines;
};

Cue cueOf(double start, double end, std::string_view raw, bool entities) {
  Cue cue{start, end, {}, {}};
  const std::string text = withoutMarkup(raw);
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t stop = std::min(text.find('\n', at), text.size());
    std::string line = plainLine(std::string_view(text).substr(at, stop - at), entities);
    if (!line.empty()) cue.lines.push_back(std::move(line));
    at = stop + 1;
  }
  if (const auto voice = voiceOf(raw)) {
    cue.speaker = plainLine(withoutMarkup(*voice), entities);
    return cue;
  }
  if (cue.lines.empty()) return cue;
  std::string& first = cue.lines.front();
  const std::size_t colon = first.find(": ");
  if (colon != std::string::npos && colon > 0 && colon <= kMaxSpeakerPrefix &&
      looksLikeAName(std::string_view(first).substr(0, colon))) {
    cue.speaker = first.substr(0, colon);
    first.erase(0, colon + 2);
  }
  return cue;
}

// How many of the first lines of `cue` repeat the last lines of `before`:
// the longest such run, found as Knuth, Morris and Pratt match a pattern (the
// cue's lines) against a text (the lines before), in time linear in both.
std::size_t repeatedLines(const Cue& before, const Cue& cue) {
  if (before.speaker != cue.speaker || cue.lines.empty()) return 0;
  const std::vector<std::string>& pattern = cue.lines;
  // fallback[i]: the longest proper prefix of pattern[0..i] that is also its suffix.
  std::vector<std::size_t> fallback(pattern.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = fallback[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    fallback[i] = k;
  }
  // Only the last lines before can start a run that reaches their end.
  const std::size_t from = before.lines.size() - std::min(before.lines.size(), pattern.size());
  std::size_t matched = 0;
  for (std::size_t i = from; i < before.lines.size(); ++i) {
    while (matched > 0 && (matched == pattern.size() || before.lines[i] != pattern[matched]))
      matched = fallback[matched - 1];
    if (before.lines[i] == pattern[matched]) ++matched;
  }
  return matched;
}

// Turns cues, given in order of their start, into captions: rolling repeats
// left out, turns of one named speaker merged. It holds the cue before and
// the caption being made, and hands a caption on once the next one starts.
class CaptionMaker {
 public:
  explicit CaptionMaker(const CaptionSink& take) : take_(take) {}

  void add(Cue cue) {
    const std::size_t repeated = repeatedLines(before_, cue);
    std::string text;
    for (std::size_t l = repeated; l < cue.lines.size(); ++l)
      text.append(text.empty() ? "" : " ").append(cue.lines[l]);
    if (text.empty()) {
      // A cue that only repeats keeps the words before it on screen.
      if (repeated > 0 && made_) caption_.end = std::max(caption_.end, cue.end);
    } else if (made_ && !cue.speaker.empty() && caption_.speaker == cue.speaker) {
      caption_.end = std::max(caption_.end, cue.end);
      caption_.text.append(" ").append(text);
    } else {
      finish();
      caption_ = {cue.speaker, cue.start, cue.end, std::move(text)};
      made_ = true;
    }
    before_ = std::move(cue);
  }

  // Hands on the caption being made, if any; true once any caption has been
  // handed on.
  bool finish() {
    if (!made_) return handed_;
    take_(caption_);
    made_ = false;
    handed_ = true;
    return true;
  }

 private:
  const CaptionSink& take_;
  Cue before_;  // no lines before the first cue
  Caption caption_;
  bool made_ = false;    // caption_ holds a caption not yet handed on
  bool handed_ = false;  // a caption was handed on
};

bool startsWord(std::string_view line, std::string_view word) {
  return line.starts_with(word) &&
         (line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t');
}

bool startsSkippedBlock(std::string_view line) {
  return startsWord(line, "NOTE") || startsWord(line, "STYLE") || startsWord(line, "REGION");
}

bool isCueNumber(std::string_view line) {
  return line.find_first_not_of("0123456789 \t") == std::string_view::npos;
}

// A cue's block as found: its times, and its lines of text from `text` up
// to, not including, `after`.
struct CueBlock {
  double start = 0;
  double end = 0;
  Line text;
  Line after;
};

// Where a cue starts in the file, for cues out of order.
struct CuePlace {
  double start = 0;
  std::size_t offset = 0;
  std::size_t number = 0;
};

// Reads the cues of a file from a line on; see captions.h for what ends a
// cue. A first pass finds every cue's block and checks its times; a second
// reads their text, in the file's order when the cues are in order of their
// start, as nearly every file has them, else in that order by an index of
// where each cue starts.
class CueReader {
 public:
  CueReader(const Lines& lines, const CaptionFile& file, bool webVTT)
      : lines_(lines), file_(file), webVTT_(webVTT) {}

  void read(const Line& from, const CaptionSink& take) const {
    bool ordered = true;
    double last = 0;
    const Line end = forEachBlock(from, [&](const Line&, const CueBlock& block) {
      ordered = ordered && block.start >= last;
      last = block.start;
    });
    CaptionMaker maker(take);
    if (ordered) {
      forEachBlock(from, [&](const Line&, const CueBlock& block) { maker.add(cueIn(block)); });
    } else {
      std::vector<CuePlace> places;
      forEachBlock(from, [&](const Line& at, const CueBlock& block) {
        places.push_back({block.start, at.offset, at.number});
      });
      std::stable_sort(places.begin(), places.end(),
                       [](const CuePlace& a, const CuePlace& b) { return a.start < b.start; });
      for (const CuePlace& place : places)
        maker.add(cueIn(blockAt(lines_.at(place.offset, place.number))));
    }
    if (!maker.finish()) file_.fail(end.number, "the file ends without any cue");
  }

 private:
  // Calls `visit` with the first line and the block of each cue from `from`
  // on; returns the line past the last.
  template <typename Visit>
  Line forEachBlock(const Line& from, const Visit& visit) const {
    Line at = from;
    while (at.there) {
      if (isBlank(at.text)) {
        at = lines_.after(at);
      } else if (webVTT_ && startsSkippedBlock(at.text)) {
        while (at.there && !isBlank(at.text)) at = lines_.after(at);
      } else {
        const CueBlock block = blockAt(at);
        visit(at, block);
        at = block.after;
      }
    }
    return at;
  }

  static bool holdsTimes(const Line& line) {
    return line.there && line.text.find("-->") != std::string_view::npos;
  }
  static bool readsAsTimesAt(const Line& line) { return line.there && readsAsTimes(line.text); }

  // The block of the cue whose first line is `at`.
  CueBlock blockAt(const Line& at) const {
    Line timing = at;
    if (!holdsTimes(at)) {
      // An identifier (WebVTT) or a cue number (SubRip) comes before the times.
      if (!webVTT_ && !isCueNumber(at.text))
        file_.fail(at.number, "expected a cue number or a cue's times");
      timing = lines_.after(at);
      if (!holdsTimes(timing)) {
        const bool atNext = !webVTT_ && timing.there && !isBlank(timing.text);
        file_.fail((atNext ? timing : at).number,
                   webVTT_ ? "expected a cue's times (\"00:01.000 --> 00:04.000\")"
                           : "expected a cue's times (\"00:00:01,000 --> 00:00:04,000\")");
      }
    }
    const auto [start, end] = timesOf(timing, file_);
    const Line text = lines_.after(timing);
    Line after = text;
    while (after.there && !endsCue(after)) after = lines_.after(after);
    return {start, end, text, after};
  }

  // The cue of a block: its text read.
  Cue cueIn(const CueBlock& block) const {
    std::string raw;
    for (Line at = block.text; at.number < block.after.number; at = lines_.after(at))
      raw.append(at.text).push_back('\n');
    return cueOf(block.start, block.end, raw, webVTT_);
  }

  // True when the cue's text stops before `at`.
  bool endsCue(const Line& at) const {
    if (at.text.empty() || readsAsTimes(at.text)) return true;
    if (!webVTT_ && isCueNumber(at.text) && readsAsTimesAt(lines_.after(at))) return true;
    if (!isBlank(at.text)) return false;
    // A line of spaces: the end when what follows starts a block.
    const Line next = lines_.after(at);
    return !next.there || isBlank(next.text) || readsAsTimes(next.text) ||
           readsAsTimesAt(lines_.after(next)) || (webVTT_ && startsSkippedBlock(next.text));
  }

  const Lines& lines_;
  const CaptionFile& file_;
  const bool webVTT_;
};

// A language tag's subtag after "-": a region ("US", "419") or a script
// ("Hans").
bool isSubtag(std::string_view s) {
  return (s.size() >= 2 && s.size() <= 4 && std::all_of(s.begin(), s.end(), isLetter)) ||
         (s.size() == 3 && std::all_of(s.begin(), s.end(), isAsciiDigit));
}

// Letters all of one case after the first: a word, where a video's id,
// being random, mixes cases, digits and "-" or "_".
bool isWord(std::string_view s) {
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  return !s.empty() && isLetter(s[0]) &&
         (std::all_of(s.begin() + 1, s.end(), lower) || std::all_of(s.begin() + 1, s.end(), upper));
}

bool isLanguageTag(std::string_view tag) {
  const std::size_t dash = std::min(tag.find('-'), tag.size());
  const std::string_view language = tag.substr(0, dash);
  if (language.size() < 2 || language.size() > 3 ||
      !std::all_of(language.begin(), language.end(), isLetter))
    return false;
  std::size_t subtags = 0;
  for (std::size_t at = dash; at < tag.size(); ++subtags) {
    const std::size_t next = std::min(tag.find('-', at + 1), tag.size());
    if (subtags == 2 || !isSubtag(tag.substr(at + 1, next - at - 1))) return false;
    at = next;
  }
  return true;
}

}  // namespace

void readCaptions(std::string_view content, CaptionForm form, std::string_view name,
                  const CaptionSink& take) {
  const Lines lines(content);
  if (form == CaptionForm::subRip) {
    const CaptionFile file{name, "SubRip"};
    CueReader(lines, file, false).read(lines.first(), take);
    return;
  }
  const CaptionFile file{name, "WebVTT"};
  Line header = lines.first();
  if (!header.there || !startsWord(header.text, "WEBVTT"))
    file.fail(1, "a WebVTT file must start with \"WEBVTT\"");
  // The header runs to the first blank line, or to a cue's times when a cue
  // follows it at once.
  do header = lines.after(header);
  while (header.there && !isBlank(header.text) &&
         header.text.find("-->") == std::string_view::npos);
  CueReader(lines, file, true).read(header, take);
}

namespace {

std::vector<Caption> captionList(std::string_view content, CaptionForm form,
                                 std::string_view name) {
  std::vector<Caption> captions;
  readCaptions(content, form, name,
               [&](Caption& caption) { captions.push_back(std::move(caption)); });
  return captions;
}

}  // namespace

std::vector<Caption> readWebVTT(std::string_view content, std::string_view name) {
  return captionList(content, CaptionForm::webVTT, name);
}

std::vector<Caption> readSubRip(std::string_view content, std::string_view name) {
  return captionList(content, CaptionForm::subRip, name);
}

void CaptionText::add(const Caption& caption) {
  if (!text_.empty() && speaker_ == caption.speaker) {
    text_ += ' ';
  } else {
    if (!text_.empty()) text_ += "\n\n";
    if (!caption.speaker.empty()) text_.append(caption.speaker).append(": ");
    speaker_ = caption.speaker;
  }
  text_ += caption.text;
}

std::string captionsText(const std::vector<Caption>& captions) {
  CaptionText text;
  for (const Caption& caption : captions) text.add(caption);
  return text.take();
}

CaptionsName captionsName(std::string_view path) {
  std::string stem = std::filesystem::path(path).stem().string();
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0 && isLanguageTag(std::string_view(stem).substr(dot + 1)))
    stem.erase(dot);
  // "[" and 11 characters and "]".
  constexpr std::size_t kBracketedId = 13;
  if (stem.size() < kBracketedId || !stem.ends_with(']') || stem[stem.size() - kBracketedId] != '[')
    return {stem, std::nullopt};
  std::string video = stem.substr(stem.size() - kBracketedId + 1, kBracketedId - 2);
  if (!isVideoId(video) || isWord(video)) return {stem, std::nullopt};
  stem.erase(stem.size() - kBracketedId);
  stem.erase(stem.find_last_not_of(' ') + 1);
  if (stem.empty()) stem = video;
  return {std::move(stem), std::move(video)};
}

}  // namespace mivo::app
