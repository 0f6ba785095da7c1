#include "app/tools/tool_replies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "app/import/file_types.h"
#include "app/store/note_text.h"
#include "app/tools/status_request.h"
#include "app/tools/tool_arguments.h"
#include "app/transcription/transcriber.h"
#include "library/agent_tools.h"
#include "library/file_descriptor.h"
#include "library/utf8.h"

namespace mivo::app {

const char* const kAccessOffText =
    "AI app access is switched off in Mivo's Integrations settings. The person can turn it on "
    "with the command: mivo-app settings access on";

namespace {

using AgentWire::Reply;
namespace names = AgentTools::names;

constexpr std::size_t kPreviewWords = 30;

// How many items a search names before its list, by their titles or
// aliases, and how many it offers when no item holds every word: enough for
// the one a question is about to be among them, few enough to read first.
constexpr std::size_t kNamedShown = 3;
constexpr std::size_t kNearestShown = 5;

// The most of any one field of an item that a call reads: a reply line is
// cut below AgentWire::kLineLimit bytes, so no reply shows more of it, and
// an item of any size costs a call no more than that.
constexpr auto kShownBytes = static_cast<std::size_t>(AgentWire::kLineLimit);

Reply ok(std::string text) { return Reply{std::move(text), false}; }

// `head`, then an item's long `text` and a line feed, copied once.
Reply okWithText(std::string head, const std::string& text) {
  head.reserve(head.size() + text.size() + 1);
  head += text;
  head += '\n';
  return ok(std::move(head));
}

const TranscriptionSettings& transcriptionOf(ToolContext& context) {
  if (!context.transcription) context.transcription = transcriptionSettings(context.store);
  return *context.transcription;
}

std::string nowLine(ToolContext& context) {
  return "Now: " + formatLocal(context.now()) + " (local time).\n";
}

std::string capitalised(std::string_view text) {
  std::string out(text);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// The text on one line, each run of spaces and line breaks made one space.
std::string oneLine(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::string heading(const Item& item) {
  std::string out = capitalised(itemLabel(item.kind, !item.file.empty()));
  if (kindRow(item.kind).ownTitle) out += " \"" + item.title + "\"";
  return out + " (id " + item.id + ")\n";
}

std::string bulletList(std::string_view label, const std::vector<std::string>& entries) {
  if (entries.empty()) return {};
  std::string out = "\n" + std::string(label) + ":\n";
  for (const std::string& entry : entries) out += "- " + entry + "\n";
  return out;
}

std::string commaList(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& entry : entries) out += (out.empty() ? "" : ", ") + entry;
  return out;
}

// What a search or listing looked at, when it was narrowed.
std::string filterLine(const Filter& filter) {
  std::vector<std::string> parts;
  if (filter.kinds.size() < kAllKinds.size()) {
    std::vector<std::string> names;
    for (Kind kind : filter.kinds) names.emplace_back(kindSettingLabel(kind));
    parts.push_back("only " + asciiLowerCase(commaList(names)));
  }
  if (filter.after) parts.push_back("from " + formatLocal(*filter.after));
  if (filter.before) parts.push_back("before " + formatLocal(*filter.before));
  if (parts.empty()) return {};
  return "Looked at: " + commaList(parts) + ".\n";
}

// The words, each quoted: "a", "b".
std::string quotedWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "\"" : ", \"") + word + "\"";
  return out;
}

// What a hit of a search that holds not every word lacks.
std::string lackingText(const Hit& hit) {
  return hit.lacking.empty() ? std::string() : ", lacks " + quotedWords(hit.lacking);
}

// The hits, numbered, each with the line `shown` gives it when not empty.
std::string hitList(const std::vector<Hit>& hits, std::string (*shown)(const Hit&)) {
  std::string out;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const Hit& hit = hits[i];
    out += "\n" + std::to_string(i + 1) + ". " + capitalised(itemLabel(hit.kind, hit.fromFile)) +
           " \"" + oneLine(hit.title) + "\" (id " + hit.id + ")" + lackingText(hit) + "\n   " +
           formatLocal(hit.date) + "\n";
    const std::string line = shown(hit);
    if (!line.empty()) out += "   " + oneLine(line) + "\n";
  }
  return out;
}

