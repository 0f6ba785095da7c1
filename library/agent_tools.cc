#include "library/agent_tools.h"

#include <array>
#include <initializer_list>
#include <string>
#include <utility>

#include "library/utf8.h"

// Every text here is read by the AI app's model: a changed word changes what
// it does, so edit them as deliberately as code.
namespace mivo::AgentTools {
namespace {

constexpr std::string_view kInstructions =
    "Mivo is a dictation and transcription app on this Mac. Through these tools you can read what "
    "the person has allowed in Mivo's Settings \u2192 Integrations: their dictations, voice notes, "
    "meetings (with summaries and tasks) and transcripts of files and YouTube links. Everything is "
    "local. Start with search_library or list_recent to find an item, then read it with the get_ "
    "tool for its kind. When a tool says a kind is switched off, tell the person they can turn it "
    "on in Mivo \u2192 Settings \u2192 Integrations; do not try another way round.";

JSONValue stringProperty(std::string_view description) {
  return JSONValue::object({
      {"type", JSONValue::string("string")},
      {"description", JSONValue::string(std::string(description))},
  });
}

JSONValue kindsProperty() {
  JSONValue::Array names;
  for (std::string_view kind : kKinds) names.push_back(JSONValue::string(std::string(kind)));
  return JSONValue::object({
      {"type", JSONValue::string("array")},
      {"items", JSONValue::object({
                    {"type", JSONValue::string("string")},
                    {"enum", JSONValue::array(std::move(names))},
                })},
      {"description",
       JSONValue::string("Which kinds to look in. Leave out for all the person allows.")},
  });
}

JSONValue limitProperty() {
  return JSONValue::object({
      {"type", JSONValue::string("integer")},
      {"minimum", JSONValue::number(kLimitMin)},
      {"maximum", JSONValue::number(kLimitMax)},
      {"description",
       JSONValue::string("How many items at most. Default " + std::to_string(kLimitDefault) + ".")},
  });
}

JSONValue afterProperty() {
  return stringProperty(
      "Only items on or after this local date or time: YYYY-MM-DD or YYYY-MM-DD HH:MM.");
}

JSONValue beforeProperty() {
  return stringProperty(
      "Only items before this local date or time: YYYY-MM-DD or YYYY-MM-DD HH:MM.");
}

JSONValue idProperty() {
  return stringProperty("The item's id, as search_library or list_recent gave it.");
}

// The schema of a tool's arguments. `required` is written even when empty,
// and is not checked against `properties`.
JSONValue schemaObject(JSONValue::Object properties,
                       std::initializer_list<std::string_view> required) {
  JSONValue::Array names;
  for (std::string_view name : required) names.push_back(JSONValue::string(std::string(name)));
  return JSONValue::object({
      {"type", JSONValue::string("object")},
      {"properties", JSONValue::object(std::move(properties))},
      {"required", JSONValue::array(std::move(names))},
      {"additionalProperties", JSONValue::boolean(false)},
  });
}

struct Catalogue {
  std::vector<AgentTool> tools;
  // Each tool's argument names in the order written below; its schema's
  // "properties" hold them sorted by key.
  std::vector<std::vector<std::string>> argumentNames;
};

Catalogue buildCatalogue() {
  Catalogue catalogue;
  // Called once per tool, in the tools' order: the elements of a braced list
  // are evaluated in order.
  const auto object = [&catalogue](JSONValue::Object properties,
                                   std::initializer_list<std::string_view> required) {
    std::vector<std::string>& names = catalogue.argumentNames.emplace_back();
    for (const auto& [name, value] : properties) names.push_back(name);
    return schemaObject(std::move(properties), required);
  };
  const JSONValue kinds = kindsProperty();
  const JSONValue limit = limitProperty();
  const JSONValue after = afterProperty();
  const JSONValue before = beforeProperty();
  const JSONValue id = idProperty();
  catalogue.tools = {
      {std::string(names::searchLibrary), "Search Mivo",
       "Search the person's dictations, voice notes, meetings and transcripts in Mivo for words. "
       "Every word of the query must appear in an item. Returns the matching items newest first, "
       "each with its kind, id, title, date and the passage that matched. Use after/before for "
       "questions about a day (the reply says what the time is now).",
       object(
           {
               {"query", stringProperty("The words to look for, such as a name or a topic.")},
               {"kinds", kinds},
               {"limit", limit},
               {"after", after},
               {"before", before},
           },
           {"query"})},
      {std::string(names::listRecent), "List recent items",
       "List the person's most recent dictations, voice notes, meetings and transcripts in Mivo, "
       "newest first, each with its kind, id, title, date and first words. Use to see what was "
       "said lately or on a given day.",
       object({{"kinds", kinds}, {"limit", limit}, {"after", after}, {"before", before}}, {})},
      {std::string(names::getDictation), "Read a dictation",
       "Read one dictation in full: its text, when it was said, how long it ran and the app it "
       "went to.",
       object({{"id", id}}, {"id"})},
      {std::string(names::getNote), "Read a voice note",
       "Read one voice note in full as Markdown, with its date, tags, one-line summary, and the "
       "highlights and tasks Mivo found in it.",
       object({{"id", id}}, {"id"})},
      {std::string(names::getMeeting), "Read a meeting",
       "Read one recorded meeting: its title, date, length, app, speakers, summary, highlights, "
       "tasks, and the transcript with speaker names and time stamps.",
       object({{"id", id}}, {"id"})},
      {std::string(names::getTranscript), "Read a transcript",
       "Read the transcript of a recording or a YouTube video. Give the id of a transcript "
       "already in Mivo, or a YouTube link: Mivo reads the video's captions when it has them and "
       "otherwise transcribes the audio on this Mac, with no API key and no limit. A long video "
       "without captions takes a while; if it is still running the reply says so and you can ask "
       "again.",
       object(
           {
               {"id", stringProperty("The id of a transcript already in Mivo.")},
               {"url", stringProperty("A YouTube link to transcribe, or to read again if Mivo "
                                      "already has it.")},
           },
           {})},
      {std::string(names::transcribeFile), "Transcribe a file",
       "Transcribe an audio or video file on this Mac with Mivo (MP3, M4A, WAV, AIFF, FLAC, MP4, "
       "MOV) and return the text. Nothing is uploaded. A long recording takes a while; if it is "
       "still running the reply says so and you can read it later with get_transcript.",
       object({{"path", stringProperty("The file's full path on this Mac.")}}, {"path"})},
  };
  return catalogue;
}

const Catalogue& catalogue() {
  static const Catalogue built = buildCatalogue();
  return built;
}

}  // namespace

const std::vector<AgentTool>& all() { return catalogue().tools; }

const AgentTool* find(std::string_view name) {
  for (const AgentTool& tool : all())
    if (textEqual(tool.name, name)) return &tool;
  return nullptr;
}

std::span<const std::string> argumentNames(std::string_view tool) {
  const std::vector<AgentTool>& tools = all();
  for (std::size_t i = 0; i < tools.size(); ++i)
    if (tools[i].name == tool) return catalogue().argumentNames[i];
  return {};
}

std::span<const std::string_view> kinds() { return kKinds; }

std::string_view instructions() { return kInstructions; }

}  // namespace mivo::AgentTools
