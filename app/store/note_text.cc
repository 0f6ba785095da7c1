#include "app/store/note_text.h"

#include <md4c.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <unordered_map>

#include "library/utf8.h"

namespace mivo::app {
namespace {

using std::string_view;

// CommonMark as note apps write it. Whitespace is collapsed here, where the
// ranges of names are kept right.
constexpr unsigned kFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS |
                            MD_FLAG_WIKILINKS | MD_FLAG_PERMISSIVEAUTOLINKS;

constexpr string_view kCellSeparator = " \xC2\xB7 ";
constexpr string_view kReplacement = "\xEF\xBF\xBD";

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isName(MD_SPANTYPE type) { return type == MD_SPAN_CODE || type == MD_SPAN_WIKILINK; }

bool isPunctuation(char c) { return string_view(":;,.!?-").find(c) != string_view::npos; }

struct NamedEntity {
  string_view name, text;
};
// The named character references notes hold; others stay as written.
constexpr NamedEntity kNamedEntities[] = {
    {"&amp;", "&"},         {"&lt;", "<"},         {"&gt;", ">"},
    {"&quot;", "\""},       {"&apos;", "'"},       {"&nbsp;", " "},
    {"&copy;", "\xC2\xA9"}, {"&reg;", "\xC2\xAE"}, {"&trade;", "\xE2\x84\xA2"},
    {"&hellip;", "…"},      {"&mdash;", "—"},      {"&ndash;", "–"},
    {"&lsquo;", "‘"},       {"&rsquo;", "’"},      {"&ldquo;", "“"},
    {"&rdquo;", "”"},       {"&euro;", "€"},       {"&times;", "×"},
    {"&deg;", "\xC2\xB0"},  {"&middot;", "·"},     {"&laquo;", "«"},
    {"&raquo;", "»"},
};

// "&#65;", "&#x41;" or a name of kNamedEntities, as the text it stands for.
std::string entityText(string_view entity) {
  if (entity.starts_with("&#")) {
    const bool hex = entity.size() > 2 && (entity[2] == 'x' || entity[2] == 'X');
    char32_t value = 0;
    for (char c : entity.substr(hex ? 3 : 2)) {
      if (c == ';' || value > 0x10FFFF) break;
      const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return std::string(kReplacement);
    std::string out;
    appendCodePoint(out, value);
    return out;
  }
  for (const NamedEntity& named : kNamedEntities)
    if (named.name == entity) return std::string(named.text);
  return std::string(entity);
}

// The languages of fenced blocks that hold a notes app's queries.
constexpr string_view kQueryLanguages[] = {"dataview", "dataviewjs", "tasks", "query"};

struct Fence {
  char mark;
  std::size_t length;
  bool query;  // left out, fences and all
};

std::size_t indentOf(string_view line) {
  std::size_t at = 0;
  while (at < line.size() && at < 3 && line[at] == ' ') ++at;
  return at;
}

// The fence `line` opens: up to three spaces, then three or more ` or ~.
std::optional<Fence> fenceOpened(string_view line) {
  const std::size_t at = indentOf(line);
  if (at == line.size() || (line[at] != '`' && line[at] != '~')) return std::nullopt;
  std::size_t end = at;
  while (end < line.size() && line[end] == line[at]) ++end;
  string_view info = line.substr(end);
  if (end - at < 3 || (line[at] == '`' && info.find('`') != string_view::npos)) return std::nullopt;
  while (!info.empty() && isWhiteSpace(info.front())) info.remove_prefix(1);
  const std::string language = asciiLowerCase(info.substr(0, info.find_first_of(" \t\r{")));
  return Fence{line[at], end - at,
               std::find(std::begin(kQueryLanguages), std::end(kQueryLanguages), language) !=
                   std::end(kQueryLanguages)};
}

bool closesFence(string_view line, const Fence& fence) {
  std::size_t at = indentOf(line), end = at;
  while (end < line.size() && line[end] == fence.mark) ++end;
  if (end - at < fence.length) return false;
  return std::all_of(line.begin() + static_cast<std::ptrdiff_t>(end), line.end(), isWhiteSpace);
}

bool isIdCharacter(char c) {
  return isAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-';
}

// The code spans of a line: each run of backticks up to the next run of as
// many, found from the right so that a line of many runs is read once.
std::vector<std::pair<std::size_t, std::size_t>> codeSpans(string_view line) {
  std::vector<std::pair<std::size_t, std::size_t>> runs, spans;
  for (std::size_t at = line.find('`'); at != string_view::npos; at = line.find('`', at)) {
    const std::size_t from = at;
    while (at < line.size() && line[at] == '`') ++at;
    runs.emplace_back(from, at - from);
  }
  if (runs.empty()) return spans;
  std::vector<std::size_t> next(runs.size(), runs.size());
  std::unordered_map<std::size_t, std::size_t> later;
  for (std::size_t i = runs.size(); i-- > 0;) {
    const auto found = later.find(runs[i].second);
    if (found != later.end()) next[i] = found->second;
    later[runs[i].second] = i;
  }
  for (std::size_t i = 0; i < runs.size();) {
    if (next[i] == runs.size()) {
      ++i;
      continue;
    }
    spans.emplace_back(runs[i].first, runs[next[i]].first + runs[next[i]].second);
    i = next[i] + 1;
  }
  return spans;
}

// A heading's or block's link, "Page#Part", as a notes app shows it.
std::string linkLabel(string_view target) {
  const std::size_t hash = target.find('#');
  const string_view page = target.substr(0, hash), part = target.substr(hash + 1);
  if (part.starts_with('^') || part.empty()) return std::string(page);
  if (page.empty()) return std::string(part);
  return std::string(page) + " > " + std::string(part);
}

// Prose outside code spans, with a notes app's inline marks as shown:
// highlights' "==" gone and heading links as their labels.
void appendShown(string_view text, std::string& out) {
  std::string marked;
  // "[[Page#Part]]", with no label, as its label.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find("[[", at);
    const std::size_t close = open == string_view::npos ? open : text.find("]]", open + 2);
    if (close == string_view::npos) {
      marked.append(text, at);
      break;
    }
    const string_view target = text.substr(open + 2, close - open - 2);
    marked.append(text, at, open + 2 - at);
    if (target.find('#') == string_view::npos || target.find_first_of("|[") != string_view::npos)
      marked += target;
    else
      marked += linkLabel(target);
    marked += "]]";
    at = close + 2;
  }
  // "==words==": the marks go where the words start and end right inside
  // them, as a notes app draws a highlight.
  const string_view line = marked;
  auto opens = [&line](std::size_t i) {
    return (i == 0 || line[i - 1] != '=') && i + 2 < line.size() && line[i + 2] != '=' &&
           !isWhiteSpace(line[i + 2]);
  };
  auto closes = [&line](std::size_t i) {
    return line[i - 1] != '=' && !isWhiteSpace(line[i - 1]) &&
           (i + 2 == line.size() || line[i + 2] != '=');
  };
  std::size_t at = 0;
  for (std::size_t open = line.find("=="); open != string_view::npos;
       open = line.find("==", open + 1)) {
    if (!opens(open)) continue;
    std::size_t close = line.find("==", open + 3);
    while (close != string_view::npos && !closes(close)) close = line.find("==", close + 1);
    // No later mark can close either.
    if (close == string_view::npos) break;
    out.append(line, at, open - at);
    out.append(line, open + 2, close - open - 2);
    at = close + 2;
    open = close + 1;
  }
  out.append(line, at);
}

// A callout's first line, "> [!tip]- Title", as its title: the type when
// it has none. Returns false, appending nothing, for any other line.
bool appendCallout(string_view line, std::string& out) {
  std::size_t at = indentOf(line);
  if (at == line.size() || line[at] != '>') return false;
  while (at < line.size() && (line[at] == '>' || line[at] == ' ' || line[at] == '\t')) ++at;
  if (!line.substr(at).starts_with("[!")) return false;
  const std::size_t close = line.find(']', at);
  if (close == string_view::npos) return false;
  const string_view type = line.substr(at + 2, close - at - 2);
  if (type.empty() || !std::all_of(type.begin(), type.end(), isIdCharacter)) return false;
  std::size_t title = close + 1;
  if (title < line.size() && (line[title] == '+' || line[title] == '-')) ++title;
  while (title < line.size() && isWhiteSpace(line[title])) ++title;
  out.append(line, 0, at);
  if (title < line.size()) {
    appendShown(line.substr(title), out);
  } else {
    out += static_cast<char>(type[0] >= 'a' && type[0] <= 'z' ? type[0] - 'a' + 'A' : type[0]);
    out.append(type, 1);
  }
  return true;
}

// One line of prose less its comments and block id, and as shown when
// `shown`; `inComment` says whether a comment is open at its start, and is
// left saying whether one is at its end.
void appendLine(string_view line, bool shown, bool& inComment, std::string& out) {
  // Most lines hold no comment, block id or mark, and go out as they are.
  const bool comment = inComment || line.find("%%") != string_view::npos;
  const std::size_t indent = indentOf(line);
  if (!comment && line.find('^') == string_view::npos &&
      (!shown || ((indent == line.size() || line[indent] != '>') &&
                  line.find("==") == string_view::npos && line.find("[[") == string_view::npos))) {
    out += line;
    return;
  }
  const std::vector<std::pair<std::size_t, std::size_t>> spans =
      line.find('`') == string_view::npos ? std::vector<std::pair<std::size_t, std::size_t>>()
                                          : codeSpans(line);
  // The line less its comments, with the code spans' places in it.
  std::string kept;
  std::vector<std::pair<std::size_t, std::size_t>> keptSpans;
  if (!comment) {
    kept = line;
    keptSpans = spans;
  }
  auto span = spans.begin();
  for (std::size_t at = 0; comment && at < line.size();) {
    if (!inComment && span != spans.end() && span->first == at) {
      keptSpans.emplace_back(kept.size(), kept.size() + span->second - span->first);
      kept.append(line, at, span->second - span->first);
      at = span->second;
      ++span;
      continue;
    }
    while (span != spans.end() && span->second <= at) ++span;
    if (line.substr(at).starts_with("%%") && (span == spans.end() || span->first > at)) {
      inComment = !inComment;
      at += 2;
      continue;
    }
    if (!inComment) kept += line[at];
    ++at;
  }
  // A block id: "^id" ending the line, after a space or alone.
  std::size_t end = kept.size();
  while (end > 0 && isWhiteSpace(kept[end - 1])) --end;
  std::size_t id = end;
  while (id > 0 && isIdCharacter(kept[id - 1])) --id;
  if (id > 0 && id < end && kept[id - 1] == '^' && (id == 1 || isWhiteSpace(kept[id - 2])) &&
      (keptSpans.empty() || keptSpans.back().second < id)) {
    std::size_t from = id - 1;
    while (from > 0 && isWhiteSpace(kept[from - 1])) --from;
    kept.erase(from, end - from);
  }
  if (!shown) {
    out += kept;
    return;
  }
  if (appendCallout(kept, out)) return;
  std::size_t at = 0;
  for (const auto& [begin, stop] : keptSpans) {
    if (stop > kept.size()) break;
    appendShown(string_view(kept).substr(at, begin - at), out);
    out.append(kept, begin, stop - begin);
    at = stop;
  }
  if (at < kept.size()) appendShown(string_view(kept).substr(at), out);
}

// `markdown` less what a notes app hides, and as shown when `shown`.
std::string cleaned(string_view markdown, bool shown) {
  std::string out;
  out.reserve(markdown.size());
  std::optional<Fence> fence;
  bool inComment = false;
  for (std::size_t at = 0; at < markdown.size();) {
    const std::size_t newline = markdown.find('\n', at);
    const std::size_t end = newline == string_view::npos ? markdown.size() : newline + 1;
    const string_view whole = markdown.substr(at, end - at);
    const string_view line = whole.substr(0, whole.size() - (newline == string_view::npos ? 0 : 1));
    at = end;
    if (fence) {
      if (!fence->query) out += whole;
      if (closesFence(line, *fence)) fence.reset();
      continue;
    }
    if (!inComment && (fence = fenceOpened(line))) {
      if (!fence->query) out += whole;
      continue;
    }
    appendLine(line, shown, inComment, out);
    if (!inComment && newline != string_view::npos) out += '\n';
  }
  return out;
}

// Collects the blocks from md4c's calls.
class Reader {
 public:
  std::vector<TextBlock> blocks;

