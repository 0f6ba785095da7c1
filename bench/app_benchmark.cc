// search_library and list_recent through the socket, on a generated library
// of 100,000 items and, newest of all, 100 transcripts of 2 MB each (the
// most a transcriber's output is kept), and, oldest of all, 1,000 dictations
// in Japanese; then searches again while calls that take long are in hand.
// Each benchmark reports the median and the worst time of one call.
//   build-*/bench/mivo_app_benchmark [--items=N] [--long=N]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/serving/listener.h"
#include "app/serving/socket_file.h"
#include "app/store/item_store.h"
#include "app/transcription/transcription_jobs.h"
#include "app/transcription/transcription_settings.h"
#include "library/agent_wire.h"
#include "testing/app_socket.h"

namespace mivo::app {
namespace {

constexpr const char* kWords[] = {
    "budget",    "launch",    "offline",    "customer", "design",  "meeting",   "review",
    "plan",      "team",      "release",    "roadmap",  "sync",    "interview", "hiring",
    "travel",    "Lisbon",    "Berlin",     "support",  "numbers", "finance",   "workshop",
    "beta",      "waitlist",  "onboarding", "mockups",  "crash",   "fix",       "notes",
    "weekly",    "quarter",   "engineer",   "priority", "bug",     "feature",   "feedback",
    "price",     "contract",  "invoice",    "schedule", "agenda",  "summary",   "server",
    "database",  "migration", "office",     "holiday",  "coffee",  "dinner",    "running",
    "marathon",  "podcast",   "video",      "keynote",  "trust",   "privacy",   "tablet",
    "warehouse", "gloves",    "handover",   "shift"};
constexpr const char* kNames[] = {"Anna Berg", "Tom Lee", "Priya Nair", "Jonas Weber",
                                  "Sam Rivera"};

std::string sentence(std::mt19937& random, int words) {
  // Rare words are rarer: a skewed pick makes some words common and some not.
  std::string out;
  const int count = static_cast<int>(std::size(kWords));
  for (int i = 0; i < words; ++i) {
    const double u = std::uniform_real_distribution<double>(0, 1)(random);
    out += (i ? " " : "") + std::string(kWords[static_cast<int>(u * u * u * count)]);
  }
  return out + ".";
}

std::vector<Item> generated(int count) {
  std::mt19937 random(42);
  std::vector<Item> items;
  const std::int64_t start = 1700000000;
  for (int i = 0; i < count; ++i) {
    Item item;
    item.kind = kAllKinds[static_cast<std::size_t>(i % 4)];
    item.date =
        start + static_cast<std::int64_t>(i) * 900 + static_cast<std::int64_t>(random() % 600);
    item.title = sentence(random, 4);
    item.duration = static_cast<std::int64_t>(30 + random() % 3600);
    if (item.kind == Kind::meeting) {
      for (int s = 0; s < 8; ++s)
        item.segments.push_back(
            {kNames[random() % 5], s * 60.0, s * 60.0 + 50, sentence(random, 20)});
      item.summary = sentence(random, 15);
    } else {
      item.text = sentence(random, 60);
    }
    if (item.kind == Kind::transcript)
      item.source = "/home/me/Recordings/r" + std::to_string(i) + ".m4a";
    if (item.kind == Kind::note) item.tags = {kWords[random() % 10]};
    items.push_back(std::move(item));
  }
  return items;
}

// Transcripts of 2 MB of common words, "the" among them, so that a search for
// "the" finds them first and shows a passage of each.
std::vector<Item> longTranscripts(int count, std::int64_t after) {
  std::mt19937 random(7);
  constexpr const char* kCommon[] = {"the", "and", "of", "to",  "a",    "in", "is", "that", "it",
                                     "was", "for", "on", "are", "with", "as", "we", "they", "be"};
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) {
    Item item;
    item.kind = Kind::transcript;
    item.title = "Long talk " + std::to_string(i);
    item.date = after + i * 60;
    item.source = "/home/me/Recordings/long" + std::to_string(i) + ".m4a";
    item.text.reserve(2 << 20);
    while (item.text.size() < (2u << 20) - 100) {
      // Mostly words of the list above, with a word of the library's now and then.
      item.text += random() % 8 == 0 ? kWords[random() % std::size(kWords)]
                                     : kCommon[random() % std::size(kCommon)];
      item.text += random() % 12 == 0 ? ". " : " ";
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Dictations in Japanese, written without spaces, older than every other
// item, so that only a search for their words finds them.
std::vector<Item> japanese(int count) {
  std::mt19937 random(3);
  constexpr const char* kJapanese[] = {"東京",   "会議",   "予算", "承認", "来週", "資料", "確認",
                                       "お願い", "します", "で",   "は",   "が",   "を",   "に",
                                       "営業",   "報告",   "出張", "大阪", "。"};
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) {
    Item item;
    item.kind = Kind::dictation;
    item.title = "日本語 " + std::to_string(i);
    item.date = 1600000000 + (i + 1) * 60;
    for (int w = 0; w < 60; ++w) item.text += kJapanese[random() % std::size(kJapanese)];
    items.push_back(std::move(item));
  }
  return items;
}

int itemCount = 100000;
int longCount = 100;
constexpr int kJapaneseCount = 1000;

// The transcript of 2 MB that the slow readers of the benchmarks of a busy
// app ask for, dated before every other item, in words no search looks for.
constexpr const char* kSlowReadId = "slowread";

Item slowReadTranscript() {
  Item item;
  item.kind = Kind::transcript;
  item.id = kSlowReadId;
  item.title = "A transcript read slowly";
  item.date = 1600000000;
  item.source = "/home/me/Recordings/slow.m4a";
  while (item.text.size() < (2u << 20)) item.text += "Lorem ipsum dolor sit amet. ";
  return item;
}

// One library and one serving app for the whole run.
struct Served {
  Served() {
    char pattern[] = "/tmp/mivo-app-bench-XXXXXX";
    folder = ::mkdtemp(pattern);
    {
      ItemStore library(folder + "/library.sqlite");
      library.add(generated(itemCount));
      library.add(longTranscripts(longCount, 1700000000 + std::int64_t{itemCount} * 900 + 3600));
      library.add({slowReadTranscript()});
      // A transcriber that runs until the app stops.
      TranscriptionSettings settings;
      settings.transcriber = {"sleep", "100000", "{file}"};
      settings.waitSeconds = kMaxWaitSeconds;
      setTranscriptionSettings(library, settings);
      library.add(japanese(kJapaneseCount));
    }
    socket = folder + "/agent.sock";
    listening = listenAt(socket);
    Pipe stop = makePipe();
    if (!stop.read) std::abort();
    stopRead = std::move(stop.read);
    stopWrite = std::move(stop.write);
    log.reset(::open("/dev/null", O_WRONLY));
    ServeOptions options;
    options.logFd = log.get();
    stores = openStores(folder + "/library.sqlite", 8);
    JobWrites writes;
    writes.logFd = log.get();
    jobs = std::make_unique<TranscriptionJobs>(folder + "/library.sqlite", 2, systemTime, writes);
    thread = std::thread([this, options] {
      serve(listening.socket.get(), stopRead.get(), stores, jobs.get(), options);
    });
  }
  ~Served() {
    stopWrite.reset();
    thread.join();
    std::filesystem::remove_all(folder);
  }
  std::string folder, socket;
  Listening listening;
  std::vector<std::unique_ptr<ItemStore>> stores;
  FileDescriptor stopRead, stopWrite, log;
  std::unique_ptr<TranscriptionJobs> jobs;
  std::thread thread;
};

Served& served() {
  static Served instance;
  return instance;
}

// A connection that has sent its request, and never reads the reply.
FileDescriptor sentRequest(const std::string& socket, const std::string& line) {
  FileDescriptor fd = mivo::testkit::connectTo(socket);
  if (!fd || !AgentWire::writeAll(line + "\n", fd.get())) std::abort();
  return fd;
}

// Calls that take long, in hand while the searches are timed: sixteen
// transcribe_file calls whose jobs never end (two run, the others wait
// their turn), each waiting kMaxWaitSeconds, and eight clients that do not
// read their replies of 2 MB. Made once, by the first benchmark that needs
// them; they are there until the end.
void makeCallsWait() {
  static const std::vector<FileDescriptor> waiting = [] {
    Served& app = served();
    std::vector<FileDescriptor> calls;
    for (int i = 0; i < 16; ++i) {
      const std::string path = app.folder + "/recording" + std::to_string(i) + ".wav";
      std::ofstream(path) << "RIFF";
      calls.push_back(sentRequest(
          app.socket, R"({"client":"Waiting","tool":"transcribe_file","arguments":{"path":")" +
                          path + R"("}})"));
    }
    for (int i = 0; i < 8; ++i)
      calls.push_back(sentRequest(
          app.socket,
          std::string(R"({"client":"Not reading","tool":"get_transcript","arguments":{"id":")") +
              kSlowReadId + R"("}})"));
    // Timed from when they are all in hand: each reply has begun to arrive,
    // and a call made after the others has been answered.
    for (std::size_t i = 16; i < calls.size(); ++i) {
      pollfd arrived{calls[i].get(), POLLIN, 0};
      if (::poll(&arrived, 1, -1) != 1) std::abort();
    }
    if (!std::holds_alternative<AgentWire::Reply>(AgentWire::send(
            {"Benchmark", "mivo-app.status", JSONValue::object({})}, app.socket, 30)))
      std::abort();
    // The jobs' transcripts were written meanwhile, and each worker's first
    // read after a write reloads the pages it had cached, as after any
    // import: the idle runs above had theirs warm, so these get warm too.
    for (int i = 0; i < 64; ++i)
      for (const char* query : {R"({"query":"launch meeting"})", R"({"query":"gloves handover"})"})
        AgentWire::send({"Benchmark", "search_library", *JSONValue::parse(query)}, app.socket, 30);
    return calls;
  }();
}

