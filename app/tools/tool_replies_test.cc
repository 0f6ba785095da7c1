// The seven tools as AI apps see them: each reply's text, and the faults
// that come back as error replies, through the socket and through mivo-mcp.
#include "app/tools/tool_replies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <span>
#include <tuple>

#include "library/agent_tools.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

using ::testing::HasSubstr;
using testkit::AppRun;
using testkit::contains;
using testkit::idsIn;
using testkit::runApp;
using testkit::ServedApp;

// The ids of a search's list of items holding every word, without those
// named before it.
std::vector<std::string> listedIds(const std::string& text) {
  // Cuts the reply at the marker that ends the heading of the list of items holding every word, so
  // ids in the title-or-alias block above it are skipped; in the Lisbon-budget reply note0001 sits
  // in both and is counted once. A reply without that list, as when no item holds every word,
  // gives an empty vector, which is what the cases expecting {} compare against.
  const std::size_t list = text.find(", newest first:\n");
  return list == std::string::npos ? std::vector<std::string>{} : idsIn(text.substr(list));
}

// A query, the ids of the items its search finds, and a line the reply
// shows ("" when none is checked).
using SearchCase = std::tuple<const char*, std::vector<std::string>, const char*>;

// Searches `app` for each case's query; `ids` picks the ids out of a reply.
void expectSearches(ServedApp& app, std::span<const SearchCase> cases,
                    std::vector<std::string> (*ids)(const std::string&)) {
  // Each query is pasted into the JSON unescaped, so a case's query must not hold a double quote
  // or a backslash; the expected ids are compared in order, so they must be listed as the reply
  // lists them.
  for (const auto& [query, expected, passage] : cases) {
    // Labels any failure inside this pass with the query, since the expectations alone do not say
    // which case broke.
    SCOPED_TRACE(query);
    const AgentWire::Reply reply =
        app.call("search_library", R"({"query":")" + std::string(query) + R"("})");
    EXPECT_FALSE(reply.isError) << reply.text;
    EXPECT_EQ(ids(reply.text), expected) << reply.text;
    EXPECT_TRUE(contains(reply.text, passage)) << reply.text;
  }
}

// The catalogue AI apps are shown and the app's own table must name the same tools in the same
// order, so a tool added to one without the other, or moved in one, fails here.
TEST(Tools, TheAppAnswersEveryToolOfTheCatalogue) {
  std::vector<std::string_view> catalogue;
  for (const AgentTool& tool : AgentTools::all()) catalogue.push_back(tool.name);
  EXPECT_EQ(handledTools(), catalogue);
}

// Goes end to end through the server: one JSON-RPC line in, one line out. The expected line has
// each object's members in alphabetical order (id before jsonrpc, content before isError, text
// before type), so the comparison holds only while the server writes them that way.
TEST(Tools, SearchThroughTheServerShowsNowAndEachHit) {
  ServedApp app;
  const std::string out = app.server(
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"search_library","arguments":{"query":"Lisbon budget"}}})"
      "\n");
  // The title "Ideas for the Lisbon offsite" holds only one of the two words, but its item holds
  // "budget" in its text, so it is named first with no "lacks"; the list below stays newest first,
  // the note of 10 December before the dictation of 8 December.
  EXPECT_EQ(
      out,
      R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"Now: Saturday 12 December 2026, 21:50 (local time).\n)"
      R"(Items whose title or alias names \"Lisbon budget\", best first:\n)"
      R"(- Voice note \"Ideas for the Lisbon offsite\" (id note0001), Thursday 10 December 2026, 08:05\n\n)"
      R"(Items holding every word of \"Lisbon budget\", newest first:\n\n)"
      R"(1. Voice note \"Ideas for the Lisbon offsite\" (id note0001)\n   Thursday 10 December 2026, 08:05\n)"
      R"(   A walking tour; A budget dinner\n\n)"
      R"(2. Dictation \"Reply to Sarah about the offsite\" (id dict0001)\n   Tuesday 8 December 2026, 09:12\n)"
      R"(   the budget is approved, book the venue in Lisbon.\n","type":"text"}],"isError":false}})"
      "\n");
}

// Each case sends its arguments exactly as written and expects the ids of the list holding every
// word, newest first.
TEST(Tools, SearchSemantics) {
  ServedApp app;
  // The date cases turn on the meeting at 14:00 local on 1 December, which is 13:00Z: "after"
  // keeps an item at exactly its time and "before" drops it, so the meeting is in the after-14:00
  // and after-13:00:00.000Z lists but in neither before-14:00 list, and half a second past 13:00Z
  // moves it from the after side to the before side.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"query":"budget"})", {"note0001", "dict0001", "meet0001", "dict0002", "tran0001"}},
      {R"({"query":"BUDGETS"})", {"note0001", "dict0001", "meet0001", "dict0002", "tran0001"}},
      {R"({"query":"budget lisbon venue"})", {"dict0001"}},
      {R"({"query":"budget","kinds":["meeting","transcript"]})", {"meet0001", "tran0001"}},
      {R"({"query":"budget","after":"2026-12-01 14:00"})", {"note0001", "dict0001", "meet0001"}},
      {R"({"query":"budget","before":"2026-12-01 14:00"})", {"dict0002", "tran0001"}},
      {R"({"query":"budget","after":"2026-11-01","before":"2026-12-09"})",
       {"dict0001", "meet0001", "dict0002"}},
      // ISO 8601 date-times, in local time or converted to it (UTC+1 in December).
      {R"({"query":"budget","after":"2026-12-01T14:00"})", {"note0001", "dict0001", "meet0001"}},
      {R"({"query":"budget","after":"2026-12-01T13:00:00Z"})",
       {"note0001", "dict0001", "meet0001"}},
      {R"({"query":"budget","before":"2026-12-01T14:00:00+01:00"})", {"dict0002", "tran0001"}},
      // As JavaScript writes them: the meeting is at 13:00:00Z exactly.
      {R"({"query":"budget","after":"2026-12-01T13:00:00.000Z"})",
       {"note0001", "dict0001", "meet0001"}},
      {R"({"query":"budget","after":"2026-12-01T13:00:00.500Z"})", {"note0001", "dict0001"}},
      {R"({"query":"budget","before":"2026-12-01T13:00:00.500Z"})",
       {"meet0001", "dict0002", "tran0001"}},
      // Repeated words count once; control characters are spaces.
      {R"({"query":"budget Budget BUDGET"})",
       {"note0001", "dict0001", "meet0001", "dict0002", "tran0001"}},
      {R"({"query":"budget\u0000lisbon\u001fvenue"})", {"dict0001"}},
      {R"({"query":"budget","limit":2})", {"note0001", "dict0001"}},
      {R"({"query":"budget","limit":50})",
       {"note0001", "dict0001", "meet0001", "dict0002", "tran0001"}},
      {R"({"query":"travel line"})", {"meet0001"}},
      {R"({"query":"Tom Lee"})", {"meet0001"}},
      {R"({"query":"walking tour"})", {"note0001"}},
      // Quotes and operators are only words.
      {R"({"query":"\"AND\" NEAR OR"})", {"tran0002"}},
      {R"({"query":"budget OR unknownword"})", {}},
      {R"({"query":"lisbon NOT"})", {}},
      {R"({"query":"offsite*"})", {"note0001", "dict0001"}},
      {R"({"query":"offs*"})", {}},
      {R"({"query":"title:budget"})", {}},
      {R"({"query":"\"budget) OR (\"lisbon"})", {}},
      {R"x({"query":"NEAR(budget lisbon)"})x", {}},
  };
  // Besides the ids, the footer "There are more" must appear exactly when the limit cut the list:
  // "budget" has five hits, so only limit 2 cuts, while limit 50 and the default show all five.
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments);
    const AgentWire::Reply reply = app.call("search_library", arguments);
    EXPECT_FALSE(reply.isError) << reply.text;
    EXPECT_EQ(listedIds(reply.text), expected) << reply.text;
    EXPECT_EQ(contains(reply.text, "There are more"),
              std::string(arguments).find("limit\":2") != std::string::npos);
  }
}