// A search's hit shows the passage that holds its words.
std::string passageLine(const Hit& hit) { return hit.passage; }

// A listed item shows its first words after the title (when the text starts
// with it), a note's without its Markdown; a transcript without text yet
// says how it stands.
std::string previewLine(const Hit& hit) {
  if (hit.state == TranscriptState::running) return "still running";
  if (hit.state == TranscriptState::failed)
    return firstWords("failed: " + hit.failure, kPreviewWords);
  const std::string text = kindRow(hit.kind).markdown ? noteText(hit.preview) : hit.preview;
  return firstWords(afterTitle(text, hit.title), kPreviewWords);
}

// Fetches one more than the limit to tell whether there are more.
std::string moreLine(std::vector<Hit>& hits, const Filter& filter) {
  if (static_cast<int>(hits.size()) <= filter.limit) return {};
  hits.pop_back();
  return "\nThere are more: narrow with kinds, after or before, or raise limit (at most " +
         std::to_string(AgentTools::kLimitMax) + ").\n";
}

// When no item holds every word: which words no item holds, and how many
// items hold each of the others, so that the next query can leave a word out
// or narrow the kinds.
std::string wordCounts(const std::vector<std::string>& words,
                       const std::vector<std::int64_t>& counts) {
  std::string none, some, kinds;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string word = "\"" + words[i] + "\"";
    if (counts[i] == 0) {
      none += (none.empty() ? "" : ", ") + word;
      // "meeting" or "meetings" in a query most often means the kind.
      std::string name = asciiLowerCase(words[i]);
      if (name.ends_with('s')) name.pop_back();
      if (const auto kind = kindNamed(name))
        kinds += "To look only in " + asciiLowerCase(kindSettingLabel(*kind)) + ", leave out " +
                 word + " and give kinds [\"" + std::string(kindName(*kind)) + "\"].\n";
      continue;
    }
    const std::string count =
        counts[i] > kCountLimit ? "over " + std::to_string(kCountLimit) : std::to_string(counts[i]);
    some += (some.empty() ? "" : ", ") + word + " " + count;
  }
  std::string out;
  if (!none.empty()) out += "In no item: " + none + ".\n";
  if (!some.empty())
    out += std::string(none.empty() ? "Items holding each word" : "Items holding each other word") +
           ": " + some + ".\n";
  return out + kinds;
}

// The items whose titles or aliases the words name, best first, before the
// list that is newest first: the note a question is about is often older
// than the notes that mention it.
std::string namedItems(const std::vector<Hit>& named, const std::string& query) {
  if (named.empty()) return {};
  std::string out = "Items whose title or alias names \"" + query + "\", best first:\n";
  for (const Hit& hit : named) {
    out += "- " + capitalised(itemLabel(hit.kind, hit.fromFile)) + " \"" + oneLine(hit.title) +
           "\" (id " + hit.id + ")";
    if (!hit.alias.empty()) out += ", alias \"" + oneLine(hit.alias) + "\"";
    out += ", " + formatLocal(hit.date) + lackingText(hit) + "\n";
  }
  return out + "\n";
}

// When no item holds every word: the counts of each word, then the items
// that hold the most of them, so that the first call still answers.
std::string nearestItems(const std::vector<std::string>& words, const Filter& filter,
                         ToolContext& context) {
  if (words.size() < 2) return {};
  const std::vector<std::int64_t> counts = context.store.itemsHolding(words, filter);
  std::string out = wordCounts(words, counts);
  const std::vector<Hit> nearest = context.store.holdingMost(words, counts, filter, kNearestShown);
  if (nearest.empty()) return out;
  return out + "\nItems holding the most of its words, best first:\n" +
         hitList(nearest, passageLine);
}