void callRepeatedly(benchmark::State& state, const char* tool, const char* arguments) {
  Served& app = served();
  const AgentWire::Request request{"Benchmark", tool, *JSONValue::parse(arguments)};
  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto outcome = AgentWire::send(request, app.socket, 30);
    const auto took = std::chrono::steady_clock::now() - started;
    milliseconds.push_back(std::chrono::duration<double, std::milli>(took).count());
    const auto* reply = std::get_if<AgentWire::Reply>(&outcome);
    if (reply == nullptr || reply->isError) {
      state.SkipWithError(reply ? reply->text.c_str() : "the exchange failed");
      break;
    }
    benchmark::DoNotOptimize(reply->text.size());
  }
  if (milliseconds.empty()) return;
  std::sort(milliseconds.begin(), milliseconds.end());
  state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
  state.counters["p95_ms"] = milliseconds[milliseconds.size() * 95 / 100];
  state.counters["worst_ms"] = milliseconds.back();
}

void BM_SearchCommonWord(benchmark::State& s) {
  callRepeatedly(s, "search_library", R"({"query":"budget"})");
}
void BM_SearchTwoWords(benchmark::State& s) {
  callRepeatedly(s, "search_library", R"({"query":"launch meeting"})");
}
void BM_SearchRareWords(benchmark::State& s) {
  callRepeatedly(s, "search_library", R"({"query":"gloves handover"})");
}
void BM_SearchKindsAndDates(benchmark::State& s) {
  callRepeatedly(
      s, "search_library",
      R"({"query":"budget review","kinds":["meeting","note"],"after":"2024-01-01","before":"2025-06-01","limit":50})");
}
void BM_SearchNoMatch(benchmark::State& s) {
  callRepeatedly(s, "search_library", R"({"query":"budget zebra"})");
}
// Each word is in some items, no item holds both: the reply goes on to the
// items holding the most of them, from each word's items in the index.
void BM_SearchNoItemHoldsBoth(benchmark::State& s) {
  callRepeatedly(s, "search_library", R"({"query":"大阪 budget"})");
}
void BM_SearchCommonWordInLongTexts10(benchmark::State& s) {
  callRepeatedly(s, "search_library", R"({"query":"the","limit":10})");
}
void BM_SearchCommonWordInLongTexts50(benchmark::State& s) {
  callRepeatedly(s, "search_library", R"({"query":"the","limit":50})");
}
void BM_SearchTwoWordsInLongTexts(benchmark::State& s) {
  callRepeatedly(s, "search_library", R"({"query":"the zebra","kinds":["transcript"]})");
}
void BM_SearchJapanese(benchmark::State& s) {
  callRepeatedly(s, "search_library", R"({"query":"大阪 出張"})");
}
void BM_ListRecent(benchmark::State& s) { callRepeatedly(s, "list_recent", "{}"); }
void BM_ListRecentKindsAndDates(benchmark::State& s) {
  callRepeatedly(s, "list_recent", R"({"kinds":["transcript"],"before":"2025-01-01","limit":50})");
}

