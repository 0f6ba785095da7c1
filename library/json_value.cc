#include "library/json_value.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>

#include "library/read_double.h"

namespace mivo {
namespace {

// The bytes a string scan must stop at: control characters, the quotation
// mark, the backslash, every byte of a non-ASCII character (to check it is
// UTF-8) and, when `slash` says so, the solidus. Text is looked at sixteen
// bytes at a time with the compiler's portable vector types (SSE2 or NEON);
// a byte compared as signed is below 0x20 both for control characters and
// for bytes from 0x80 on. Returns the offset of the first such byte among
// the sixteen at p, or 16 when there is none.
using Block = signed char __attribute__((vector_size(16)));

std::size_t firstSpecial(const char* p, bool slash) {
  Block bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  Block hits = (bytes < 0x20) | (bytes == '"') | (bytes == '\\');
  if (slash) hits |= bytes == '/';
  std::uint64_t halves[2];
  std::memcpy(halves, &hits, sizeof halves);
  if constexpr (std::endian::native == std::endian::little) {
    if (halves[0] != 0) return static_cast<std::size_t>(std::countr_zero(halves[0]) / 8);
    if (halves[1] != 0) return 8 + static_cast<std::size_t>(std::countr_zero(halves[1]) / 8);
    return 16;
  } else {
    for (std::size_t i = 0; i < 16; ++i)
      if (hits[i] != 0) return i;
    return 16;
  }
}

// Moves p to the first byte that firstSpecial() stops at, or to the last
// fifteen bytes before `end` when there is none up to them.
const char* skipPlain(const char* p, const char* end, bool slash) {
  while (end - p >= 16) {
    const std::size_t n = firstSpecial(p, slash);
    p += n;
    if (n < 16) break;
  }
  return p;
}

// The length of the well-formed UTF-8 sequence at p, 0 when there is none;
// two-byte sequences, the most common, are decided here.
std::size_t utf8Length(const char* p, const char* end) {
  const auto lead = static_cast<unsigned char>(p[0]);
  if (lead >= 0xC2 && lead <= 0xDF && end - p >= 2) {
    const auto next = static_cast<unsigned char>(p[1]);
    return next >= 0x80 && next <= 0xBF ? 2 : 0;
  }
  return sequenceLength(std::string_view(p, static_cast<std::size_t>(end - p)));
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at `p` as one UTF-16 unit, moving `p` past what it
// read; false when there are fewer than four or one is not a digit.
bool readHex4(const char*& p, const char* end, char32_t& unit) {
  if (end - p < 4) return false;
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hexDigit(*p++);
    if (d < 0) return false;
    unit = unit * 16 + static_cast<char32_t>(d);
  }
  return true;
}

// A strict recursive-descent reader over one text. Every method returns
// false on the first fault; the caller then discards everything.
class Reader {
 public:
  // With `repeatedKey`, an object that repeats a key fails, naming it there.
  Reader(std::string_view text, std::string* repeatedKey)
      : p_(text.data()), end_(text.data() + text.size()), repeatedKey_(repeatedKey) {}

  std::optional<JSONValue> document() {
    skipSpace();
    JSONValue v;
    if (!value(v, 0)) return std::nullopt;
    skipSpace();
    if (p_ != end_) return std::nullopt;
    return v;
  }

 private:
  void skipSpace() {
    while (p_ != end_ && isSpace(*p_)) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  bool value(JSONValue& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case 'n': out = JSONValue::null(); return literal("null");
      case 't': out = JSONValue::boolean(true); return literal("true");
      case 'f': out = JSONValue::boolean(false); return literal("false");
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = JSONValue::string(std::move(s));
        return true;
      }
      case '[': return array(out, depth + 1);
      case '{': return object(out, depth + 1);
      default: return number(out);
    }
  }

