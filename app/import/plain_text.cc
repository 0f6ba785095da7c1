#include "app/import/plain_text.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mivo::app {
namespace {

using std::string_view;
constexpr std::size_t npos = string_view::npos;
constexpr int kMaxLinkDepth = 16;

bool isSpace(char c) { return c == ' ' || c == '\t'; }
bool isAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isPunct(char c) { return c > ' ' && c < 0x7F && !isAlnum(c); }

string_view trimmed(string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Only `c` (three or more) and spaces: "---", "* * *", "___".
bool isRule(string_view line, char c, std::size_t least) {
  std::size_t count = 0;
  for (const char x : line) {
    if (x == c)
      ++count;
    else if (!isSpace(x))
      return false;
  }
  return count >= least;
}

bool isHorizontalRule(string_view line) {
  return isRule(line, '-', 3) || isRule(line, '*', 3) || isRule(line, '_', 3) ||
         isRule(line, '=', 3);
}

// "|---|:--:|" or "--- | ---": pipes, dashes, colons and spaces, with a dash.
bool isTableDelimiter(string_view line) {
  return line.find('-') != npos && line.find('|') != npos &&
         line.find_first_not_of("|-: \t") == npos;
}

// "[label]: destination" on a line of its own.
bool isLinkDefinition(string_view line) {
  if (!line.starts_with('[')) return false;
  const std::size_t close = line.find("]:");
  return close != npos && close > 1 && line.find(']') == close;
}

// The fence's character and length when `line` opens or closes one.
std::pair<char, std::size_t> fenceOf(string_view line) {
  if (line.empty() || (line[0] != '`' && line[0] != '~')) return {0, 0};
  const std::size_t n = line.find_first_not_of(line[0]);
  const std::size_t length = n == npos ? line.size() : n;
  return length >= 3 ? std::pair{line[0], length} : std::pair{'\0', std::size_t{0}};
}

// Strips block quote marks, list markers, task boxes and heading marks from
// the front of a line (and a heading's closing marks from its end).
string_view withoutBlockMarks(string_view line) {
  while (true) {
    line = trimmed(line);
    if (line.starts_with('>')) {
      line.remove_prefix(1);
      continue;
    }
    if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') &&
        isSpace(line[1])) {
      line.remove_prefix(2);
      continue;
    }
    std::size_t digits = 0;
    while (digits < line.size() && digits < 9 && line[digits] >= '0' && line[digits] <= '9')
      ++digits;
    if (digits > 0 && digits + 1 < line.size() && (line[digits] == '.' || line[digits] == ')') &&
        isSpace(line[digits + 1])) {
      line.remove_prefix(digits + 2);
      continue;
    }
    if (digits > 0 && digits + 1 == line.size() && (line[digits] == '.' || line[digits] == ')'))
      return {};
    break;
  }
  for (const string_view box : {"[ ] ", "[x] ", "[X] "})
    if (line.starts_with(box)) line.remove_prefix(box.size());
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes > 0 && hashes <= 6 && (hashes == line.size() || isSpace(line[hashes]))) {
    line = trimmed(line.substr(hashes));
    while (!line.empty() && line.back() == '#') line.remove_suffix(1);
  }
  return trimmed(line);
}

// The matching closing position of every opening bracket of a kind in
// `text`, found with one stack in one pass.
std::vector<std::size_t> matches(string_view text, char open, char close) {
  std::vector<std::size_t> match(text.size(), npos);
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == open) {
      stack.push_back(i);
    } else if (text[i] == close && !stack.empty()) {
      match[stack.back()] = i;
      stack.pop_back();
    }
  }
  return match;
}