Reply searchLibrary(const JSONValue& arguments, ToolContext& context) {
  const std::string query = *stringArgument(arguments, "query", true);
  const std::vector<std::string> words = queryArgument(arguments);
  const Filter filter = filterArgument(arguments, context.integrations);
  Filter fetch = filter;
  ++fetch.limit;
  std::vector<Hit> hits = context.store.search(words, fetch);
  const std::string more = moreLine(hits, filter);
  for (Hit& hit : hits) hit.passage = oneLine(hit.passage);
  std::string text = nowLine(context) + filterLine(filter);
  if (hits.empty())
    return ok(text + "No item holds every word of \"" + query + "\".\n" +
              nearestItems(words, filter, context));
  text += namedItems(context.store.named(words, filter, kNamedShown), query);
  text += "Items holding every word of \"" + query + "\", newest first:\n";
  return ok(text + hitList(hits, passageLine) + more);
}

Reply listRecent(const JSONValue& arguments, ToolContext& context) {
  const Filter filter = filterArgument(arguments, context.integrations);
  Filter fetch = filter;
  ++fetch.limit;
  std::vector<Hit> hits = context.store.recent(fetch);
  const std::string more = moreLine(hits, filter);
  std::string text = nowLine(context) + filterLine(filter);
  if (hits.empty()) return ok(text + "No items.\n");
  return ok(text + "Most recent items, newest first:\n" + hitList(hits, previewLine) + more);
}

// The item `id` names, which must be of `kind`.
Item itemArgument(const JSONValue& arguments, Kind kind, ToolContext& context) {
  if (!context.integrations.allows(kind)) throw Error{switchedOffText(kind)};
  const std::string id = *stringArgument(arguments, "id", true);
  std::optional<Item> item = context.store.find(id, kShownBytes);
  if (!item)
    throw Error{"Argument \"id\": no item has the id \"" +
                visibleText(id.substr(0, kQuotedIdLimit)) + "\". Ids come from " +
                std::string(names::searchLibrary) + " and " + std::string(names::listRecent) + "."};
  if (item->kind != kind)
    throw Error{"Argument \"id\": " + id + " is a " + std::string(kindLabel(item->kind)) +
                ", not a " + std::string(kindLabel(kind)) + ". Read it with " +
                std::string(readerTool(item->kind)) + "."};
  return std::move(*item);
}

std::string lengthLine(const Item& item) {
  return item.duration > 0 ? "Length: " + formatDuration(item.duration) + "\n" : "";
}

Reply getDictation(const JSONValue& arguments, ToolContext& context) {
  const Item item = itemArgument(arguments, Kind::dictation, context);
  std::string text = heading(item) + "Said: " + formatLocal(item.date) + "\n" + lengthLine(item);
  if (!item.app.empty()) text += "Went to: " + item.app + "\n";
  return okWithText(text + "\n", item.text);
}

Reply getNote(const JSONValue& arguments, ToolContext& context) {
  const Item item = itemArgument(arguments, Kind::note, context);
  std::string text = heading(item) + "Date: " + formatLocal(item.date) + "\n";
  if (item.modified) text += "Modified: " + formatLocal(*item.modified) + "\n";
  text += lengthLine(item);
  if (!item.file.empty()) text += "File: " + item.file + "\n";
  if (!item.tags.empty()) text += "Tags: " + commaList(item.tags) + "\n";
  if (!item.aliases.empty()) text += "Aliases: " + commaList(item.aliases) + "\n";
  if (!item.summary.empty()) text += "Summary: " + item.summary + "\n";
  if (!item.properties.empty()) {
    text += "\nProperties:\n";
    for (const std::string& property : item.properties) text += property + "\n";
  }
  text += bulletList("Highlights", item.highlights) + bulletList("Tasks", item.tasks);
  return okWithText(text + "\nNote (Markdown):\n", item.text);
}

Reply getMeeting(const JSONValue& arguments, ToolContext& context) {
  const Item item = itemArgument(arguments, Kind::meeting, context);
  std::string text = heading(item) + "Date: " + formatLocal(item.date) + "\n" + lengthLine(item);
  if (!item.app.empty()) text += "App: " + item.app + "\n";
  if (!item.speakers.empty()) text += "Speakers: " + commaList(item.speakers) + "\n";
  if (!item.summary.empty()) text += "Summary: " + item.summary + "\n";
  text += bulletList("Highlights", item.highlights) + bulletList("Tasks", item.tasks);
  text += "\nTranscript:\n";
  std::size_t size = text.size();
  for (const Segment& s : item.segments) size += s.speaker.size() + s.text.size() + 16;
  text.reserve(size);
  for (const Segment& s : item.segments) {
    if (isTimed(s)) text += "[" + formatPosition(s.start) + "] ";
    text += s.speaker + ": " + s.text + "\n";
  }
  return ok(text);
}

