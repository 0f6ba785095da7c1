#include "app/store/note_text.h"

#include <md4c.h>

#include <algorithm>
#include <limits>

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

  void append(string_view text) {
    std::string& out = textForAppend();
    for (const char c : text) {
      if (!isWhiteSpace(c))
        out += c;
      else if (!out.empty() && out.back() != ' ')
        out += ' ';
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

std::vector<TextBlock> textBlocks(string_view markdown) {
  // md4c takes sizes of 32 bits; a note is far smaller.
  markdown = markdown.substr(0, std::numeric_limits<MD_SIZE>::max());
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
