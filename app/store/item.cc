#include "app/store/item.h"

#include <algorithm>
#include <cstddef>

#include "library/utf8.h"

namespace mivo::app {
namespace {

namespace names = AgentTools::names;

struct KindNames {
  Kind kind;
  std::string_view label, settingLabel, reader;
};

constexpr KindNames kKindNames[] = {
    {Kind::dictation, "dictation", "Dictations", names::getDictation},
    {Kind::note, "voice note", "Voice notes", names::getNote},
    {Kind::meeting, "meeting", "Meetings", names::getMeeting},
    {Kind::transcript, "transcript", "Transcripts", names::getTranscript},
};

const KindNames& namesOf(Kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

bool isVideoId(std::string_view id) {
  return id.size() == 11 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

constexpr std::string_view kYouTubeHosts[] = {
    "youtube.com", "www.youtube.com",      "m.youtube.com",           "music.youtube.com",
    "youtu.be",    "youtube-nocookie.com", "www.youtube-nocookie.com"};

// The text up to the first of `stops`, or all of it.
std::string_view until(std::string_view text, std::string_view stops) {
  return text.substr(0, text.find_first_of(stops));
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

std::string_view kindLabel(Kind kind) { return namesOf(kind).label; }
std::string_view kindSettingLabel(Kind kind) { return namesOf(kind).settingLabel; }
std::string_view readerTool(Kind kind) { return namesOf(kind).reader; }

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

std::vector<std::string> speakersOf(const std::vector<Segment>& segments) {
  std::vector<std::string> speakers;
  for (const Segment& s : segments)
    if (!s.speaker.empty() &&
        std::find(speakers.begin(), speakers.end(), s.speaker) == speakers.end())
      speakers.push_back(s.speaker);
  return speakers;
}

void appendSegmentLines(std::string& out, const std::vector<Segment>& segments) {
  for (const Segment& s : segments) out.append(s.speaker).append(": ").append(s.text).append("\n");
}

std::string indexedBody(const Item& item) {
  std::string body = item.text;
  appendSegmentLines(body, item.segments);
  return body;
}

std::string indexedExtra(const Item& item) {
  std::string extra;
  for (const auto* list : {&item.tags, &item.highlights, &item.tasks})
    for (const std::string& line : *list) extra.append(line).append("\n");
  return extra;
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