  void enterBlock(MD_BLOCKTYPE type, const void* detail) {
    switch (type) {
      case MD_BLOCK_H:
        open(TextBlock::Type::heading);
        current_.level = static_cast<int>(static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level);
        break;
      case MD_BLOCK_LI: {
        open(TextBlock::Type::item);
        const auto* item = static_cast<const MD_BLOCK_LI_DETAIL*>(detail);
        if (item->is_task) current_.task = item->task_mark == ' ' ? ' ' : 'x';
        break;
      }
      case MD_BLOCK_P:
        // A loose list item's text comes in a paragraph of its own.
        if (!(open_ && current_.type == TextBlock::Type::item && current_.text.empty()))
          open(TextBlock::Type::paragraph);
        break;
      case MD_BLOCK_TR: open(TextBlock::Type::row); break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        flushPending();
        trimEnd();
        cellSeparatorAt_ = current_.text.size();
        if (!current_.text.empty()) current_.text += kCellSeparator;
        cellStart_ = current_.text.size();
        break;
      case MD_BLOCK_CODE:
        finish();
        inCodeBlock_ = true;
        break;
      case MD_BLOCK_HTML:
        finish();
        inHtmlBlock_ = true;
        break;
      default: finish(); break;
    }
  }

  void leaveBlock(MD_BLOCKTYPE type) {
    switch (type) {
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        flushPending();
        trimEnd();
        // An empty cell leaves its separator, less its last space, behind.
        if (current_.text.size() <= cellStart_) current_.text.resize(cellSeparatorAt_);
        break;
      case MD_BLOCK_CODE:
        inCodeBlock_ = false;
        codeLines();
        break;
      case MD_BLOCK_HTML: inHtmlBlock_ = false; break;
      case MD_BLOCK_H:
      case MD_BLOCK_P:
      case MD_BLOCK_LI:
      case MD_BLOCK_TR: finish(); break;
      default: break;
    }
  }