  bool array(JSONValue& out, int depth) {
    if (depth > JSONValue::kMaxDepth) return false;
    ++p_;
    JSONValue::Array elements;
    skipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      out = JSONValue::array(std::move(elements));
      return true;
    }
    while (true) {
      skipSpace();
      elements.emplace_back();
      if (!value(elements.back(), depth)) return false;
      skipSpace();
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == ']') break;
      if (c != ',') return false;
    }
    out = JSONValue::array(std::move(elements));
    return true;
  }

  bool object(JSONValue& out, int depth) {
    if (depth > JSONValue::kMaxDepth) return false;
    ++p_;
    JSONValue::Object members;
    skipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      out = JSONValue::object(std::move(members));
      return true;
    }
    while (true) {
      skipSpace();
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skipSpace();
      if (p_ == end_ || *p_++ != ':') return false;
      skipSpace();
      JSONValue member;
      if (!value(member, depth)) return false;
      // Room for a request's few members at once, not one at a time.
      if (members.empty()) members.reserve(4);
      members.emplace_back(std::move(key), std::move(member));
      skipSpace();
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '}') break;
      if (c != ',') return false;
    }
    if (repeatedKey_ != nullptr) return refusingRepeats(std::move(members), out);
    out = JSONValue::object(std::move(members));
    return true;
  }

  bool refusingRepeats(JSONValue::Object members, JSONValue& out) {
    std::vector<std::string> keys;
    keys.reserve(members.size());
    for (const JSONValue::Member& member : members) keys.push_back(member.first);
    out = JSONValue::object(std::move(members));
    if (out.objectValue()->size() == keys.size()) return true;
    std::sort(keys.begin(), keys.end());
    const auto twice = std::adjacent_find(keys.begin(), keys.end());
    // Keys that differ only in their Unicode normal form are not named.
    *repeatedKey_ = twice != keys.end() ? *twice : std::string();
    return false;
  }

  // At the opening quotation mark.
  bool string(std::string& out) {
    ++p_;
    reserveForLongString(out);
    const char* run = p_;
    while (true) {
      p_ = skipPlain(p_, end_, false);
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t n = utf8Length(p_, end_);
        if (n == 0) return false;
        p_ += n;
        continue;
      }
      if (c != '\\') {
        ++p_;
        continue;
      }
      out.append(run, p_);
      if (!escape(out)) return false;
      run = p_;
    }
  }

  // Just after the opening quotation mark. A long string gets its room at
  // once instead of growing by doubling, each step a copy of all of it:
  // escapes only shorten text, so the token's length is room enough. Its
  // closing quotation mark is the first one not preceded by an odd run of
  // backslashes; memchr finds the candidates fast. Nothing is reserved when
  // there is none, as the string is then refused anyway.
  void reserveForLongString(std::string& out) const {
    constexpr std::ptrdiff_t kLong = 1 << 16;
    if (end_ - p_ < kLong) return;
    for (const char* from = p_;;) {
      const auto* quote =
          static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end_ - from)));
      if (quote == nullptr) return;
      const char* backslashes = quote;
      while (backslashes > p_ && backslashes[-1] == '\\') --backslashes;
      if ((quote - backslashes) % 2 == 0) {
        if (quote - p_ >= kLong) out.reserve(static_cast<std::size_t>(quote - p_));
        return;
      }
      from = quote + 1;
    }
  }

  // At the backslash.
  bool escape(std::string& out) {
    ++p_;
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    char32_t unit;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a lone low surrogate
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      char32_t low;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    appendCodePoint(out, unit);
    return true;
  }

  bool hex4(char32_t& unit) { return readHex4(p_, end_, unit); }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool number(JSONValue& out) {
    const char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !isDigit(*p_)) return false;
    // The decimal position of the first significant digit, to tell overflow
    // from underflow when the double range is left.
    long long magnitude = 0;
    bool significant = false;
    if (*p_ == '0') {
      ++p_;
    } else {
      significant = true;
      while (p_ != end_ && isDigit(*p_)) ++p_, ++magnitude;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !isDigit(*p_)) return false;
      for (; p_ != end_ && isDigit(*p_); ++p_) {
        if (significant) continue;
        if (*p_ == '0') {
          --magnitude;
        } else {
          significant = true;
        }
      }
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      bool negative = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) negative = *p_++ == '-';
      if (p_ == end_ || !isDigit(*p_)) return false;
      long long exponent = 0;
      for (; p_ != end_ && isDigit(*p_); ++p_)
        exponent = std::min(exponent * 10 + (*p_ - '0'), 1000000000LL);
      magnitude += negative ? -exponent : exponent;
    }
    double d = 0;
    const auto [end, error] = readDouble(start, p_, d);
    if (end != p_) return false;
    if (error == std::errc::result_out_of_range) {
      if (significant && magnitude > 0) return false;  // beyond the double range
      d = *start == '-' ? -0.0 : 0.0;
    } else if (error != std::errc()) {
      return false;
    }
    out = JSONValue::number(d);
    return true;
  }

  const char* p_;
  const char* end_;
  std::string* repeatedKey_;
};