// The night the clocks go from 02:00 to 03:00, a time of the skipped hour is
// the instant of the skip: a range from 02:30 to 03:01 holds the first
// minute of summer time, and what was said in it.
TEST(Tools, ARangeFromTheSkippedHourHoldsTheMinuteAfterIt) {
  // Copies the first known item and gives it a new id and a time 30 seconds into summer time,
  // 03:00:30 at UTC+2, so it lies inside the range only if 02:30 resolves to 03:00.
  Item said = testkit::knownItems()[0];
  said.id = "dict0003", said.date = *parseTimestamp("2026-03-29T03:00:30+02:00");
  ServedApp app({said});
  const AgentWire::Reply reply =
      app.call("list_recent", R"({"after":"2026-03-29 02:30","before":"2026-03-29 03:01"})");
  EXPECT_FALSE(reply.isError) << reply.text;
  EXPECT_EQ(idsIn(reply.text), (std::vector<std::string>{"dict0003"})) << reply.text;
  // The reply restates the bounds as resolved, so the skipped 02:30 shows as 03:00.
  EXPECT_TRUE(contains(reply.text,
                       "from Sunday 29 March 2026, 03:00, before Sunday 29 March "
                       "2026, 03:01.\n"))
      << reply.text;
}

// With no arguments every item of the known library is listed newest first, six in all, after the
// line giving the fixed now; a meeting's preview is its summary.
TEST(Tools, ListRecent) {
  ServedApp app;
  const AgentWire::Reply all = app.call("list_recent", "{}");
  EXPECT_EQ(idsIn(all.text), (std::vector<std::string>{"note0001", "dict0001", "meet0001",
                                                       "dict0002", "tran0001", "tran0002"}));
  EXPECT_TRUE(all.text.starts_with("Now: Saturday 12 December 2026, 21:50 (local time).\n"))
      << all.text;
  EXPECT_TRUE(contains(all.text, "   The team agreed the quarterly budget.\n")) << all.text;
  // dict0001 is said at 09:12 exactly and "before" excludes its own instant, so the newest
  // dictation before it, dict0002, is the one the limit of 1 keeps; the "Looked at" line restates
  // the kind and bound that narrowed the list.
  const AgentWire::Reply some =
      app.call("list_recent", R"({"kinds":["dictation"],"before":"2026-12-08 09:12","limit":1})");
  EXPECT_EQ(idsIn(some.text), (std::vector<std::string>{"dict0002"}));
  EXPECT_TRUE(
      contains(some.text, "Looked at: only dictations, before Tuesday 8 December 2026, 09:12.\n"))
      << some.text;
}