  // A wiki link's label may hold a code span: the outer one is the name.
  void enterSpan(MD_SPANTYPE type) {
    flushPending();
    if (isName(type) && nameDepth_++ == 0) nameStart_ = textForAppend().size();
  }

  void leaveSpan(MD_SPANTYPE type) {
    flushPending();
    if (!isName(type) || nameDepth_ == 0 || --nameDepth_ > 0) return;
    if (nameStart_ < current_.text.size())
      current_.names.emplace_back(nameStart_, current_.text.size());
  }

  void text(MD_TEXTTYPE type, string_view text) {
    if (inHtmlBlock_ || type == MD_TEXT_HTML) return;
    if (inCodeBlock_) {
      code_ += text;
      return;
    }
    switch (type) {
      case MD_TEXT_NORMAL: prose(text); break;
      case MD_TEXT_NULLCHAR:
        flushPending();
        append(kReplacement);
        break;
      case MD_TEXT_BR:
      case MD_TEXT_SOFTBR:
        flushPending();
        append(" ");
        break;
      case MD_TEXT_ENTITY:
        flushPending();
        append(entityText(text));
        break;
      default:
        flushPending();
        append(text);
        break;
    }
  }

  void end() {
    finish();
    codeLines();
  }

 private:
  // Starts a block of `type`, finishing the one before.
  void open(TextBlock::Type type) {
    finish();
    current_.type = type;
    open_ = true;
  }

