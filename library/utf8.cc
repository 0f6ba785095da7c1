#include "library/utf8.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace mivo {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Second-byte bounds by lead byte; later continuation bytes are always
// 0x80..0xBF. These exclude overlong forms, surrogates and code points above
// U+10FFFF.
struct Lead {
  std::size_t length;
  unsigned char low, high;
};

Lead leadOf(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Length of the well-formed sequence at the start (positive), or of the
// maximal ill-formed subpart there (negative, at least one byte).
std::ptrdiff_t step(std::string_view text) {
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const Lead lead = leadOf(p[0]);
  if (lead.length == 1) return 1;
  if (lead.length == 0) return -1;
  std::size_t i = 1;
  for (; i < lead.length && i < text.size(); ++i) {
    const unsigned char low = i == 1 ? lead.low : 0x80;
    const unsigned char high = i == 1 ? lead.high : 0xBF;
    if (p[i] < low || p[i] > high) return -static_cast<std::ptrdiff_t>(i);
  }
  if (i < lead.length) return -static_cast<std::ptrdiff_t>(i);
  return static_cast<std::ptrdiff_t>(lead.length);
}

// Index of the first byte at or after `from` that is not ASCII.
std::size_t skipAscii(std::string_view text, std::size_t from) {
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t block;
    std::memcpy(&block, text.data() + i, 8);
    if (block & kHighBits) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

}  // namespace

bool isAscii(std::string_view text) { return skipAscii(text, 0) == text.size(); }

std::size_t sequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const std::ptrdiff_t n = step(text);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t illFormedLength(std::string_view text) {
  if (text.empty()) return 1;
  const std::ptrdiff_t n = step(text);
  return n < 0 ? static_cast<std::size_t>(-n) : 1;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while ((i = skipAscii(text, i)) < text.size()) {
    const std::ptrdiff_t n = step(text.substr(i));
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string repairUtf8(std::string_view text) {
  std::string out;
  std::size_t i = 0, copied = 0;
  while ((i = skipAscii(text, i)) < text.size()) {
    const std::ptrdiff_t n = step(text.substr(i));
    if (n > 0) {
      i += static_cast<std::size_t>(n);
      continue;
    }
    if (out.empty()) out.reserve(text.size() + 16);
    out.append(text.data() + copied, i - copied);
    out += "\xEF\xBF\xBD";
    i += static_cast<std::size_t>(-n);
    copied = i;
  }
  if (copied == 0) return std::string(text);
  out.append(text.data() + copied, text.size() - copied);
  return out;
}

namespace {

// Whether `c`, beyond ASCII, acts on a terminal or on the text around it
// without showing itself: the C1 controls (a terminal takes U+009B as the
// start of a command), the bidirectional marks, embeddings, overrides and
// isolates ("report\u202egnp.exe" shows as "report exe.png"), the
// zero-width space and the byte-order mark. The zero-width joiner and
// non-joiner stay: scripts and emoji are written with them.
bool isHidden(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string visibleText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&out](std::string_view prefix, unsigned char value) {
    out += prefix;
    out += kHex[value >> 4];
    out += kHex[value & 0xF];
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      std::size_t next = i;
      const std::optional<char32_t> c = nextCodePoint(text, next);
      if (!c) {
        escape("\\x", byte);
        ++i;
        continue;
      }
      if (isHidden(*c)) {
        const char high[] = {'\\', 'u', kHex[*c >> 12], kHex[(*c >> 8) & 0xF]};
        escape({high, sizeof high}, static_cast<unsigned char>(*c & 0xFF));
      } else {
        out.append(text, i, next - i);
      }
      i = next;
      continue;
    }
    ++i;
    if (byte >= 0x20 && byte != 0x7F)
      out += static_cast<char>(byte);
    else if (byte == '\n')
      out += "\\n";
    else if (byte == '\r')
      out += "\\r";
    else if (byte == '\t')
      out += "\\t";
    else
      escape("\\x", byte);
  }
  return out;
}

void appendCodePoint(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at) {
  const std::ptrdiff_t n = step(text.substr(at));
  if (n <= 0) {
    ++at;
    return std::nullopt;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data() + at);
  at += static_cast<std::size_t>(n);
  if (n == 1) return p[0];
  char32_t c = p[0] & (0x7F >> n);
  for (std::ptrdiff_t i = 1; i < n; ++i) c = (c << 6) | (p[i] & 0x3F);
  return c;
}

std::string nfc(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  utf8proc_uint8_t* result = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &result,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(result);
  // Only invalid UTF-8 fails; such text is compared as its bytes.
  if (n < 0) return std::string(text);
  return std::string(reinterpret_cast<const char*>(result), static_cast<std::size_t>(n));
}

bool textEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isAscii(a) && isAscii(b)) return false;
  return nfc(a) == nfc(b);
}

std::size_t utf8Boundary(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::string asciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace mivo