// Inline markup of one line of text, appended to `out`.
class Inline {
 public:
  explicit Inline(string_view text)
      : text_(text), brackets_(matches(text, '[', ']')), parens_(matches(text, '(', ')')) {
    // Each run of backticks, and for each the next run of the same length.
    std::unordered_map<std::size_t, std::size_t> lastOfLength;
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] != '`') {
        ++i;
        continue;
      }
      std::size_t n = 1;
      while (i + n < text.size() && text[i + n] == '`') ++n;
      runs_.push_back({i, n, npos});
      if (auto it = lastOfLength.find(n); it != lastOfLength.end())
        runs_[it->second].next = runs_.size() - 1;
      lastOfLength[n] = runs_.size() - 1;
      i += n;
    }
  }

  void appendTo(std::string& out, std::size_t from, std::size_t to) {
    std::size_t run = static_cast<std::size_t>(
        std::lower_bound(runs_.begin(), runs_.end(), from,
                         [](const Run& r, std::size_t at) { return r.at < at; }) -
        runs_.begin());
    for (std::size_t i = from; i < to;) {
      const char c = text_[i];
      if (c == '\\' && i + 1 < to && isPunct(text_[i + 1])) {
        out += text_[i + 1];
        i += 2;
        continue;
      }
      if (c == '`') {
        while (run < runs_.size() && runs_[run].at < i) ++run;
        const Run& open = runs_[run];
        if (open.next != npos && runs_[open.next].at < to) {
          string_view code = text_.substr(i + open.length, runs_[open.next].at - i - open.length);
          if (code.size() >= 2 && code.front() == ' ' && code.back() == ' ')
            code = code.substr(1, code.size() - 2);
          out += code;
          i = runs_[open.next].at + open.length;
          run = open.next + 1;
        } else {
          out.append(open.length, '`');
          i += open.length;
          ++run;
        }
        continue;
      }
      if (c == '!' && i + 1 < to && text_[i + 1] == '[' && link(out, i + 1, to, i)) continue;
      if (c == '[' && link(out, i, to, i)) continue;
      if (c == '<' && angle(out, i, to)) continue;
      if (c == '*' || c == '_' || c == '~') {
        std::size_t n = 1;
        while (i + n < to && text_[i + n] == c) ++n;
        if (isEmphasis(i, n, to)) {
          i += n;
          continue;
        }
        out.append(n, c);
        i += n;
        continue;
      }
      out += c;
      ++i;
    }
  }

 private:
  struct Run {
    std::size_t at, length, next;
  };

  // At '[': "[text](destination)", "[text][label]" or "[text][]" become the
  // text; moves `i` past the link. False when it is not a link.
  bool link(std::string& out, std::size_t open, std::size_t to, std::size_t& i) {
    const std::size_t close = brackets_[open];
    // Links inside link texts nest the reading; a pathological depth stays text.
    if (close == npos || close + 1 >= to || depth_ >= kMaxLinkDepth) return false;
    std::size_t end = npos;
    if (text_[close + 1] == '(')
      end = parens_[close + 1];
    else if (text_[close + 1] == '[')
      end = brackets_[close + 1];
    if (end == npos || end >= to) return false;
    ++depth_;
    appendTo(out, open + 1, close);
    --depth_;
    i = end + 1;
    return true;
  }

  // At '<': an autolink becomes its address; an HTML tag or comment goes.
  bool angle(std::string& out, std::size_t& i, std::size_t to) {
    if (i + 1 >= to) return false;
    const char next = text_[i + 1];
    if (!(isAlnum(next) || next == '/' || next == '!')) return false;
    if (gt_ != npos && gt_ <= i) gt_ = npos;
    if (gt_ == npos && !gtSearched_) {
      gt_ = text_.find('>', i);
      gtSearched_ = gt_ == npos;  // no '>' later on the line: stop asking
    }
    if (gt_ == npos || gt_ >= to) return false;
    const string_view inside = text_.substr(i + 1, gt_ - i - 1);
    if (inside.find("://") != npos || inside.starts_with("mailto:")) {
      if (inside.find_first_of(" \t") != npos) return false;
      out += inside;
    }
    i = gt_ + 1;
    return true;
  }

  // A run of n markers at i opens or closes emphasis when it touches a word
  // on one side only. "~" counts in pairs only.
  bool isEmphasis(std::size_t i, std::size_t n, std::size_t to) const {
    if (text_[i] == '~' && n != 2) return false;
    const bool wordBefore = i > 0 && !isSpace(text_[i - 1]);
    const bool wordAfter = i + n < to && !isSpace(text_[i + n]);
    if (!wordBefore && !wordAfter) return false;
    const bool inWord = i > 0 && isAlnum(text_[i - 1]) && i + n < to && isAlnum(text_[i + n]);
    return !inWord;
  }

  string_view text_;
  std::vector<std::size_t> brackets_;
  std::vector<std::size_t> parens_;
  std::vector<Run> runs_;
  std::size_t gt_ = npos;
  bool gtSearched_ = false;
  int depth_ = 0;
};