// The meeting is read through the server and the other kinds through the direct call, so both
// paths are checked. Positions gain an hour field only from the first hour on, as [1:00:05] shows
// next to [00:05].
TEST(Tools, ReadEachKind) {
  ServedApp app;
  EXPECT_EQ(app.callThroughServer("get_meeting", R"({"id":"meet0001"})").text,
            "Meeting \"Quarterly budget review\" (id meet0001)\n"
            "Date: Tuesday 1 December 2026, 14:00\n"
            "Length: 1 h\n"
            "App: Zoom\n"
            "Speakers: Anna Berg, Tom Lee\n"
            "Summary: The team agreed the quarterly budget.\n"
            "\nHighlights:\n- Budget approved\n"
            "\nTasks:\n- Tom sends the final numbers\n"
            "\nTranscript:\n"
            "[00:05] Anna Berg: Welcome, today we review the quarterly budget.\n"
            "[00:41] Tom Lee: The travel line is over by ten percent.\n"
            "[1:00:05] Anna Berg: Let's close there.\n");
  EXPECT_EQ(
      app.call("get_dictation", R"({"id":"dict0001"})").text,
      "Dictation (id dict0001)\nSaid: Tuesday 8 December 2026, 09:12\nLength: 42 s\nWent to: "
      "Mail\n\n"
      "Reply to Sarah about the offsite: the budget is approved, book the venue in Lisbon.\n");
  EXPECT_EQ(app.call("get_note", R"({"id":"note0001"})").text,
            "Voice note \"Ideas for the Lisbon offsite\" (id note0001)\n"
            "Date: Thursday 10 December 2026, 08:05\nLength: 3 min 5 s\nTags: offsite, ideas\n"
            "Summary: Activities for the offsite.\n\nHighlights:\n- A walking tour on day one\n"
            "\nTasks:\n- Ask Sarah about the dinner\n\nNote (Markdown):\n"
            "# Ideas for the Lisbon offsite\n\n- A walking tour\n- A budget dinner\n");
  const std::string video =
      "Transcript \"How compilers optimise loops\" (id tran0001)\n"
      "Date: Saturday 3 October 2026, 19:30\nLength: 21 min\n"
      "Source: YouTube video https://www.youtube.com/watch?v=dQw4w9WgXcQ\n\n"
      "Today we look at loop unrolling and why the budget of registers matters.\n";
  EXPECT_EQ(app.call("get_transcript", R"({"id":"tran0001"})").text, video);
  // The short link form gives the very reply the id gives, so a link finds the item stored under
  // the watch form of the same video.
  EXPECT_EQ(app.call("get_transcript", R"({"url":"https://youtu.be/dQw4w9WgXcQ"})").text, video);
  // An item transcribed from a file names its path as the source instead of a link.
  EXPECT_TRUE(contains(app.call("get_transcript", R"({"id":"tran0002"})").text,
                       "Source: file /home/me/Recordings/architect.m4a\n"));
}

// Every case must come back with isError set and a text holding its expected fragment; fragments
// are checked as substrings, so some are only the start of a longer message.
TEST(Tools, BadArgumentsNameTheArgument) {
  ServedApp app;
  testkit::TempFolder files;
  // The audio file's extension is upper case, yet its case expects the no-transcriber message that
  // comes after the format check, while the .txt file is refused by format.
  const std::string audio = files.path() + "/talk.M4A", text = files.path() + "/notes.txt";
  std::ofstream(audio) << "x";
  std::ofstream(text) << "x";
  // The transcription cases stop at successive checks: a relative path, a missing file, a folder,
  // a wrong format, and finally no transcriber on this machine.
  const std::tuple<const char*, std::string, const char*> cases[] = {
      {"search_library", "{}", "Argument \"query\" is missing."},
      {"search_library", R"({"query":5})", "Argument \"query\" must be a string, not a number."},
      {"search_library", R"({"query":" * - "})", "Argument \"query\" holds no words"},
      {"search_library", R"({"query":"x","limit":0})",
       "Argument \"limit\" must be a whole number from 1 to 50; 0 is not."},
      {"list_recent", R"({"limit":51})",
       "Argument \"limit\" must be a whole number from 1 to 50; 51 is not."},
      {"list_recent", R"({"limit":2.5})",
       "Argument \"limit\" must be a whole number from 1 to 50; 2.5 is not."},
      {"list_recent", R"({"limit":"5"})",
       "Argument \"limit\" must be a whole number from 1 to 50, not a string."},
      {"list_recent", R"({"kinds":"meeting"})",
       "Argument \"kinds\" must be an array of kind names"},
      {"list_recent", R"({"kinds":["memo"]})",
       "Argument \"kinds\" holds \"memo\", which is not a kind"},
      {"list_recent", R"({"kinds":[]})", "Argument \"kinds\" is empty"},
      {"list_recent", R"({"kinds":[null]})",
       "Argument \"kinds\" must hold kind names only, not null."},
      {"list_recent", R"({"after":"2026-13-01"})",
       "Argument \"after\" must be a local date \"YYYY-MM-DD\", a local date and time "
       "\"YYYY-MM-DD HH:MM\", or an ISO 8601 date and time \"YYYY-MM-DDTHH:MM[:SS[.fff]]\" with "
       "\"Z\" or \"+HH:MM\" for another zone; \"2026-13-01\" is not one."},
      {"list_recent", R"({"after":"2026-12-01T25:00Z"})", "Argument \"after\" must be"},
      {"search_library",
       R"({"query":"a b c d e f g h i j k l m n o p q r s t u v w x y z A B )"
       R"(aa bb cc dd ee ff gg"})",
       "Argument \"query\" holds more than 32 different words; at most 32 are looked for."},
      {"search_library", R"({"query":"budget )" + std::string(101, 'x') + R"("})",
       "Argument \"query\" holds a word of more than 100 bytes"},
      {"list_recent", R"({"before":"yesterday"})", "Argument \"before\" must be a local date"},
      {"list_recent", R"({"after":"2026-12-02","before":"2026-12-01"})",
       "\"after\" must be earlier than \"before\""},
      {"list_recent", R"({"id":"x"})",
       "Unknown argument \"id\": list_recent takes kinds, limit, after, before."},
      {"list_recent", "[1]", "The arguments of list_recent must be an object, not an array."},
      {"get_note", "{}", "Argument \"id\" is missing."},
      {"get_note", R"({"id":"nope"})", "Argument \"id\": no item has the id \"nope\"."},
      // An id is quoted whole, its controls escaped: a NUL cut the text.
      {"get_note", R"({"id":"a\u0000b"})", "no item has the id \"a\\x00b\". Ids come from"},
      {"get_note", R"({"id":"meet0001"})",
       "Argument \"id\": meet0001 is a meeting, not a voice note. Read it with get_meeting."},
      {"get_dictation", R"({"id":"tran0001"})",
       "is a transcript, not a dictation. Read it with get_transcript."},
      {"get_transcript", "{}", "Give \"id\" (a transcript in Mivo) or \"url\" (a YouTube link)."},
      {"get_transcript", R"({"id":"tran0001","url":"https://youtu.be/dQw4w9WgXcQ"})", "not both"},
      {"get_transcript", R"({"url":"https://vimeo.com/1"})",
       "Argument \"url\" is not a YouTube link."},
      {"get_transcript", R"({"url":"https://youtu.be/aaaaaaaaaaa"})",
       "This video is not in Mivo's library, and this machine cannot fetch videos"},
      {"get_transcript", R"({"url":"https://youtube.com@evil.example/watch?v=dQw4w9WgXcQ"})",
       "Argument \"url\" is not a YouTube link."},
      {"get_transcript", R"({"url":"www.youtube.com/watch?v=dQw4w9WgXcQ"})",
       "Argument \"url\" is not a YouTube link."},
      {"transcribe_file", R"({"path":"talk.m4a"})", "Argument \"path\" must be a full path"},
      {"transcribe_file", R"({"path":")" + files.path() + R"(/none.mp3"})",
       "Argument \"path\": there is no file at"},
      {"transcribe_file", R"({"path":")" + files.path() + R"("})", "is not a file."},
      {"transcribe_file", R"({"path":")" + text + R"("})",
       "Mivo transcribes MP3, M4A, WAV, AIFF, FLAC, MP4 and MOV files"},
      {"transcribe_file", R"({"path":")" + audio + R"("})",
       "No transcriber is set up on this machine, so Mivo cannot transcribe"},
      {"make_coffee", "{}", "Mivo has no tool named \"make_coffee\"."},
  };
  // The tool name and arguments label each failure, as several cases share a tool.
  for (const auto& [tool, arguments, expected] : cases) {
    SCOPED_TRACE(std::string(tool) + " " + arguments);
    const AgentWire::Reply reply = app.call(tool, arguments);
    EXPECT_TRUE(reply.isError);
    EXPECT_TRUE(contains(reply.text, expected)) << reply.text;
  }
}

// Each odd query holds a NUL, which counts as a space, so it is a plain search for "budget" and
// must not fail; the plain searches after it must still list all five budget items, whichever
// worker answers them.
TEST(Tools, AFailedQueryLeavesEveryWorkerReady) {
  // A query that once failed inside SQLite left its worker's kept statement
  // halted, so that every later search on that worker failed too.
  ServedApp app;
  // Forty odd queries are sent before any plain one.
  for (int i = 0; i < 40; ++i) {
    const AgentWire::Reply odd = app.call("search_library", R"({"query":"budget\u0000"})");
    ASSERT_FALSE(odd.isError) << odd.text;
  }
  for (int i = 0; i < 8; ++i) {
    const AgentWire::Reply plain = app.call("search_library", R"({"query":"budget"})");
    EXPECT_FALSE(plain.isError) << plain.text;
    EXPECT_EQ(listedIds(plain.text).size(), 5u) << plain.text;
  }
}

// The query is 70,000 bytes of one word; since repeats count once it stays under the limit of 32
// different words and finds the same five items as "budget" alone.
TEST(Tools, TenThousandRepeatsOfAWordAreOneWord) {
  ServedApp app;
  std::string query;
  for (int i = 0; i < 10000; ++i) query += "budget ";
  const AgentWire::Reply reply = app.call("search_library", R"({"query":")" + query + R"("})");
  EXPECT_FALSE(reply.isError);
  EXPECT_EQ(listedIds(reply.text).size(), 5u);
}