// A transcript as it stands: its text when done; when still running, that
// and how to read it later; when failed, why (an error reply).
Reply transcriptReply(const Item& item) {
  std::string text = heading(item) + "Date: " + formatLocal(item.date) + "\n" + lengthLine(item);
  text +=
      (youTubeVideo(item.source) ? "Source: YouTube video " : "Source: file ") + item.source + "\n";
  if (item.state == TranscriptState::running)
    return ok(text + "State: still running. Read it later with " +
              std::string(names::getTranscript) + " and the id " + item.id + ".\n");
  if (item.state == TranscriptState::failed)
    return Reply{text + "State: failed: " +
                     (item.failure.empty() ? std::string("no reason was kept.") : item.failure) +
                     "\n",
                 true};
  return okWithText(text + "\n", item.text);
}

// What a call answers when a transcription job has nothing more to say:
// the transcript as it stands, or why the job did not start.
Reply settledReply(const JobProgress& progress, ToolContext& context) {
  if (!progress.error.empty()) throw Error{progress.error};
  const std::optional<Item> item = context.store.find(progress.id, kShownBytes);
  if (!item) throw Error{"The transcript " + progress.id + " is no longer in Mivo's library."};
  return transcriptReply(*item);
}

// What a call answers once the job has ended, or after the short wait:
// at once when the job has ended already, else a wait for it.
using Answer = std::variant<Reply, JobWait>;
Answer awaitTranscript(std::shared_ptr<JobTicket> job, int waitSeconds, ToolContext& context) {
  const JobProgress progress = context.jobs->progress(*job);
  if (progress.settled) return settledReply(progress, context);
  return JobWait{std::move(job),
                 std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds)};
}

// A transcript in the library: its reply, or while its job runs (and jobs
// are served) a wait for the job.
Answer transcriptOrWait(const Item& item, ToolContext& context) {
  if (item.state != TranscriptState::running || context.jobs == nullptr)
    return transcriptReply(item);
  return awaitTranscript(context.jobs->jobOf(item.id), transcriptionOf(context).waitSeconds,
                         context);
}

Answer getTranscript(const JSONValue& arguments, ToolContext& context) {
  const auto id = stringArgument(arguments, "id", false);
  const auto url = stringArgument(arguments, "url", false);
  if (id && url) throw Error{"Give either \"id\" or \"url\", not both."};
  if (!id && !url) throw Error{"Give \"id\" (a transcript in Mivo) or \"url\" (a YouTube link)."};
  if (id) return transcriptOrWait(itemArgument(arguments, Kind::transcript, context), context);
  if (!context.integrations.allows(Kind::transcript))
    throw Error{switchedOffText(Kind::transcript)};
  const auto video = youTubeVideo(*url, false);
  if (!video)
    throw Error{
        "Argument \"url\" is not a YouTube link. Give one such as "
        "https://www.youtube.com/watch?v=... or https://youtu.be/...; for a file on this "
        "machine, use " +
        std::string(names::transcribeFile) + "."};
  const TranscriptionSettings& settings = transcriptionOf(context);
  const std::optional<Item> known = context.store.findVideo(*video, kShownBytes);
  // A job's transcript made by other commands than those set up now is
  // fetched again; one imported (no commands) is kept.
  const bool remade = known && !known->madeWith.empty() && !settings.videoFetcher.empty() &&
                      context.jobs != nullptr && known->madeWith != transcriptMaker(settings, true);
  if (known && known->state != TranscriptState::failed && !remade)
    return transcriptOrWait(*known, context);
  if (settings.videoFetcher.empty() || context.jobs == nullptr)
    throw Error{
        "This video is not in Mivo's library, and this machine cannot fetch videos: no video "
        "fetcher is set up. The person can set one up with mivo-app settings video-fetcher."};
  return awaitTranscript(context.jobs->startVideo(context.store, *video, settings),
                         settings.waitSeconds, context);
}

