#include "app/transcription/command_line.h"

#include <algorithm>
#include <optional>

#include "library/json_value.h"

namespace mivo::app {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

CommandWords parseJSONWords(std::string_view text) {
  const std::optional<JSONValue> value = JSONValue::parse(text);
  const JSONValue::Array* array = value ? value->arrayValue() : nullptr;
  if (array == nullptr)
    throw Error{"a command line starting with [ must be a JSON array of strings"};
  CommandWords words;
  for (const JSONValue& element : *array) {
    const auto word = element.stringValue();
    if (!word) throw Error{"a command line starting with [ must be a JSON array of strings"};
    words.emplace_back(*word);
  }
  if (words.empty()) throw Error{"the command line holds no words"};
  return words;
}

}  // namespace

CommandWords parseCommandLine(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first != std::string_view::npos && text[first] == '[') return parseJSONWords(text);
  CommandWords words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;  // "" is an empty word
    } else if (isBlank(c) && !quoted) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) throw Error{"the command line has a double quote that is not closed"};
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) throw Error{"the command line holds no words"};
  return words;
}

std::string formatCommandLine(const CommandWords& words) {
  // A first word starting with "[" would read back as the JSON form.
  const bool needsJSON = (!words.empty() && words.front().starts_with('[')) ||
                         std::any_of(words.begin(), words.end(), [](const std::string& w) {
                           return w.empty() || w.find('"') != std::string::npos;
                         });
  if (needsJSON) return storedCommand(words);
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    const bool blank = std::any_of(word.begin(), word.end(), isBlank);
    out += blank ? "\"" + word + "\"" : word;
  }
  return out;
}

std::string storedCommand(const CommandWords& words) {
  JSONValue::Array array;
  for (const std::string& word : words) array.push_back(JSONValue::string(word));
  std::string out;
  JSONValue::array(std::move(array)).encode(out, JSONValue::Slash::plain);
  return out;
}

CommandWords readStoredCommand(std::string_view stored) {
  try {
    return parseJSONWords(stored);
  } catch (const Error&) {
    return {};  // not set up, or written by hand into the file: no command
  }
}

CommandWords substitute(const CommandWords& words, const std::vector<Placeholder>& values) {
  CommandWords out;
  out.reserve(words.size());
  for (const std::string& word : words) {
    std::string made;
    for (std::size_t at = 0; at < word.size();) {
      const auto match = std::find_if(values.begin(), values.end(), [&](const Placeholder& p) {
        return std::string_view(word).substr(at).starts_with(p.first);
      });
      if (match == values.end()) {
        made += word[at++];
      } else {
        made += match->second;
        at += match->first.size();
      }
    }
    out.push_back(std::move(made));
  }
  return out;
}

bool mentions(const CommandWords& words, std::string_view placeholder) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& word) {
    return word.find(placeholder) != std::string::npos;
  });
}

}  // namespace mivo::app