// A limit of zero makes every search and listing overrun, so the exact text of each timeout is
// checked.
TEST(Tools, PastItsTimeLimitACallSaysHowToNarrowIt) {
  ServedApp app;
  app.setTimeLimit(std::chrono::milliseconds(0));
  const AgentWire::Reply search = app.call("search_library", R"({"query":"budget"})");
  EXPECT_TRUE(search.isError);
  EXPECT_EQ(search.text,
            "The search was too broad to finish in time. Narrow it: leave out common words, or "
            "give kinds, after or before.");
  const AgentWire::Reply list = app.call("list_recent", "{}");
  EXPECT_TRUE(list.isError);
  EXPECT_TRUE(contains(list.text, "Listing took too long.")) << list.text;
  // Restoring kDefaultTimeLimit shows a timed-out call leaves the app able to answer the same
  // search.
  app.setTimeLimit(kDefaultTimeLimit);
  EXPECT_FALSE(app.call("search_library", R"({"query":"budget"})").isError);
}

// Counts are taken within the kinds asked for: "budget" is in five items in all but in two among
// voice notes and meetings, note0001 and meet0001. A word in no item gets its own line, and for a
// kind's name, a hint to give kinds instead.
TEST(Tools, WhenNoItemHoldsEveryWordTheReplyCountsEachWord) {
  ServedApp app;
  const std::pair<const char*, const char*> cases[] = {
      {R"({"query":"the meeting about the budget"})",
       "No item holds every word of \"the meeting about the budget\".\n"
       "In no item: \"meeting\".\n"
       "Items holding each other word: \"the\" 6, \"about\" 3, \"budget\" 5.\n"
       "To look only in meetings, leave out \"meeting\" and give kinds [\"meeting\"].\n"},
      // The words are those the index finds: "Sarah's" is Sarah and s.
      {R"({"query":"Sarah's budget?"})",
       "No item holds every word of \"Sarah's budget?\".\n"
       "Items holding each word: \"Sarah\" 2, \"s\" 1, \"budget\" 5.\n"},
      {R"({"query":"walking budget review","kinds":["note","meeting"]})",
       "Looked at: only voice notes, meetings.\n"
       "No item holds every word of \"walking budget review\".\n"
       "Items holding each word: \"walking\" 1, \"budget\" 2, \"review\" 1.\n"},
      {R"({"query":"zebra"})", "No item holds every word of \"zebra\".\n"},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments);
    const AgentWire::Reply reply = app.call("search_library", arguments);
    // Finding nothing is an answer, not a fault, so isError stays false.
    EXPECT_FALSE(reply.isError);
    // Then the items holding the most of the words (see below).
    EXPECT_TRUE(reply.text.starts_with("Now: Saturday 12 December 2026, 21:50 (local time).\n" +
                                       std::string(expected)))
        << reply.text;
  }
}

// Replaces the fifth known item's text, the transcript tran0001: "Registers" opens it, the two
// words of the "unrolling speed" case sit past 30,000 bytes of filler, and "end" closes it after
// 300,000 more bytes.
TEST(Tools, PassagesShowTheFieldThatMatchedWithoutTheTitle) {
  std::vector<Item> items = testkit::knownItems();
  // A long transcript with the words far apart and then close together, and
  // one word at its very end, past what a search reads of it at first.
  Item& talk = items[4];
  std::string filler, longFiller;
  // Each "and so on " is 10 bytes, so 3,000 repeats make 30,000 bytes and 30,000 repeats make
  // 300,000.
  for (int i = 0; i < 3000; ++i) filler += "and so on ";
  for (int i = 0; i < 30000; ++i) longFiller += "and so on ";
  talk.text = "Registers first. " + filler + "Loop unrolling trades code size for speed. " +
              longFiller + "The end.";
  ServedApp app(items);
  const std::pair<const char*, const char*> cases[] = {
      {R"({"query":"numbers"})", "   Tasks: Tom sends the final numbers\n"},
      {R"({"query":"activities"})", "   Summary: Activities for the offsite.\n"},
      // Words only in the tags: the body's opening says more.
      {R"({"query":"ideas"})",
       "(id note0001)\n   Thursday 10 December 2026, 08:05\n"
       "   A walking tour; A budget dinner\n"},
      {R"({"query":"approved"})", "   the budget is approved, book the venue in Lisbon.\n"},
      {R"({"query":"quarterly welcome"})",
       "   [00:05] Anna Berg: Welcome, today we review the quarterly budget.\n"},
      {R"({"query":"unrolling speed","kinds":["transcript"]})",
       "   …so on and so on and so on Loop unrolling trades code size for speed. and so on "
       "and so on and so on…\n"},
      {R"({"query":"registers","kinds":["transcript"]})",
       "   Registers first. and so on and so on and so on and so on and so on and so on and so "
       "on and…\n"},
      {R"({"query":"end","kinds":["transcript"]})",
       "   …on and so on and so on and so on and so on and so on and so on and so on The end.\n"},
  };
  // Passages are cut at whole words and marked with "…" where text was left out: none before an
  // item's opening words, none after its closing ones.
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments);
    const AgentWire::Reply reply = app.call("search_library", arguments);
    EXPECT_TRUE(contains(reply.text, expected)) << reply.text;
  }
  // Previews of the newest items: a note's text without its Markdown and
  // title, a dictation's after the words that make its title.
  const std::string recent = app.call("list_recent", R"({"limit":2})").text;
  EXPECT_TRUE(contains(recent,
                       "(id note0001)\n   Thursday 10 December 2026, 08:05\n"
                       "   A walking tour; A budget dinner\n"))
      << recent;
  EXPECT_TRUE(contains(recent, "   the budget is approved, book the venue in Lisbon.\n")) << recent;
}

// A small vault as note apps keep one: a hub note, older than the daily
// notes tagged with its name, a note known by an alias, and a note whose
// words are only in its title.
std::vector<Item> hubVault() {
  // The note helper returns a reference into the vector, which the next emplace_back may move, so
  // each caller sets aliases or tags on it before adding the next note.
  std::vector<Item> items;
  const auto note = [&items](const char* id, const char* title, const char* date,
                             std::string text) -> Item& {
    Item item;
    item.kind = Kind::note, item.id = id, item.title = title;
    item.date = *parseTimestamp(date), item.text = std::move(text);
    return items.emplace_back(std::move(item));
  };
  note("hub00001", "Project Alpha", "2026-11-02T09:00",
       "# Project Alpha\n\nGoals, people and open points of the launch.")
      .aliases = {"Alpha"};
  // Day numbers are pasted after "2026-12-0", which gives valid dates and ids only for days 1 to
  // 9; six standups, 1 to 6 December, each tagged project/alpha.
  for (int day = 1; day <= 6; ++day) {
    const std::string date = "2026-12-0" + std::to_string(day);
    note(("day0000" + std::to_string(day)).c_str(), ("Standup " + date).c_str(),
         (date + "T09:00").c_str(), "# Standup " + date + "\n\nAlpha status is green.")
        .tags = {"project/alpha"};
  }
  Item& roadmap = note("road0001", "Roadmap", "2026-10-01T10:00",
                       "# Roadmap\n\nQ1 is the beta, Q2 the launch.");
  // Set before the next note is added, while the reference still points into the vector.
  roadmap.aliases = {"Alpha plan"}, roadmap.tags = {"planning"};
  note("dent0001", "Dentist", "2026-09-10T08:00",
       "# Dentist\n\nDr. Weber, Tuesday 10:30, bring the insurance card.");
  return items;
}