// The reader's grammar once more, building nothing and stopping at the first
// fault with its place and a message for people. Kept apart from Reader so
// that parsing carries no bookkeeping for messages it almost never needs.
class Diagnoser {
 public:
  explicit Diagnoser(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<JSONValue::SyntaxError> document() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0)
      return errorAt(p_, "a byte-order mark before the value");
    skipSpace();
    if (!value(0)) return errorAt(fault_, message_);
    skipSpace();
    if (p_ != end_) return errorAt(p_, unexpected(p_) + " after the value");
    return std::nullopt;
  }

 private:
  // How the character at `at` is named in a message.
  std::string unexpected(const char* at) const {
    if (at == end_) return "unexpected end of text";
    const auto c = static_cast<unsigned char>(*at);
    if (c == '\'') return "unexpected \"'\"";
    if (c >= 0x20 && c < 0x7F) return std::string("unexpected '") + *at + "'";
    if (c >= 0x80) {
      const std::size_t n = utf8Length(at, end_);
      if (n == 0) return "unexpected byte " + hexByte(c) + " (not UTF-8)";
      return "unexpected '" + std::string(at, n) + "'";
    }
    return "unexpected control character U+00" + hexByte(c).substr(2);
  }

  static std::string hexByte(unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {'0', 'x', kHex[c >> 4], kHex[c & 0xF]};
  }

  JSONValue::SyntaxError errorAt(const char* at, std::string message) const {
    JSONValue::SyntaxError error{1, 1, std::move(message)};
    for (const char* q = begin_; q != at; ++q) {
      if (*q == '\n') {
        ++error.line;
        error.column = 1;
      } else if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) {
        ++error.column;  // the first byte of a character
      }
    }
    return error;
  }

  bool failAt(const char* at, std::string message) {
    fault_ = at;
    message_ = std::move(message);
    return false;
  }

  void skipSpace() {
    while (p_ != end_ && isSpace(*p_)) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return failAt(p_, "expected '" + std::string(word) + "'");
    p_ += word.size();
    return true;
  }

  bool value(int depth) {
    if (p_ == end_) return failAt(p_, "unexpected end of text, expected a value");
    switch (*p_) {
      case 'n': return literal("null");
      case 't': return literal("true");
      case 'f': return literal("false");
      case '"': return string();
      case '[': return container(depth + 1, ']');
      case '{': return container(depth + 1, '}');
      default: break;
    }
    if (*p_ == '-' || isDigit(*p_)) return number();
    return failAt(p_, unexpected(p_) + ", expected a value");
  }

  // At '[' or '{'; `close` is the matching bracket.
  bool container(int depth, char close) {
    if (depth > JSONValue::kMaxDepth)
      return failAt(p_, "nesting deeper than " + std::to_string(JSONValue::kMaxDepth) + " levels");
    const bool isObject = close == '}';
    const std::string separators = std::string("expected ',' or '") + close + "'";
    ++p_;
    skipSpace();
    if (p_ != end_ && *p_ == close) {
      ++p_;
      return true;
    }
    while (true) {
      skipSpace();
      if (isObject) {
        if (p_ == end_ || *p_ != '"')
          return failAt(p_, unexpected(p_) + ", expected a key in double quotes");
        if (!string()) return false;
        skipSpace();
        if (p_ == end_ || *p_ != ':') return failAt(p_, unexpected(p_) + ", expected ':'");
        ++p_;
        skipSpace();
      }
      if (!value(depth)) return false;
      skipSpace();
      if (p_ != end_ && *p_ == close) {
        ++p_;
        return true;
      }
      if (p_ == end_ || *p_ != ',') return failAt(p_, unexpected(p_) + ", " + separators);
      const char* comma = p_++;
      skipSpace();
      if (p_ != end_ && *p_ == close)
        return failAt(comma, std::string("a comma before '") + close + "'");
    }
  }

  // At the opening quotation mark.
  bool string() {
    const char* open = p_++;
    while (true) {
      if (p_ == end_) return failAt(open, "a string without its closing '\"'");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20)
        return failAt(p_, "control character U+00" + hexByte(c).substr(2) +
                              " in a string (write it as an escape)");
      if (c >= 0x80) {
        const std::size_t n = utf8Length(p_, end_);
        if (n == 0) return failAt(p_, "byte " + hexByte(c) + " in a string is not UTF-8");
        p_ += n;
        continue;
      }
      if (c == '\\') {
        if (!escape(open)) return false;
        continue;
      }
      ++p_;
    }
  }

  // At the backslash.
  bool escape(const char* open) {
    const char* backslash = p_++;
    if (p_ == end_) return failAt(open, "a string without its closing '\"'");
    const char c = *p_++;
    if (std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos) return true;
    if (c != 'u') {
      const std::string what = unexpected(p_ - 1).substr(std::string_view("unexpected ").size());
      return failAt(backslash, "unknown escape \\ followed by " + what);
    }
    char32_t unit;
    if (!hex4(unit)) return failAt(backslash, "\\u not followed by four hexadecimal digits");
    if (unit >= 0xDC00 && unit <= 0xDFFF)
      return failAt(backslash, "a low surrogate escape without a high one before it");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      char32_t low;
      const char* second = p_;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u' || (p_ += 2, !hex4(low)) || low < 0xDC00 ||
          low > 0xDFFF) {
        p_ = second;
        return failAt(backslash, "a high surrogate escape without a low one after it");
      }
    }
    return true;
  }

  bool hex4(char32_t& unit) { return readHex4(p_, end_, unit); }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool number() {
    const char* start = p_;
    auto digits = [&](const char* after) {
      if (p_ == end_ || !isDigit(*p_))
        return failAt(p_, unexpected(p_) + ", expected a digit" + after);
      while (p_ != end_ && isDigit(*p_)) ++p_;
      return true;
    };
    if (*p_ == '-') ++p_;
    if (p_ != end_ && *p_ == '0' && end_ - p_ > 1 && isDigit(p_[1]))
      return failAt(start, "a number with a leading zero");
    if (!digits("")) return false;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits(" after '.'")) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits(" in the exponent")) return false;
    }
    // The reader alone decides what is beyond the double range.
    if (!JSONValue::parse(std::string_view(start, static_cast<std::size_t>(p_ - start))))
      return failAt(start, "a number beyond the double range");
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const char* fault_ = nullptr;
  std::string message_;
};