  // Ends the block being read, keeping it when it holds text.
  void finish() {
    flushPending();
    trimEnd();
    if (open_ && !current_.text.empty()) {
      auto& names = current_.names;
      for (auto& [begin, end] : names) end = std::min(end, current_.text.size());
      names.erase(std::remove_if(names.begin(), names.end(),
                                 [](const auto& range) { return range.first >= range.second; }),
                  names.end());
      blocks.push_back(std::move(current_));
    }
    current_ = TextBlock{};
    open_ = false;
    nameDepth_ = 0;
  }

  // Text outside any block that holds text (after a list nested in an item,
  // say) is a paragraph of its own.
  std::string& textForAppend() {
    if (!open_) open(TextBlock::Type::paragraph);
    return current_.text;
  }

  // Each run of white space is one space, none at the start. The runs
  // between go in whole: md4c hands over most of a note's text here, and
  // a byte at a time cost more than the parsing.
  void append(string_view text) {
    std::string& out = textForAppend();
    while (!text.empty()) {
      const auto space = std::find_if(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' && isWhiteSpace(c);
      });
      const auto run = static_cast<std::size_t>(space - text.begin());
      out.append(text.substr(0, run));
      if (space == text.end()) return;
      if (!out.empty() && out.back() != ' ') out += ' ';
      text.remove_prefix(run + 1);
    }
  }