// The items a search's words name by title or alias come first, before the
// list that stays newest first: every word before all but one, a title
// before an alias.
TEST(Tools, ANoteNamedByTheWordsComesBeforeTheNewerOnesThatMentionIt) {
  // The hub's date, 2 November, is older than every standup, so it can only come first through the
  // named block, not through the newest-first list.
  ServedApp app(hubVault());
  const std::string now = "Now: Saturday 12 December 2026, 21:50 (local time).\n";
  const std::string standups =
      "Items holding every word of \"project alpha\", newest first:\n\n"
      "1. Voice note \"Standup 2026-12-06\" (id day00006)\n   Sunday 6 December 2026, 09:00\n"
      "   Alpha status is green.\n\n"
      "2. Voice note \"Standup 2026-12-05\" (id day00005)\n   Saturday 5 December 2026, 09:00\n"
      "   Alpha status is green.\n"
      "\nThere are more: narrow with kinds, after or before, or raise limit (at most 50).\n";
  // With limit 2 the list keeps the two newest standups and adds the footer, while the named block
  // above it still shows the hub: the block is not counted against the limit.
  EXPECT_EQ(app.callThroughServer("search_library", R"({"query":"project alpha","limit":2})").text,
            now +
                "Items whose title or alias names \"project alpha\", best first:\n"
                "- Voice note \"Project Alpha\" (id hub00001), Monday 2 November 2026, 09:00\n\n" +
                standups);
  // "alpha" names the hub by title before the roadmap by alias; "project alpha status" names the
  // hub though it lacks "status", since its title holds two of three words; "green" is in no name;
  // and after 3 November the hub, dated 2 November, is outside the range and not named.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"query":"alpha"})",
       "- Voice note \"Project Alpha\" (id hub00001), Monday 2 November 2026, 09:00\n"
       "- Voice note \"Roadmap\" (id road0001), alias \"Alpha plan\", Thursday 1 October 2026, "
       "10:00\n\n"},
      {R"({"query":"alpha plan"})",
       "- Voice note \"Roadmap\" (id road0001), alias \"Alpha plan\", Thursday 1 October 2026, "
       "10:00\n\n"},
      {R"({"query":"project alpha status"})",
       "- Voice note \"Project Alpha\" (id hub00001), Monday 2 November 2026, 09:00, lacks "
       "\"status\"\n\n"},
      {R"({"query":"green"})", ""},
      {R"({"query":"project alpha","after":"2026-11-03"})", ""},
  };
  for (const auto& [arguments, named] : cases) {
    SCOPED_TRACE(arguments);
    // Takes the text from the line after the block heading up to the list heading; with no block
    // the comparison is against an empty string.
    const std::string text = app.call("search_library", arguments).text;
    const std::size_t list = text.find("Items holding every word");
    // Every case has a full match, so the list heading must be there before the block can be cut
    // out.
    ASSERT_NE(list, std::string::npos) << text;
    const std::size_t block = text.find("Items whose title or alias names");
    EXPECT_EQ(block == std::string::npos
                  ? ""
                  : text.substr(text.find('\n', block) + 1, list - text.find('\n', block) - 1),
              named)
        << text;
  }
}

// When no item holds every word, the reply still names the items that hold
// the most of them, each with the words it lacks.
TEST(Tools, WithoutAFullMatchTheItemsHoldingTheMostWordsAnswer) {
  // The only item holding "dentist" lacks "appointment", so there is no full list and it answers
  // under the most-words heading, with the word it lacks.
  ServedApp app(hubVault());
  EXPECT_EQ(app.callThroughServer("search_library", R"({"query":"dentist appointment"})").text,
            "Now: Saturday 12 December 2026, 21:50 (local time).\n"
            "No item holds every word of \"dentist appointment\".\n"
            "In no item: \"appointment\".\n"
            "Items holding each other word: \"dentist\" 1.\n\n"
            "Items holding the most of its words, best first:\n\n"
            "1. Voice note \"Dentist\" (id dent0001), lacks \"appointment\"\n"
            "   Thursday 10 September 2026, 08:00\n"
            "   Dr. Weber, Tuesday 10:30, bring the insurance card.\n");
  // Every word is in some item, none in all: the one holding two comes
  // before those holding one, newest first, five at most.
  // Among those holding one, the hub and the note with the alias that hold
  // "alpha" in their names come before the newer standups.
  const std::string text = app.call("search_library", R"({"query":"weber insurance alpha"})").text;
  // "weber" and "insurance" are only in dent0001, and "alpha" is in the hub, the roadmap and the
  // six standups, 8 in all. dent0001 holds two words and leads; the hub and roadmap hold "alpha"
  // in their names and come before the standups; the cap of five then leaves only day00006 and
  // day00005.
  EXPECT_EQ(idsIn(text),
            (std::vector<std::string>{"dent0001", "hub00001", "road0001", "day00006", "day00005"}))
      << text;
  EXPECT_TRUE(contains(text,
                       "Items holding each word: \"weber\" 1, \"insurance\" 1, \"alpha\" 8.\n\n"
                       "Items holding the most of its words, best first:\n\n"
                       "1. Voice note \"Dentist\" (id dent0001), lacks \"alpha\"\n"))
      << text;
  EXPECT_TRUE(contains(text, "(id day00006), lacks \"weber\", \"insurance\"\n")) << text;
  // Within the kinds asked for only.
  EXPECT_EQ(
      app.call("search_library", R"({"query":"dentist appointment","kinds":["meeting"]})").text,
      "Now: Saturday 12 December 2026, 21:50 (local time).\n"
      "Looked at: only meetings.\n"
      "No item holds every word of \"dentist appointment\".\n"
      "In no item: \"dentist\", \"appointment\".\n");
}

