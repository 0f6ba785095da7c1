#include "app/store/item.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <unordered_set>

#include "library/utf8.h"

namespace mivo::app {
namespace {

constexpr std::string_view kYouTubeHosts[] = {
    "youtube.com", "www.youtube.com",      "m.youtube.com",           "music.youtube.com",
    "youtu.be",    "youtube-nocookie.com", "www.youtube-nocookie.com"};

// The text up to the first of `stops`, or all of it.
std::string_view until(std::string_view text, std::string_view stops) {
  return text.substr(0, text.find_first_of(stops));
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Spaces other than U+0020, and the characters that take no room at all
// (zero-width ones, direction marks, the byte-order mark): an id holding one
// looks like another id, or like nothing.
bool isInvisibleSpace(char32_t c) {
  return c == 0xa0 || c == 0xad || c == 0x034f || c == 0x061c || c == 0x115f || c == 0x1160 ||
         c == 0x1680 || c == 0x180e || (c >= 0x2000 && c <= 0x200f) ||
         (c >= 0x2028 && c <= 0x202f) || (c >= 0x205f && c <= 0x206f) || c == 0x3000 ||
         c == 0x3164 || (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff || c == 0xffa0 ||
         (c >= 0xfff0 && c <= 0xfffb) || (c >= 0xe0000 && c <= 0xe0fff);
}

}  // namespace

std::string quotedKindNames() {
  std::string out;
  for (std::size_t i = 0; i < kAllKinds.size(); ++i)
    out += std::string(i == 0                      ? ""
                       : i + 1 == kAllKinds.size() ? " or "
                                                   : ", ") +
           "\"" + std::string(kindName(kAllKinds[i])) + "\"";
  return out;
}

std::string_view stateName(TranscriptState state) {
  switch (state) {
    case TranscriptState::running: return "running";
    case TranscriptState::failed: return "failed";
    case TranscriptState::done: break;
  }
  return "done";
}

std::optional<TranscriptState> stateNamed(std::string_view name) {
  for (TranscriptState state :
       {TranscriptState::running, TranscriptState::done, TranscriptState::failed})
    if (stateName(state) == name) return state;
  return std::nullopt;
}

std::optional<Kind> kindNamed(std::string_view name) {
  for (Kind kind : kAllKinds)
    if (kindName(kind) == name) return kind;
  return std::nullopt;
}

std::size_t textBytes(const Item& item) {
  std::size_t bytes = item.title.size() + item.text.size() + item.summary.size() + item.app.size() +
                      item.source.size();
  for (const auto* list :
       {&item.tags, &item.aliases, &item.properties, &item.highlights, &item.tasks, &item.speakers})
    for (const std::string& entry : *list) bytes += entry.size();
  for (const Segment& s : item.segments) bytes += s.speaker.size() + s.text.size();
  return bytes;
}

std::optional<std::string> sizeFault(const Item& item) {
  const std::size_t bytes = textBytes(item);
  if (bytes <= kMaxItemTextBytes) return std::nullopt;
  constexpr double kMiB = 1024 * 1024;
  // Tenths rounded up: a byte past the limit does not read as the limit.
  const double tenths = std::ceil(static_cast<double>(bytes) / kMiB * 10);
  char text[96];
  std::snprintf(text, sizeof text,
                "holds %.1f MiB of text, more than the %.0f MiB an item may hold", tenths / 10,
                static_cast<double>(kMaxItemTextBytes) / kMiB);
  return std::string(text);
}

std::optional<std::string> idFault(std::string_view id) {
  if (id.empty()) return "is empty";
  if (id.size() > kMaxIdBytes) return "is " + std::to_string(id.size()) + " bytes long";
  for (std::size_t at = 0; at < id.size();) {
    const std::optional<char32_t> read = nextCodePoint(id, at);
    if (!read) return std::string("is not valid UTF-8");
    const char32_t c = *read;
    const char* what = c == ' '              ? "a space"
                       : isControl(c)        ? "a control character"
                       : isInvisibleSpace(c) ? "an invisible character"
                                             : nullptr;
    if (what == nullptr) continue;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return std::string("holds ") + what + " (" + code + ")";
  }
  return std::nullopt;
}

std::vector<std::string> speakersOf(const std::vector<Segment>& segments) {
  // A set of names seen, not a search of the list: captions of a long panel
  // can have tens of thousands of speakers.
  std::vector<std::string> speakers;
  std::unordered_set<std::string_view> seen;
  for (const Segment& s : segments)
    if (!s.speaker.empty() && seen.insert(s.speaker).second) speakers.push_back(s.speaker);
  return speakers;
}

std::optional<std::string> youTubeVideo(std::string_view link, bool schemeOptional) {
  const std::size_t schemeEnd = link.find("://");
  if (schemeEnd != std::string_view::npos) {
    const std::string scheme = asciiLowerCase(link.substr(0, schemeEnd));
    if (scheme != "https" && scheme != "http") return std::nullopt;
    link.remove_prefix(schemeEnd + 3);
  } else if (!schemeOptional) {
    return std::nullopt;
  }
  // Parsers disagree about backslashes and spaces in links; none is needed.
  if (std::any_of(link.begin(), link.end(), [](char c) {
        return c == '\\' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
      }))
    return std::nullopt;
  const std::string_view authority = until(link, "/?#");
  const std::string_view rest = link.substr(authority.size());
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  const std::string_view port = authority.substr(std::min(authority.find(':'), authority.size()));
  if (!port.empty() && (port.size() < 2 || port.size() > 6 ||
                        !std::all_of(port.begin() + 1, port.end(), isAsciiDigit)))
    return std::nullopt;
  const std::string host = asciiLowerCase(authority.substr(0, authority.size() - port.size()));
  if (std::find(std::begin(kYouTubeHosts), std::end(kYouTubeHosts), host) ==
      std::end(kYouTubeHosts))
    return std::nullopt;

  std::string_view id;
  if (host == "youtu.be") {
    if (rest.starts_with("/")) id = until(rest.substr(1), "?#/");
  } else if (rest.starts_with("/watch?") && !host.ends_with("nocookie.com")) {
    const std::string_view query = until(rest.substr(7), "#");
    for (std::size_t at = 0; at <= query.size();) {
      const std::string_view pair = until(query.substr(at), "&");
      if (pair.starts_with("v=")) id = pair.substr(2);
      at += pair.size() + 1;
    }
  } else {
    for (std::string_view path : {"/shorts/", "/embed/", "/live/"})
      if (rest.starts_with(path)) id = until(rest.substr(path.size()), "?#/");
  }
  if (!isVideoId(id)) return std::nullopt;
  return std::string(id);
}

std::string youTubeWatchLink(std::string_view video) {
  return "https://www.youtube.com/watch?v=" + std::string(video);
}

bool isVideoId(std::string_view id) {
  return id.size() == 11 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

std::string firstWords(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t words = 0, at = 0;
  constexpr std::string_view kSpace = " \t\r\n";
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(kSpace, at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(kSpace, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    at = end;
    if (words == 0 && word.find_first_not_of('#') == std::string_view::npos) continue;
    if (words == count) return out + "…";
    if (words++ > 0) out += ' ';
    out += word;
  }
  return out;
}

std::string makeId(const Item& item, int salt) {
  // FNV-1a over the identifying fields, each ended by a zero byte so that
  // moving text from one field to the next changes the id.
  std::uint64_t hash = 0xcbf29ce484222325u;
  auto mix = [&hash](std::string_view bytes) {
    for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    hash = (hash ^ 0) * 0x100000001b3u;
  };
  mix(kindName(item.kind));
  mix(std::to_string(item.date));
  mix(item.title);
  mix(item.text);
  mix(item.source);
  for (const Segment& s : item.segments) mix(s.text);
  mix(std::to_string(salt));
  // Eight letters and digits, without those easily mistaken for others.
  constexpr std::string_view kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
  std::string id;
  for (int i = 0; i < 8; ++i) {
    id += kAlphabet[hash % kAlphabet.size()];
    hash /= kAlphabet.size();
  }
  return id;
}

}  // namespace mivo::app