// The writer of compact text. Strings are assumed to be UTF-8; any byte that
// is not part of a well-formed sequence is written as U+FFFD so the output is
// always valid JSON.
class Writer {
 public:
  Writer(std::string& out, JSONValue::Slash slash)
      : out_(out), slash_(slash == JSONValue::Slash::escaped) {}

  // A string value written from text that no value holds.
  void text(std::string_view s) { string(s); }

  bool value(const JSONValue& v) {
    switch (v.kind()) {
      case JSONValue::Kind::null: out_ += "null"; return true;
      case JSONValue::Kind::boolean: out_ += *v.boolValue() ? "true" : "false"; return true;
      case JSONValue::Kind::number: return number(*v.numberValue());
      case JSONValue::Kind::string: string(*v.stringValue()); return true;
      case JSONValue::Kind::array: {
        out_ += '[';
        bool first = true;
        for (const JSONValue& element : *v.arrayValue()) {
          if (!first) out_ += ',';
          first = false;
          if (!value(element)) return false;
        }
        out_ += ']';
        return true;
      }
      case JSONValue::Kind::object: {
        out_ += '{';
        bool first = true;
        for (const auto& [key, member] : *v.objectValue()) {
          if (!first) out_ += ',';
          first = false;
          string(key);
          out_ += ':';
          if (!value(member)) return false;
        }
        out_ += '}';
        return true;
      }
    }
    return false;
  }