// A vault where the item a question is about holds fewer of its words, or
// rarer ones, than newer notes in passing: a note named "Bike", a person's
// note, a meeting where Priya speaks, and the one architecture review of
// three that speaks of Postgres.
std::vector<Item> askedVault() {
  // add returns a reference into the vector, valid only until the next add, so the meeting's
  // segments and speakers are set before any further item; each segment is speaker, start and end
  // in seconds, then text.
  std::vector<Item> items;
  const auto add = [&items](Kind kind, const char* id, const char* title, const char* date,
                            std::string text) -> Item& {
    Item item;
    item.kind = kind, item.id = id, item.title = title;
    item.date = *parseTimestamp(date), item.text = std::move(text);
    return items.emplace_back(std::move(item));
  };
  // This lambda has no declared return type, so it returns a copy of the Item rather than add's
  // reference; its results are only dropped here, and a field set on one would not reach the
  // vault.
  const auto note = [&add](const char* id, const char* title, const char* date, std::string text) {
    return add(Kind::note, id, title, date, std::move(text));
  };
  note("bike0001", "Bike", "2026-05-12T10:00", "# Bike\n\nPaid 1.899 euros at Radhaus Mitte.");
  note("cct00001", "Cloud cost tips", "2026-08-01T10:00", "Right-size the requests.");
  note("jan00001", "Jan Kowalski", "2026-02-12T10:00", "Plumber. 0176 2222 4411.");
  note("prn00001", "Priya Nair", "2026-02-10T10:00", "Head of finance, runs the budget reviews.");
  note("bud00001", "Budget 2027", "2026-10-20T10:00", "Travel is over by ten percent.");
  Item& review = add(Kind::meeting, "q4b00001", "Q4 budget review", "2026-10-27T14:00", "");
  review.segments = {{"Priya Nair", 3, 9, "The cloud line may overshoot the budget."},
                     {"Tom Becker", 10, 14, "The database move cuts it."}};
  review.speakers = {"Priya Nair", "Tom Becker"};
  note("arc00009", "Architecture review", "2026-09-10T11:00", "Sync protocol walkthrough.");
  note("arc00010", "Architecture review", "2026-10-22T11:00", "Postgres for sync metadata.");
  note("arc00011", "Architecture review", "2026-11-05T11:00", "Offline cache limits.");
  note("d1014", "2026-10-14", "2026-10-14T22:00", "The plumber came at 8.");
  note("d1130", "2026-11-30", "2026-11-30T22:00", "Pay the plumber. Send Priya the Q4 numbers.");
  // One note per day for 1 to 7 December, ids d1201 to d1207, which keeps the single-digit date
  // pattern valid.
  const char* days[] = {"Fixed the bike's brake.",
                        "Fixed the bike's brake.",
                        "Cloud costs are down.",
                        "Cloud costs are down.",
                        "Wrote down the number.",
                        "Wrote down the number.",
                        "Priya wants the budget numbers by Friday."};
  for (std::size_t i = 0; i < std::size(days); ++i) {
    const std::string day = "2026-12-0" + std::to_string(i + 1);
    note(("d120" + std::to_string(i + 1)).c_str(), day.c_str(), (day + "T22:00").c_str(), days[i]);
  }
  return items;
}

// The ids of the items a reply names before its list.
std::vector<std::string> namedIds(const std::string& text) {
  // Only the named block is read: from its heading to the first blank line after it, so the list
  // below is not counted.
  const std::size_t named = text.find("Items whose title or alias names");
  if (named == std::string::npos) return {};
  // If no blank line followed, find would give npos and substr would take the rest of the text.
  return idsIn(text.substr(named, text.find("\n\n", named) - named));
}

// When no item holds every word, an item whose name holds a word comes
// before those that only mention it, the name with the fewest other words
// first, and the rarer words before the common: "bike" names the note
// "Bike", before "Cloud cost tips"; "plumber" is in fewer items than
// "number".
// When fewer items than shown hold all the words some item holds, the items
// holding fewer follow them.
TEST(Tools, TheItemsHoldingTheMostWordsAreRankedByNamesThenRarerWords) {
  ServedApp app(askedVault());
  // "phone" is in no item, so the second query ranks by the other two: d1130 holds both, then the
  // items holding only the rarer "plumber" (3 items), d1014 before the older jan00001, then those
  // holding only "number" (4 items), newest first, until five are shown.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"query":"bike cost"})", {"bike0001", "cct00001", "d1204", "d1203", "d1202"}},
      {R"({"query":"plumber phone number"})", {"d1130", "d1014", "jan00001", "d1207", "d1206"}},
  };
  for (const auto& [arguments, ids] : cases) {
    SCOPED_TRACE(arguments);
    const std::string text = app.call("search_library", arguments).text;
    // Only the most-words list is read, from its heading on.
    EXPECT_EQ(idsIn(text.substr(text.find("Items holding the most"))), ids) << text;
  }
  EXPECT_THAT(app.callThroughServer("search_library", R"({"query":"plumber phone number"})").text,
              HasSubstr("In no item: \"phone\".\n"
                        "Items holding each other word: \"plumber\" 3, \"number\" 4.\n\n"
                        "Items holding the most of its words, best first:\n\n"
                        "1. Voice note \"2026-11-30\" (id d1130), lacks \"phone\"\n"
                        "   Monday 30 November 2026, 22:00\n"
                        "   Pay the plumber. Send Priya the Q4 numbers.\n\n"
                        "2. Voice note \"2026-10-14\" (id d1014), lacks \"phone\", \"number\"\n"));
}

// A name holding all but one of the words is named when its item holds the
// other one elsewhere, before names whose items lack it, and then lacks
// nothing; of two words, only then.
TEST(Tools, ANameHoldingAllButOneWordIsNamedFirstWhenItsItemHoldsTheOther) {
  // In the first case each named item holds one word in its title and the other in its text or its
  // speakers and segments. Of the three reviews only arc00010 holds "Postgres", so it comes first
  // and lacks nothing, then the other two, newest first, each lacking it. bike0001 holds "euros"
  // but not "brake", so with two words it is named for the first query and not the second.
  ServedApp app(askedVault());
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"query":"Priya budget"})", {"prn00001", "q4b00001"}},
      {R"({"query":"architecture review Postgres"})", {"arc00010", "arc00011", "arc00009"}},
      {R"({"query":"bike euros"})", {"bike0001"}},
      {R"({"query":"bike brake"})", {}},
  };
  for (const auto& [arguments, ids] : cases) {
    SCOPED_TRACE(arguments);
    const std::string text = app.call("search_library", arguments).text;
    EXPECT_EQ(namedIds(text), ids) << text;
  }
  EXPECT_THAT(
      app.callThroughServer("search_library", R"({"query":"architecture review Postgres"})").text,
      HasSubstr("Items whose title or alias names \"architecture review Postgres\", best first:\n"
                "- Voice note \"Architecture review\" (id arc00010), Thursday 22 October 2026, "
                "11:00\n"
                "- Voice note \"Architecture review\" (id arc00011), Thursday 5 November 2026, "
                "11:00, lacks \"Postgres\"\n"));
}

