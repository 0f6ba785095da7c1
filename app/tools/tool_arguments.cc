#include "app/tools/tool_arguments.h"

#include <algorithm>
#include <cmath>

#include "app/store/local_time.h"
#include "app/tools/query_words.h"
#include "library/agent_tools.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

std::string describe(const JSONValue& value) {
  switch (value.kind()) {
    case JSONValue::Kind::boolean: return "true or false";
    case JSONValue::Kind::number: return "a number";
    case JSONValue::Kind::string: return "a string";
    case JSONValue::Kind::array: return "an array";
    case JSONValue::Kind::object: return "an object";
    case JSONValue::Kind::null: return "null";
  }
  return "a value";
}

// A value quoted back to the caller, cut short when long.
std::string quoted(std::string_view text) {
  if (text.size() > kQuotedValueLimit) {
    const std::size_t cut = utf8Boundary(text, kQuotedValueLimit);
    return "\"" + std::string(text.substr(0, cut)) + "…\"";
  }
  return "\"" + std::string(text) + "\"";
}

[[noreturn]] void fail(std::string_view name, std::string_view what) {
  throw Error{"Argument \"" + std::string(name) + "\" " + std::string(what)};
}

std::vector<Kind> kindsArgument(const JSONValue& value) {
  const JSONValue::Array* array = value.arrayValue();
  if (array == nullptr)
    fail("kinds", "must be an array of kind names (" + quotedKindNames() + "), not " +
                      describe(value) + ".");
  if (array->empty()) fail("kinds", "is empty: leave it out to look in every kind.");
  std::vector<Kind> kinds;
  for (const JSONValue& element : *array) {
    const auto name = element.stringValue();
    if (!name) fail("kinds", "must hold kind names only, not " + describe(element) + ".");
    const auto kind = kindNamed(*name);
    if (!kind)
      fail("kinds",
           "holds " + quoted(*name) + ", which is not a kind: use " + quotedKindNames() + ".");
    if (std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) kinds.push_back(*kind);
  }
  return kinds;
}

int limitArgument(const JSONValue* value) {
  using AgentTools::kLimitMax, AgentTools::kLimitMin;
  if (value == nullptr) return AgentTools::kLimitDefault;
  const std::string bounds = "must be a whole number from " + std::to_string(kLimitMin) + " to " +
                             std::to_string(kLimitMax);
  const auto number = value->numberValue();
  if (!number) fail("limit", bounds + ", not " + describe(*value) + ".");
  if (*number != std::floor(*number) || *number < kLimitMin || *number > kLimitMax) {
    const std::string shown = std::isfinite(*number) ? value->line() : "that";
    fail("limit", bounds + "; " + shown.substr(0, shown.find('\n')) + " is not.");
  }
  return static_cast<int>(*number);
}

std::optional<std::int64_t> timeArgument(const JSONValue& arguments, std::string_view name) {
  const auto text = stringArgument(arguments, name, false);
  if (!text) return std::nullopt;
  const auto time = parseTimestamp(*text);
  if (!time)
    fail(name, "must be " + std::string(kDateForms) + "; " + quoted(*text) + " is not one.");
  return time;
}

}  // namespace

std::string switchedOffText(Kind kind) {
  return std::string(kindSettingLabel(kind)) +
         " are switched off in Mivo's Integrations settings, so AI apps cannot read them. The "
         "person can turn them on with the command: mivo-app settings " +
         std::string(kindName(kind)) + " on";
}

void checkArgumentNames(const JSONValue& arguments, const AgentTool& tool) {
  const JSONValue::Object* members = arguments.objectValue();
  if (members == nullptr)
    throw Error{"The arguments of " + tool.name + " must be an object, not " + describe(arguments) +
                "."};
  const std::span<const std::string> allowed = AgentTools::argumentNames(tool.name);
  for (const auto& [key, value] : *members) {
    if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
    std::string names;
    for (const std::string& name : allowed) names += (names.empty() ? "" : ", ") + name;
    throw Error{"Unknown argument " + quoted(key) + ": " + tool.name + " takes " +
                (names.empty() ? std::string("no arguments") : names) + "."};
  }
}

std::optional<std::string> stringArgument(const JSONValue& arguments, std::string_view name,
                                          bool required) {
  const JSONValue* value = arguments.member(name);
  if (value == nullptr) {
    if (required) fail(name, "is missing.");
    return std::nullopt;
  }
  const auto text = value->stringValue();
  if (!text) fail(name, "must be a string, not " + describe(*value) + ".");
  return std::string(*text);
}

std::vector<std::string> queryArgument(const JSONValue& arguments) {
  const std::string query = *stringArgument(arguments, "query", true);
  // One word past the limit is enough to refuse the query.
  const std::vector<std::string> words = queryWords(query, kQueryWordLimit + 1);
  if (words.empty()) fail("query", "holds no words to look for: give a name or a topic.");
  if (words.size() > kQueryWordLimit)
    fail("query", "holds more than " + std::to_string(kQueryWordLimit) +
                      " different words; at most " + std::to_string(kQueryWordLimit) +
                      " are looked for. Keep the few words that matter most.");
  for (const std::string& word : words)
    if (word.size() > kQueryWordBytes)
      fail("query", "holds a word of more than " + std::to_string(kQueryWordBytes) + " bytes (" +
                        quoted(word) + "): look for the words of a name or topic.");
  return words;
}

Filter filterArgument(const JSONValue& arguments, const Integrations& integrations) {
  Filter filter;
  if (const JSONValue* kinds = arguments.member("kinds")) {
    filter.kinds = kindsArgument(*kinds);
    for (Kind kind : filter.kinds)
      if (!integrations.allows(kind)) throw Error{switchedOffText(kind)};
  } else {
    for (Kind kind : kAllKinds)
      if (integrations.allows(kind)) filter.kinds.push_back(kind);
    if (filter.kinds.empty())
      throw Error{
          "Every kind of item is switched off in Mivo's Integrations settings, so AI apps cannot "
          "read any. The person can turn them on with the command: mivo-app settings" +
          [] {
            std::string each;
            for (Kind kind : kAllKinds) each += " " + std::string(kindName(kind)) + " on";
            return each;
          }()};
  }
  filter.limit = limitArgument(arguments.member("limit"));
  filter.after = timeArgument(arguments, "after");
  filter.before = timeArgument(arguments, "before");
  if (filter.after && filter.before && *filter.after >= *filter.before)
    throw Error{
        "Arguments \"after\" and \"before\" leave no time between them: \"after\" must "
        "be earlier than \"before\"."};
  return filter;
}

}  // namespace mivo::app