 private:
  bool number(double d) {
    if (!std::isfinite(d)) return false;
    char buffer[32];
    std::to_chars_result r;
    if (std::trunc(d) == d && std::fabs(d) < 1e15) {
      r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(d));
    } else {
      r = std::to_chars(buffer, buffer + sizeof buffer, d);
    }
    out_.append(buffer, r.ptr);
    return true;
  }

  void string(std::string_view s) {
    if (s.size() > 4096) out_.reserve(out_.size() + s.size() + s.size() / 8 + 2);
    out_ += '"';
    // Runs of plain ASCII are copied whole. A non-ASCII character is checked
    // to be well-formed UTF-8 where it stands, so the text is read once.
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    while (true) {
      p = skipPlain(p, end, slash_);
      if (p == end) break;
      const auto c = static_cast<unsigned char>(*p);
      if (c >= 0x80) {
        if (const std::size_t n = utf8Length(p, end); n > 0) {
          p += n;
          continue;
        }
        out_.append(run, p);
        out_ += "\xEF\xBF\xBD";
        p += illFormedLength(std::string_view(p, static_cast<std::size_t>(end - p)));
        run = p;
        continue;
      }
      const char* escaped = nullptr;
      switch (c) {
        case '"': escaped = "\\\""; break;
        case '\\': escaped = "\\\\"; break;
        case '/': escaped = slash_ ? "\\/" : nullptr; break;
        case '\b': escaped = "\\b"; break;
        case '\f': escaped = "\\f"; break;
        case '\n': escaped = "\\n"; break;
        case '\r': escaped = "\\r"; break;
        case '\t': escaped = "\\t"; break;
        default: break;
      }
      if (escaped == nullptr && c >= 0x20) {
        ++p;
        continue;
      }
      out_.append(run, p);
      if (escaped != nullptr) {
        out_.append(escaped, 2);
      } else {
        static constexpr char kHex[] = "0123456789abcdef";
        const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out_.append(u, sizeof u);
      }
      run = ++p;
    }
    out_.append(run, p);
    out_ += '"';
  }

  std::string& out_;
  bool slash_;
};

bool hasNonAsciiKey(const JSONValue::Object& members) {
  return std::any_of(members.begin(), members.end(),
                     [](const JSONValue::Member& m) { return !isAscii(m.first); });
}

bool byKey(const JSONValue::Member& a, const JSONValue::Member& b) { return a.first < b.first; }

// Drops every member whose key equals a later member's key as text, keeping
// the input order of the rest.
JSONValue::Object withoutTextDuplicates(JSONValue::Object members) {
  std::vector<std::string> forms;
  forms.reserve(members.size());
  for (const JSONValue::Member& m : members) forms.push_back(nfc(m.first));
  std::vector<std::size_t> order(members.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&forms](std::size_t i, std::size_t j) { return forms[i] < forms[j]; });
  std::vector<bool> keep(members.size(), true);
  for (std::size_t k = 0; k + 1 < order.size(); ++k)
    if (forms[order[k]] == forms[order[k + 1]]) keep[order[k]] = false;
  JSONValue::Object kept;
  kept.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i)
    if (keep[i]) kept.push_back(std::move(members[i]));
  return kept;
}

}  // namespace

JSONValue::~JSONValue() {
  if (kind() != Kind::array && kind() != Kind::object) return;
  // Shallow values are torn down by plain recursion, which needs no list;
  // deeper than that, the rest goes through an explicit list so that no
  // depth of nesting can exhaust the stack.
  constexpr int kRecursionLimit = 128;
  thread_local int depth = 0;
  if (depth < kRecursionLimit) {
    ++depth;
    payload_ = std::monostate{};
    --depth;
    return;
  }
  std::vector<JSONValue> pending;
  moveNestedContainersInto(pending);
  while (!pending.empty()) {
    JSONValue v = std::move(pending.back());
    pending.pop_back();
    v.moveNestedContainersInto(pending);
  }
}

void JSONValue::moveNestedContainersInto(std::vector<JSONValue>& pending) {
  auto take = [&pending](JSONValue& child) {
    const Kind k = child.kind();
    if ((k == Kind::array && !std::get<Array>(child.payload_).empty()) ||
        (k == Kind::object && !std::get<Object>(child.payload_).empty()))
      pending.push_back(std::move(child));
  };
  if (auto* a = std::get_if<Array>(&payload_)) {
    for (JSONValue& child : *a) take(child);
  } else if (auto* o = std::get_if<Object>(&payload_)) {
    for (Member& m : *o) take(m.second);
  }
}

JSONValue JSONValue::object(Object members) {
  if (members.size() > 1 && hasNonAsciiKey(members))
    members = withoutTextDuplicates(std::move(members));
  if (!std::is_sorted(members.begin(), members.end(), byKey)) {
    // Requests and replies have a handful of members: an insertion sort,
    // stable and without the merge buffer of stable_sort, suits them.
    if (members.size() <= 16) {
      for (auto it = members.begin() + 1; it != members.end(); ++it)
        for (auto j = it; j != members.begin() && byKey(*j, *(j - 1)); --j)
          std::iter_swap(j, j - 1);
    } else {
      std::stable_sort(members.begin(), members.end(), byKey);
    }
  }
  // Of equal keys, keep the last: it sits last in its run after a stable sort.
  auto last = std::unique(members.rbegin(), members.rend(),
                          [](const Member& a, const Member& b) { return a.first == b.first; });
  members.erase(members.begin(), last.base());
  return JSONValue(ObjectTag{}, std::move(members));
}