void appendSpacesCollapsed(std::string& out, string_view text) {
  const std::size_t start = out.size();
  for (const char c : text) {
    if (isSpace(c)) {
      if (out.size() > start && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (out.size() > start && out.back() == ' ') out.pop_back();
}

// The cells of a table row: split at pipes not escaped or inside code.
std::vector<string_view> cellsOf(string_view row) {
  row = trimmed(row);
  if (row.starts_with('|')) row.remove_prefix(1);
  if (row.ends_with('|') && !row.ends_with("\\|")) row.remove_suffix(1);
  std::vector<string_view> cells;
  std::size_t start = 0;
  bool inCode = false;
  for (std::size_t i = 0; i <= row.size(); ++i) {
    if (i < row.size() && row[i] == '\\') {
      ++i;
      continue;
    }
    if (i < row.size() && row[i] == '`') inCode = !inCode;
    if (i == row.size() || (row[i] == '|' && !inCode)) {
      cells.push_back(trimmed(row.substr(start, i - start)));
      start = i + 1;
    }
  }
  return cells;
}

}  // namespace

std::string plainText(std::string_view markdown) {
  std::vector<string_view> lines;
  for (std::size_t at = 0; at <= markdown.size();) {
    const std::size_t end = std::min(markdown.find('\n', at), markdown.size());
    string_view line = markdown.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  std::string out;
  auto emit = [&out](string_view text) {
    std::string line;
    appendSpacesCollapsed(line, text);
    if (line.empty()) return;
    if (!out.empty()) out += '\n';
    out += line;
  };
  std::pair<char, std::size_t> fence{0, 0};
  bool inTable = false;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const string_view line = lines[n];
    const string_view bare = trimmed(line);
    if (fence.first != 0) {
      const auto closing = fenceOf(bare);
      if (closing.first == fence.first && closing.second >= fence.second &&
          trimmed(bare.substr(closing.second)).empty()) {
        fence = {0, 0};
      } else {
        emit(line);
      }
      continue;
    }
    if (const auto opening = fenceOf(bare); opening.first != 0) {
      fence = opening;
      continue;
    }
    if (bare.empty()) {
      inTable = false;
      continue;
    }
    if (!inTable && bare.find('|') != npos && n + 1 < lines.size() &&
        isTableDelimiter(lines[n + 1]))
      inTable = true;
    if (inTable) {
      if (isTableDelimiter(bare)) continue;
      std::string row;
      for (const string_view cell : cellsOf(bare)) {
        std::string text;
        Inline(cell).appendTo(text, 0, cell.size());
        if (text.empty()) continue;
        if (!row.empty()) row += " \xC2\xB7 ";
        row += text;
      }
      emit(row);
      continue;
    }
    if (isHorizontalRule(bare) || isLinkDefinition(bare)) continue;
    const string_view text = withoutBlockMarks(bare);
    std::string plain;
    Inline(text).appendTo(plain, 0, text.size());
    emit(plain);
  }
  return out;
}

}  // namespace mivo::app