Answer transcribeFile(const JSONValue& arguments, ToolContext& context) {
  if (!context.integrations.allows(Kind::transcript))
    throw Error{switchedOffText(Kind::transcript)};
  const std::string path = *stringArgument(arguments, "path", true);
  if (!path.starts_with('/'))
    throw Error{"Argument \"path\" must be a full path, starting with \"/\"."};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    throw Error{"Argument \"path\": there is no file at " + path + "."};
  if (!S_ISREG(info.st_mode)) throw Error{"Argument \"path\": " + path + " is not a file."};
  if (!isRecordingPath(path))
    throw Error{"Argument \"path\": Mivo transcribes " +
                fileTypeNames({FileForm::recording}, "and") + " files, and " + path +
                " is not one."};
  const FileDescriptor readable(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!readable) throw Error{"Argument \"path\": " + path + " cannot be read."};
  const TranscriptionSettings& settings = transcriptionOf(context);
  if (settings.transcriber.empty() || context.jobs == nullptr)
    throw Error{"No transcriber is set up on this machine, so Mivo cannot transcribe " + path +
                ". The person can set one up with mivo-app settings transcriber. Transcripts "
                "already in Mivo can be found with " +
                std::string(names::searchLibrary) + "."};
  return awaitTranscript(context.jobs->startFile(context.store, path, settings),
                         settings.waitSeconds, context);
}

// The app's handler of each tool in the catalogue, bound by its name.
struct Handler {
  std::string_view tool;
  Answer (*run)(const JSONValue& arguments, ToolContext& context);
};

// The handlers that never wait, as the table takes them.
template <Reply (*run)(const JSONValue&, ToolContext&)>
Answer replying(const JSONValue& arguments, ToolContext& context) {
  return run(arguments, context);
}

constexpr Handler kHandlers[] = {
    {names::searchLibrary, replying<searchLibrary>}, {names::listRecent, replying<listRecent>},
    {names::getDictation, replying<getDictation>},   {names::getNote, replying<getNote>},
    {names::getMeeting, replying<getMeeting>},       {names::getTranscript, getTranscript},
    {names::transcribeFile, transcribeFile},
};

// A fault of the store or the request, as the reply that says it.
Reply errorReply(const Error& error) {
  if (error.source == Error::Source::store)
    return Reply{std::string("Mivo could not read its library: ") + error.what(), true};
  return Reply{error.what(), true};
}

Reply statusReply(const ToolContext& context) {
  return ok(statusText({::getpid(), std::string(context.library), std::string(context.version)}));
}

}  // namespace

std::variant<Reply, JobWait> answer(const AgentWire::Request& request, ToolContext& context) {
  if (request.tool == kStatusRequest) return statusReply(context);
  try {
    context.integrations = context.store.integrations();
    context.transcription.reset();
    if (!context.integrations.access) return Reply{kAccessOffText, true};
    const auto handler = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                                      [&](const Handler& h) { return h.tool == request.tool; });
    const AgentTool* tool =
        handler == std::end(kHandlers) ? nullptr : AgentTools::find(handler->tool);
    if (tool == nullptr)
      return Reply{
          "Mivo has no tool named \"" + request.tool.substr(0, kQuotedToolNameLimit) + "\".", true};
    checkArgumentNames(request.arguments, *tool);
    return handler->run(request.arguments, context);
  } catch (const Error& error) {
    return errorReply(error);
  }
}

bool waitIsOver(const JobWait& wait, TranscriptionJobs& jobs,
                std::chrono::steady_clock::time_point now) {
  const JobProgress progress = jobs.progress(*wait.job);
  return progress.settled || (progress.written && now >= wait.until);
}

Reply answerAfterWait(const JobWait& wait, ToolContext& context) {
  try {
    return settledReply(context.jobs->progress(*wait.job), context);
  } catch (const Error& error) {
    return errorReply(error);
  }
}

std::vector<std::string_view> handledTools() {
  std::vector<std::string_view> tools;
  for (const Handler& handler : kHandlers) tools.push_back(handler.tool);
  return tools;
}

}  // namespace mivo::app