std::optional<JSONValue> JSONValue::parse(std::string_view text) {
  return Reader(text, nullptr).document();
}

std::optional<JSONValue> JSONValue::parse(std::string_view text, std::string* repeatedKey) {
  return Reader(text, repeatedKey).document();
}

std::optional<JSONValue::SyntaxError> JSONValue::syntaxError(std::string_view text) {
  return Diagnoser(text).document();
}

const JSONValue* JSONValue::member(std::string_view key) const {
  const auto* members = std::get_if<Object>(&payload_);
  if (members == nullptr) return nullptr;
  const auto it = std::lower_bound(members->begin(), members->end(), key,
                                   [](const Member& m, std::string_view k) { return m.first < k; });
  if (it != members->end() && it->first == key) return &it->second;
  const bool asciiKey = isAscii(key);
  for (const Member& m : *members) {
    if (asciiKey && isAscii(m.first)) continue;
    if (textEqual(m.first, key)) return &m.second;
  }
  return nullptr;
}

std::optional<std::string_view> JSONValue::stringValue() const {
  if (const auto* s = std::get_if<std::string>(&payload_)) return *s;
  return std::nullopt;
}

const JSONValue::Array* JSONValue::arrayValue() const { return std::get_if<Array>(&payload_); }

const JSONValue::Object* JSONValue::objectValue() const { return std::get_if<Object>(&payload_); }

std::optional<bool> JSONValue::boolValue() const {
  if (const auto* b = std::get_if<bool>(&payload_)) return *b;
  return std::nullopt;
}

std::optional<double> JSONValue::numberValue() const {
  if (const auto* d = std::get_if<double>(&payload_)) return *d;
  return std::nullopt;
}

std::optional<std::int64_t> JSONValue::intValue() const {
  if (const auto* d = std::get_if<double>(&payload_)) {
    // 2^63 is exact as a double; NaN fails both comparisons.
    if (*d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
      return static_cast<std::int64_t>(*d);
    return std::nullopt;
  }
  const auto* s = std::get_if<std::string>(&payload_);
  if (s == nullptr) return std::nullopt;
  std::string_view text = *s;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
  // Parse the magnitude as unsigned so that -2^63 fits.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (magnitude > 9223372036854775808ull) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > 9223372036854775807ull) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::string> JSONValue::takeString() {
  auto* s = std::get_if<std::string>(&payload_);
  if (s == nullptr) return std::nullopt;
  return std::move(*s);
}

std::optional<JSONValue::Array> JSONValue::takeArray() {
  auto* a = std::get_if<Array>(&payload_);
  if (a == nullptr) return std::nullopt;
  return std::move(*a);
}

std::optional<JSONValue::Object> JSONValue::takeObject() {
  auto* o = std::get_if<Object>(&payload_);
  if (o == nullptr) return std::nullopt;
  return std::move(*o);
}

bool JSONValue::encode(std::string& out, Slash slash) const {
  return Writer(out, slash).value(*this);
}

void JSONValue::encodeString(std::string& out, std::string_view text, Slash slash) {
  Writer(out, slash).text(text);
}

std::string JSONValue::line() const {
  std::string out;
  if (!encode(out, Slash::plain)) out = "null";
  out += '\n';
  return out;
}

bool operator==(const JSONValue& a, const JSONValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JSONValue::Kind::null: return true;
    case JSONValue::Kind::boolean: return *a.boolValue() == *b.boolValue();
    case JSONValue::Kind::number: return *a.numberValue() == *b.numberValue();
    case JSONValue::Kind::string: return textEqual(*a.stringValue(), *b.stringValue());
    case JSONValue::Kind::array: return *a.arrayValue() == *b.arrayValue();
    case JSONValue::Kind::object: {
      const auto& x = *a.objectValue();
      const auto& y = *b.objectValue();
      if (x.size() != y.size()) return false;
      for (const auto& [key, value] : x) {
        const JSONValue* other = b.member(key);
        if (other == nullptr || !(*other == value)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace mivo