  void trimEnd() {
    while (!current_.text.empty() && current_.text.back() == ' ') current_.text.pop_back();
  }

  // Normal text, leaving out "![[...]]". md4c passes an embed on as text,
  // perhaps in more than one piece: it is held back until its "]]", and let
  // through as it was when the text around it ends first.
  void prose(string_view text) {
    while (!text.empty()) {
      if (pending_.empty()) {
        const std::size_t bang = text.find('!');
        append(text.substr(0, bang));
        if (bang == string_view::npos) return;
        pending_ = "!";
        text.remove_prefix(bang + 1);
        continue;
      }
      const char c = text.front();
      if (pending_.size() < 3 && c != '[') {
        flushPending();  // a "!" or "![" that starts no embed; `c` is read afresh
        continue;
      }
      pending_ += c;
      text.remove_prefix(1);
      const std::size_t n = pending_.size();
      if (n >= 6 && c == ']' && pending_[n - 2] == ']') pending_.clear();
    }
  }

  void flushPending() {
    if (pending_.empty()) return;
    const std::string held = std::move(pending_);
    pending_.clear();
    append(held);
  }

  // The code block read, one block per line that is not blank.
  void codeLines() {
    string_view code = code_;
    while (!code.empty()) {
      const std::size_t end = std::min(code.find('\n'), code.size());
      open(TextBlock::Type::code);
      append(code.substr(0, end));
      finish();
      code.remove_prefix(std::min(end + 1, code.size()));
    }
    code_.clear();
  }

  TextBlock current_;
  bool open_ = false;
  bool inCodeBlock_ = false, inHtmlBlock_ = false;
  std::string code_;
  std::string pending_;  // text held back as the start of an embed
  int nameDepth_ = 0;    // spans that are names, one in another, being read
  std::size_t nameStart_ = 0;
  std::size_t cellSeparatorAt_ = 0, cellStart_ = 0;
};

}  // namespace

std::string withoutHiddenText(string_view markdown) { return cleaned(markdown, false); }

std::vector<TextBlock> textBlocks(string_view whole) {
  const std::string shown = cleaned(whole, true);
  // md4c takes sizes of 32 bits; a note is far smaller.
  const string_view markdown = string_view(shown).substr(0, std::numeric_limits<MD_SIZE>::max());
  Reader reader;
  MD_PARSER parser{};
  parser.flags = kFlags;
  parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
    static_cast<Reader*>(self)->enterBlock(type, detail);
    return 0;
  };
  parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
    static_cast<Reader*>(self)->leaveBlock(type);
    return 0;
  };
  parser.enter_span = [](MD_SPANTYPE type, void*, void* self) {
    static_cast<Reader*>(self)->enterSpan(type);
    return 0;
  };
  parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
    static_cast<Reader*>(self)->leaveSpan(type);
    return 0;
  };
  parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
    static_cast<Reader*>(self)->text(type, string_view(text, size));
    return 0;
  };
  // md4c fails only when out of memory; what it read by then is kept.
  md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &reader);
  reader.end();
  return std::move(reader.blocks);
}

std::string noteText(string_view markdown) {
  std::string out;
  for (const TextBlock& block : textBlocks(markdown)) {
    if (!out.empty()) out += isPunctuation(out.back()) ? " " : "; ";
    out += block.text;
  }
  return out;
}

}  // namespace mivo::app