// Items of more than a reply shows, of every kind, each in the field that
// holds most of it: a reply shows each as far as it fits, every field before
// the cut whole, and says where it was cut; a listing shows their first
// words, and a search the passage at the very end of each.
TEST(Tools, ItemsLargerThanAReplyShowTheirStart) {
  // The marker a reply ends with when its text was cut to fit.
  const std::string cut = "\n[Cut short: the rest is more than Mivo sends in one reply.]\n";
  std::string words;
  // Appends word0 to word996 over and over until the text passes 4.5 MB, more than one reply
  // carries.
  for (int i = 0; words.size() < 4'500'000; ++i) words += "word" + std::to_string(i % 997) + " ";
  std::vector<Item> items = testkit::knownItems();
  Item& dictation = items[0];
  dictation.text = "Dear Sam, " + words + "zebra.";
  Item& note = items[2];
  note.text = "# Ideas\n\n" + words + "zebra.";
  // The second tag alone is 4.1 MB, so the note's reply is cut inside its Tags line after the
  // whole first tag: its head ends at "offsite, " and its body is a prefix of that tag.
  note.tags = {"offsite", std::string(4'100'000, 't')};
  Item& meeting = items[3];
  meeting.segments.clear();
  // Segment i starts at i seconds and its speaker is i mod 7, so the last, number 59999, is
  // Speaker 2 at [16:39:59] (16×3600 + 39×60 + 59 = 59999), the hit the zebra search expects.
  for (int i = 0; i < 60000; ++i)
    meeting.segments.push_back(
        {"Speaker " + std::to_string(i % 7), i * 1.0, i + 1.0,
         "Budget line " + std::to_string(i) + " of the long review, for the next quarter."});
  meeting.segments.back().text += " zebra.";
  Item& transcript = items[4];
  transcript.text = "Registers first. " + words + "zebra.";
  ServedApp app(items);

  // Built with formatPosition, the formatting the reply uses, so the shown body can be checked as
  // a prefix of it.
  const std::string meetingBody = [&] {
    std::string out;
    for (const Segment& s : meeting.segments)
      out += "[" + formatPosition(s.start) + "] " + s.speaker + ": " + s.text + "\n";
    return out;
  }();
  const struct {
    const char* tool;
    const Item& item;
    std::string head, body;
  } reads[] = {
      {"get_dictation", dictation,
       "Dictation (id dict0001)\nSaid: Tuesday 8 December 2026, 09:12\nLength: 42 s\nWent to: "
       "Mail\n\n",
       dictation.text},
      {"get_note", note,
       "Voice note \"Ideas for the Lisbon offsite\" (id note0001)\nDate: Thursday 10 December "
       "2026, 08:05\nLength: 3 min 5 s\nTags: offsite, ",
       note.tags[1]},
      {"get_meeting", meeting,
       "Meeting \"Quarterly budget review\" (id meet0001)\nDate: Tuesday 1 December 2026, "
       "14:00\nLength: 1 h\nApp: Zoom\nSpeakers: Speaker 0, Speaker 1, Speaker 2, Speaker 3, "
       "Speaker 4, Speaker 5, Speaker 6\nSummary: The team agreed the quarterly budget.\n\n"
       "Highlights:\n- Budget approved\n\nTasks:\n- Tom sends the final numbers\n\nTranscript:\n",
       meetingBody},
      {"get_transcript", transcript,
       "Transcript \"How compilers optimise loops\" (id tran0001)\nDate: Saturday 3 October "
       "2026, 19:30\nLength: 21 min\nSource: YouTube video "
       "https://www.youtube.com/watch?v=dQw4w9WgXcQ\n\n",
       transcript.text},
  };
  // Every reply must end with the cut marker, start with its fixed head and show a body that is a
  // prefix of the item's largest field and longer than 3,000,000 bytes, so all fields before the
  // cut are whole.
  for (const auto& read : reads) {
    SCOPED_TRACE(read.tool);
    const AgentWire::Reply reply =
        app.callThroughServer(read.tool, R"({"id":")" + read.item.id + R"("})");
    EXPECT_FALSE(reply.isError);
    ASSERT_TRUE(reply.text.ends_with(cut)) << reply.text.substr(0, 400);
    const std::string shown = reply.text.substr(0, reply.text.size() - cut.size());
    ASSERT_TRUE(shown.starts_with(read.head)) << shown.substr(0, 400);
    const std::string body = shown.substr(read.head.size());
    EXPECT_TRUE(read.body.starts_with(body));
    EXPECT_GT(body.size(), 3'000'000u);
  }
  // Listing previews start at each text's beginning; the note's heading "Ideas" is not its title,
  // so it stays and is joined to the next paragraph by "; ".
  const std::string recent = app.call("list_recent", R"({"limit":5})").text;
  EXPECT_TRUE(contains(recent,
                       "(id dict0001)\n   Tuesday 8 December 2026, 09:12\n   Dear Sam, "
                       "word0 word1 word2"))
      << recent;
  EXPECT_TRUE(contains(recent,
                       "(id note0001)\n   Thursday 10 December 2026, 08:05\n   Ideas; "
                       "word0 word1 word2"))
      << recent;
  EXPECT_TRUE(contains(recent, "   Registers first. word0 word1 word2")) << recent;
  // The word is the last of each text, past the megabyte of a note's
  // Markdown that a search reads: the note shows its first words.
  const std::string found = app.call("search_library", R"({"query":"zebra"})").text;
  // All four hold "zebra" only as their last word and are listed newest first.
  EXPECT_EQ(listedIds(found),
            (std::vector<std::string>{"note0001", "dict0001", "meet0001", "tran0001"}))
      << found;
  // The dictation and transcript passages end at the word and open with "…", since text before it
  // was left out.
  for (const char* id : {"dict0001", "tran0001"})
    EXPECT_TRUE(std::regex_search(
        found, std::regex("\\(id " + std::string(id) + "\\)\n   [^\n]*\n   …[^\n]* zebra\\.\n")))
        << id << "\n"
        << found;
  EXPECT_TRUE(contains(found,
                       "(id meet0001)\n   Tuesday 1 December 2026, 14:00\n   [16:39:59] Speaker "
                       "2: Budget line 59999 of the long review, for the next quarter. zebra.\n"))
      << found;
  EXPECT_TRUE(contains(found,
                       "(id note0001)\n   Thursday 10 December 2026, 08:05\n   Ideas; "
                       "word0 word1"))
      << found;
  // With "registers" also asked for, the transcript's passage is its opening, where that word is,
  // rather than its end.
  const std::string inTranscripts =
      app.call("search_library", R"({"query":"zebra registers","kinds":["transcript"]})").text;
  EXPECT_EQ(listedIds(inTranscripts), (std::vector<std::string>{"tran0001"})) << inTranscripts;
  EXPECT_TRUE(contains(inTranscripts, "   Registers first. word0 word1")) << inTranscripts;
}

// Words of scripts written without spaces, found by dictionary; case folded
// fully and accents left out; and a meeting's hit that says who spoke and when.
TEST(Tools, SearchFindsWordsOfEveryScriptAndSaysWhoSaidThem) {
  std::vector<Item> items;
  auto add = [&items](Kind kind, const char* id, std::string text) {
    Item item;
    item.kind = kind, item.id = id, item.title = id, item.text = std::move(text);
    // Each item is a day older than the one before, counting back from the fixed now, so lists
    // come in the order the items were added; the id doubles as the title.
    item.date = testkit::fixedNow() - 86400 * static_cast<std::int64_t>(items.size() + 1);
    items.push_back(std::move(item));
    return &items.back();
  };
  add(Kind::dictation, "japanese", "東京で会議がありました。予算は承認済み。");
  add(Kind::dictation, "chinese", "我们在北京开会");
  add(Kind::note, "thai", "ฉันรักภาษาไทย");
  add(Kind::dictation, "german", "Die Straße ist lang.");
  add(Kind::transcript, "greek", "Ο ΣΊΣΥΦΟΣ ανεβαίνει.");
  add(Kind::dictation, "french", "Un café crème, s'il vous plaît.");
  Item* meeting = add(Kind::meeting, "hiring", "");
  // Start times in seconds give the positions shown: 750 is [12:30], 785 is [13:05], 3725 is
  // [1:02:05]. A query naming a speaker shows that speaker's segment.
  meeting->segments = {{"Sarah Chen", 750, 760, "We should start hiring two engineers."},
                       {"Tom Lee", 785, 790, "Hiring can wait a quarter."},
                       {"Sarah Chen", 3725, 3730, "Then we start in spring."}};
  ServedApp app(items);
  // The lone character 京 finds nothing though it is in the text, while 東京 finds the item;
  // upper-case Greek with or without accents finds the mixed-case text, and "strasse" finds
  // "Straße".
  const SearchCase cases[] = {
      {"東京", {"japanese"}, "   東京で会議がありました。予算は承認済み。\n"},
      {"予算", {"japanese"}, ""},
      {"東京で 承認", {"japanese"}, ""},
      {"京", {}, ""},
      {"北京", {"chinese"}, ""},
      {"ภาษา", {"thai"}, "   ฉันรักภาษาไทย\n"},
      {"ไทย", {"thai"}, ""},
      {"strasse", {"german"}, "   Die Straße ist lang.\n"},
      {"STRASSE", {"german"}, ""},
      {"ΣΙΣΥΦΟΣ", {"greek"}, ""},
      {"σίσυφος", {"greek"}, ""},
      {"CAFE creme", {"french"}, ""},
      {"plait", {"french"}, ""},
      {"hiring", {"hiring"}, "   [12:30] Sarah Chen: We should start hiring two engineers.\n"},
      {"Tom hiring", {"hiring"}, "   [13:05] Tom Lee: Hiring can wait a quarter.\n"},
      {"Sarah spring", {"hiring"}, "   [1:02:05] Sarah Chen: Then we start in spring.\n"},
  };
  expectSearches(app, cases, listedIds);
}

