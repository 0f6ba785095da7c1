#include "app/import/captions.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/error.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

// A speaker's name is short; a colon further in is part of the words.
constexpr std::size_t kMaxSpeakerPrefix = 40;
constexpr std::ptrdiff_t kMaxSpeakerWords = 4;

struct Line {
  std::string_view text;
  std::size_t number;  // 1-based
};

// The file a reader reads and the form it reads it as, for its faults.
struct CaptionFile {
  std::string_view name;
  std::string_view form;  // "WebVTT" or "SubRip"

  [[noreturn]] void fail(std::size_t line, const std::string& what) const {
    throw Error(std::string(name) + ": not " + std::string(form) + " captions: line " +
                std::to_string(line) + ": " + what);
  }
};

std::vector<Line> linesOf(std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < content.size()) {
    const std::size_t end = std::min(content.find_first_of("\r\n", at), content.size());
    lines.push_back({content.substr(at, end - at), lines.size() + 1});
    at = end;
    if (at < content.size()) at += content.substr(at).starts_with("\r\n") ? 2u : 1u;
  }
  return lines;
}

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string::npos; }

// Lines between blank lines.
std::vector<std::vector<Line>> blocksOf(const std::vector<Line>& lines) {
  std::vector<std::vector<Line>> blocks;
  bool open = false;
  for (const Line& line : lines) {
    if (isBlank(line.text)) {
      open = false;
      continue;
    }
    if (!open) blocks.emplace_back();
    open = true;
    blocks.back().push_back(line);
  }
  return blocks;
}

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

// "start --> end", anything after the end time (cue settings) ignored.
std::pair<double, double> timesOf(const Line& line, const CaptionFile& file) {
  const std::size_t arrow = line.text.find("-->");
  auto trimmed = [](std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string_view();
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
  };
  const std::string_view startText = trimmed(line.text.substr(0, arrow));
  std::string_view endText = trimmed(line.text.substr(arrow + 3));
  endText = endText.substr(0, endText.find_first_of(" \t"));
  const auto start = timeOf(startText);
  if (!start)
    file.fail(line.number, "cannot read the start time \"" + std::string(startText) + "\"");
  const auto end = timeOf(endText);
  if (!end) file.fail(line.number, "cannot read the end time \"" + std::string(endText) + "\"");
  if (*end < *start) file.fail(line.number, "the cue ends before it starts");
  return {*start, *end};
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

// The text without markup: tags ("<" then a letter, a digit or "/", up to
// the next ">") and positioning codes ("{\an8}") dropped, references decoded
// when `entities` is set, runs of white space made one space, ends trimmed.
std::string plain(std::string_view raw, bool entities) {
  std::string text;
  for (std::size_t i = 0; i < raw.size();) {
    const std::string_view rest = raw.substr(i);
    const char c = rest[0];
    if (c == '<' && rest.size() > 1 &&
        (rest[1] == '/' || isAsciiDigit(rest[1]) || isLetter(rest[1]))) {
      if (const std::size_t close = rest.find('>'); close != std::string_view::npos) {
        i += close + 1;
        continue;
      }
    }
    if (c == '{' && rest.size() > 1 && rest[1] == '\\') {
      if (const std::size_t close = rest.find('}'); close != std::string_view::npos) {
        i += close + 1;
        continue;
      }
    }
    if (c == '&' && entities) {
      if (const std::size_t n = entity(rest, text); n > 0) {
        i += n;
        continue;
      }
    }
    text += c;
    ++i;
  }
  std::string collapsed;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') {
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

struct CueText {
  std::string speaker;
  std::string text;
};

CueText cueText(std::string_view raw, bool entities) {
  CueText cue{{}, plain(raw, entities)};
  if (const auto voice = voiceOf(raw)) {
    cue.speaker = plain(*voice, entities);
    return cue;
  }
  const std::size_t colon = cue.text.find(": ");
  if (colon != std::string::npos && colon > 0 && colon <= kMaxSpeakerPrefix &&
      looksLikeAName(std::string_view(cue.text).substr(0, colon))) {
    cue.speaker = cue.text.substr(0, colon);
    cue.text.erase(0, colon + 2);
  }
  return cue;
}

// Adds one cue, merged into the caption before it when the speaker is the
// same.
void add(std::vector<Caption>& captions, double start, double end, CueText cue) {
  if (cue.text.empty()) return;
  if (!captions.empty() && !cue.speaker.empty() && captions.back().speaker == cue.speaker) {
    Caption& last = captions.back();
    last.end = std::max(last.end, end);
    last.text += ' ' + cue.text;
    return;
  }
  captions.push_back({std::move(cue.speaker), start, end, std::move(cue.text)});
}

// The cue's text lines, joined by line feeds (which collapse to spaces).
std::string joined(const std::vector<Line>& block, std::size_t from) {
  std::string raw;
  for (std::size_t i = from; i < block.size(); ++i) {
    if (i > from) raw += '\n';
    raw += block[i].text;
  }
  return raw;
}

bool startsWord(std::string_view line, std::string_view word) {
  return line.starts_with(word) &&
         (line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t');
}

void requireSomeCue(const std::vector<Caption>& captions, const std::vector<Line>& lines,
                    const CaptionFile& file) {
  if (captions.empty()) file.fail(lines.size() + 1, "the file ends without any cue");
}

}  // namespace

std::vector<Caption> readWebVTT(std::string_view content, std::string_view name) {
  const CaptionFile file{name, "WebVTT"};
  const std::vector<Line> lines = linesOf(content);
  if (lines.empty() || !startsWord(lines[0].text, "WEBVTT"))
    file.fail(1, "a WebVTT file must start with \"WEBVTT\"");
  std::vector<std::vector<Line>> blocks = blocksOf(lines);
  std::vector<Caption> captions;
  // The first block is the header.
  for (std::size_t b = 1; b < blocks.size(); ++b) {
    const std::vector<Line>& block = blocks[b];
    const std::string_view first = block[0].text;
    if (startsWord(first, "NOTE") || startsWord(first, "STYLE") || startsWord(first, "REGION"))
      continue;
    // An optional identifier line comes before the times.
    std::size_t timing = first.find("-->") != std::string_view::npos ? 0 : 1;
    if (timing >= block.size() || block[timing].text.find("-->") == std::string_view::npos)
      file.fail(block[0].number, "expected a cue's times (\"00:01.000 --> 00:04.000\")");
    const auto [start, end] = timesOf(block[timing], file);
    add(captions, start, end, cueText(joined(block, timing + 1), true));
  }
  requireSomeCue(captions, lines, file);
  return captions;
}

std::vector<Caption> readSubRip(std::string_view content, std::string_view name) {
  const CaptionFile file{name, "SubRip"};
  const std::vector<Line> lines = linesOf(content);
  std::vector<Caption> captions;
  for (const std::vector<Line>& block : blocksOf(lines)) {
    const std::string_view first = block[0].text;
    std::size_t timing = 0;
    if (first.find("-->") == std::string_view::npos) {
      if (first.find_first_not_of("0123456789 \t") != std::string_view::npos)
        file.fail(block[0].number, "expected a cue number or a cue's times");
      timing = 1;
    }
    if (timing >= block.size() || block[timing].text.find("-->") == std::string_view::npos)
      file.fail(block[timing < block.size() ? timing : 0].number,
                "expected a cue's times (\"00:00:01,000 --> 00:00:04,000\")");
    const auto [start, end] = timesOf(block[timing], file);
    add(captions, start, end, cueText(joined(block, timing + 1), false));
  }
  requireSomeCue(captions, lines, file);
  return captions;
}

}  // namespace mivo::app