// The same searches as above, while calls that take long are in hand.
void BM_SearchTwoWordsWhileCallsWait(benchmark::State& s) {
  makeCallsWait();
  BM_SearchTwoWords(s);
}
void BM_SearchRareWordsWhileCallsWait(benchmark::State& s) {
  makeCallsWait();
  BM_SearchRareWords(s);
}
void BM_ListRecentWhileCallsWait(benchmark::State& s) {
  makeCallsWait();
  BM_ListRecent(s);
}

BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchRareWords)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchKindsAndDates)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchNoItemHoldsBoth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchCommonWordInLongTexts10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchCommonWordInLongTexts50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchTwoWordsInLongTexts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchJapanese)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListRecent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListRecentKindsAndDates)->Unit(benchmark::kMillisecond)->UseRealTime();
// After every benchmark of an idle app: the calls that wait stay to the end.
BENCHMARK(BM_SearchTwoWordsWhileCallsWait)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchRareWordsWhileCallsWait)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListRecentWhileCallsWait)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace mivo::app

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--items=", 8) == 0)
      mivo::app::itemCount = std::atoi(argv[i] + 8);
    else if (std::strncmp(argv[i], "--long=", 7) == 0)
      mivo::app::longCount = std::atoi(argv[i] + 7);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