// Words written more than one way find each other, in the text and in the
// query alike: hyphenated and joined, German with and without umlauts, and
// numbers with and without their groups.
TEST(Tools, SearchFindsEachSpellingOfAWord) {
  std::vector<Item> items;
  auto add = [&items](const char* id, std::string text) {
    Item item;
    item.kind = Kind::note, item.id = id, item.title = id, item.text = std::move(text);
    // Each note is a day older than the last, so ids come newest first in the order added.
    item.date = testkit::fixedNow() - 86400 * static_cast<std::int64_t>(items.size() + 1);
    items.push_back(std::move(item));
  };
  add("net1", "The Wi-Fi in the office drops.");
  add("net2", "Reset the wifi router.");
  add("net3", "The wi fi password is on the fridge.");
  add("mail1", "Send the e-mail to Anna.");
  add("mail2", "Answer the email from Tom.");
  add("tax1", "Steuererklärung bis Juli abgeben.");
  add("tax2", "Steuererklaerung: Belege sammeln.");
  add("num1", "The bike costs 1.899 euros.");
  add("num2", "Quote: 1,899 USD.");
  add("num3", "Paid 1 899 kr.");
  add("num4", "List price 1899.");
  add("num5", "Pi is 3.14, due 2026-11-30.");
  ServedApp app(items);
  // "wifi" finds the hyphenated and joined forms but not the split "wi fi", while "Wi-Fi" finds
  // all three; "mail" finds only the hyphenated e-mail; "steuererklarung" finds only the umlaut
  // spelling; "899" finds the grouped numbers but not the plain 1899.
  const SearchCase cases[] = {
      {"wifi", {"net1", "net2"}, "   The Wi-Fi in the office drops.\n"},
      {"WiFi", {"net1", "net2"}, ""},
      {"Wi-Fi", {"net1", "net2", "net3"}, "   The Wi-Fi in the office drops.\n"},
      {"wi fi", {"net1", "net3"}, ""},
      {"wi-fi password", {"net3"}, ""},
      {"email", {"mail1", "mail2"}, "   Send the e-mail to Anna.\n"},
      {"e-mail", {"mail1", "mail2"}, ""},
      {"mail", {"mail1"}, ""},
      {"Steuererklaerung", {"tax1", "tax2"}, "   Steuererklärung bis Juli abgeben.\n"},
      {"Steuererklärung", {"tax1", "tax2"}, ""},
      {"steuererklarung", {"tax1"}, ""},
      {"1899", {"num1", "num2", "num3", "num4"}, "   The bike costs 1.899 euros.\n"},
      {"1.899", {"num1", "num2", "num3", "num4"}, ""},
      {"1,899 USD", {"num2"}, ""},
      {"1 899", {"num1", "num2", "num3", "num4"}, ""},
      {"899", {"num1", "num2", "num3"}, ""},
      {"3.14", {"num5"}, ""},
      {"2026-11-30", {"num5"}, ""},
  };
  // These cases read every id in the reply rather than only those of the full-match list.
  expectSearches(app, cases, idsIn);
}

TEST(Tools, SwitchedOffKind) {
  ServedApp app;
  Integrations settings;
  // Kinds are switched by the index of their Kind value.
  settings.kinds[static_cast<std::size_t>(Kind::meeting)] = false;
  app.setIntegrations(settings);
  const std::string off =
      "Meetings are switched off in Mivo's Integrations settings, so AI apps cannot read them. "
      "The person can turn them on with the command: mivo-app settings meeting on";
  // Reading an item of a switched-off kind answers with the same text, whichever path the call
  // takes.
  EXPECT_EQ(app.callThroughServer("get_meeting", R"({"id":"meet0001"})").text, off);
  const AgentWire::Reply asked =
      app.call("search_library", R"({"query":"budget","kinds":["note","meeting"]})");
  // Naming a switched-off kind in kinds is an error, even beside a kind that is on.
  EXPECT_TRUE(asked.isError);
  EXPECT_EQ(asked.text, off);
  // A search that names no kinds leaves meetings out instead of failing, and the "Looked at" line
  // says which kinds it read.
  const AgentWire::Reply search = app.call("search_library", R"({"query":"budget"})");
  EXPECT_FALSE(search.isError);
  EXPECT_EQ(listedIds(search.text),
            (std::vector<std::string>{"note0001", "dict0001", "dict0002", "tran0001"}));
  EXPECT_TRUE(contains(search.text, "Looked at: only dictations, voice notes, transcripts.\n"));

  // With every kind off, a listing answers with the all-off text; only its text is compared here.
  settings.kinds.fill(false);
  app.setIntegrations(settings);
  EXPECT_EQ(app.call("list_recent", "{}").text,
            "Every kind of item is switched off in Mivo's Integrations settings, so AI apps cannot "
            "read any. The person can turn them on with the command: mivo-app settings dictation "
            "on note on meeting on transcript on");
}

TEST(Tools, AccessSwitchedOff) {
  ServedApp app;
  Integrations settings;
  settings.access = false;
  app.setIntegrations(settings);
  // With access off, the running app still answers through the server, but with isError and the
  // access text.
  const AgentWire::Reply reply = app.callThroughServer("list_recent", "{}");
  EXPECT_TRUE(reply.isError);
  EXPECT_EQ(reply.text,
            "AI app access is switched off in Mivo's Integrations settings. The person can turn "
            "it on with the command: mivo-app settings access on");
  // Stops the served app before a fresh serve is started on the same library and socket.
  app.stop();

  // Started with access off, the app does not listen, and mivo-mcp says so.
  const AppRun run = runApp({"serve", "--library", app.libraryPath()}, app.socketPath());
  // Started with access off, the app exits with status 1 and says why on its error stream.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, "AI app access is switched off")) << run.err;
  // Nothing listens on the socket, so the server reports that the app did not answer.
  EXPECT_TRUE(contains(app.callThroughServer("list_recent", "{}").text, "Mivo did not answer."));
}

}  // namespace
}  // namespace mivo::app
