// mivo-app's peak memory (VmHWM) while it answers eight calls at once on a
// library of huge items: a transcript, a dictation, a voice note and a
// meeting of 100 MB of text each, made with the store itself (an import
// refuses items past kMaxItemTextBytes, but a library may hold them all the
// same). The app runs as its own process, `mivo-app serve`; eight threads
// call it over the socket as mivo-mcp does, round after round: the four
// readers and searches mixed, then eight get_transcript, then eight
// searches for a word found only at the end of every text.
//   build/bench/mivo-memory-bench --app build/app/mivo-app [--megabytes N] [--rounds N]
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/store/item_store.h"
#include "app/tools/status_request.h"
#include "library/agent_wire.h"
#include "testing/process.h"

namespace mivo::app {
namespace {

constexpr const char* kWords[] = {"the",    "and",      "of",      "budget",  "plan", "team",
                                  "launch", "customer", "design",  "review",  "to",   "in",
                                  "Lisbon", "we",       "release", "numbers", "it",   "is"};

// About `bytes` of sentences of common words, and "zebra" only at the end:
// a search for it reads the whole text.
std::string prose(std::size_t bytes, std::mt19937& random, std::string_view lineEnd) {
  std::string out;
  out.reserve(bytes + 64);
  while (out.size() < bytes) {
    out += kWords[random() % std::size(kWords)];
    out += random() % 12 == 0 ? lineEnd : " ";
  }
  return out + " zebra.\n";
}

std::vector<Item> hugeItems(std::size_t bytes) {
  std::mt19937 random(42);
  std::vector<Item> items(4);
  const char* ids[] = {"dictation", "note", "meeting", "transcript"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    item.kind = kAllKinds[i];
    item.id = ids[i];
    item.title = "A huge " + std::string(kindLabel(item.kind));
    item.date = 1'800'000'000 + static_cast<std::int64_t>(i) * 60;
  }
  items[0].text = prose(bytes, random, ". ");
  items[1].text = "# A huge voice note\n\n- " + prose(bytes, random, ".\n- ");
  for (std::size_t size = 0; size < bytes;) {
    items[2].segments.push_back(
        {"Speaker " + std::to_string(random() % 40), 0, 0, prose(200, random, ". ")});
    size += items[2].segments.back().text.size();
  }
  items[2].segments.back().text += " zebra.";
  items[3].text = prose(bytes, random, ". ");
  items[3].source = "/home/me/Recordings/huge.m4a";
  return items;
}

long peakKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return -1;
}

struct Call {
  const char* tool;
  const char* arguments;
};

// Makes the calls at once, one thread each, and returns how many searches
// reached their time limit (on two cores, eight searches through 300 MB each
// may); throws when a call fails otherwise.
int callAtOnce(const std::string& socket, const std::vector<Call>& calls) {
  std::vector<std::string> failures(calls.size());
  std::atomic<int> tooLong = 0;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < calls.size(); ++i)
    threads.emplace_back([&, i] {
      const AgentWire::Request request{"Memory benchmark", calls[i].tool,
                                       *JSONValue::parse(calls[i].arguments)};
      auto outcome = AgentWire::send(request, socket, 170);
      const auto* reply = std::get_if<AgentWire::Reply>(&outcome);
      if (reply == nullptr)
        failures[i] = "the exchange failed";
      else if (reply->isError && reply->text.starts_with("The search was too broad"))
        ++tooLong;
      else if (reply->isError)
        failures[i] = reply->text.substr(0, 200);
      else if (std::string_view(calls[i].tool).starts_with("get_") &&
               !reply->text.ends_with("[Cut short: the rest is more than Mivo sends in one "
                                      "reply.]\n"))
        failures[i] = "not cut short";
    });
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (!failures[i].empty())
      throw std::runtime_error(std::string(calls[i].tool) + " " + calls[i].arguments + ": " +
                               failures[i]);
  return tooLong;
}

int run(int argc, char** argv) {
  std::string app;
  std::size_t megabytes = 100;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--app") app = argv[i + 1];
    if (name == "--megabytes") megabytes = std::strtoul(argv[i + 1], nullptr, 10);
    if (name == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  if (app.empty()) {
    std::fprintf(stderr, "usage: mivo-memory-bench --app MIVO-APP [--megabytes N] [--rounds N]\n");
    return 2;
  }
  char pattern[] = "/tmp/mivo-memory-bench-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  const std::string library = folder + "/library.sqlite", socket = folder + "/agent.sock";
  std::printf("making a library of 4 items of %zu MB of text each...\n", megabytes);
  ItemStore(library).add(hugeItems(megabytes * 1000 * 1000));

  testkit::Launch launch;
  launch.program = app;
  launch.argv = {app, "serve", "--library", library, "--log", folder + "/app.log"};
  launch.environment["MIVO_MCP_SOCKET"] = socket;
  testkit::Process served(launch);
  while (!std::holds_alternative<AgentWire::Reply>(AgentWire::send(statusRequest(), socket, 5)))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::printf("mivo-app %d serving; peak memory before any call: %.1f MiB\n", served.pid(),
              static_cast<double>(peakKilobytes(served.pid())) / 1024);
  std::fflush(stdout);

  const std::vector<Call> mixed = {
      {"get_transcript", R"({"id":"transcript"})"},
      {"get_dictation", R"({"id":"dictation"})"},
      {"get_note", R"({"id":"note"})"},
      {"get_meeting", R"({"id":"meeting"})"},
      {"search_library", R"({"query":"zebra"})"},
      {"search_library", R"({"query":"the budget"})"},
      {"list_recent", "{}"},
      {"get_transcript", R"({"id":"transcript"})"},
  };
  const std::vector<Call> transcripts(8, {"get_transcript", R"({"id":"transcript"})"});
  const std::vector<Call> searches(8, {"search_library", R"({"query":"zebra"})"});
  const std::pair<const char*, const std::vector<Call>*> phases[] = {
      {"4 readers, 3 searches and a listing", &mixed},
      {"8 get_transcript", &transcripts},
      {"8 searches reading every text to its end", &searches}};
  int status = 0;
  try {
    for (const auto& [name, calls] : phases) {
      const auto started = std::chrono::steady_clock::now();
      int tooLong = 0;
      for (int round = 0; round < rounds; ++round) tooLong += callAtOnce(socket, *calls);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
      std::printf("%-42s %d rounds in %5.1f s; peak memory so far: %.1f MiB", name, rounds,
                  took.count(), static_cast<double>(peakKilobytes(served.pid())) / 1024);
      if (tooLong > 0) std::printf(" (%d searches reached the time limit)", tooLong);
      std::printf("\n");
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "mivo-memory-bench: %s\n", error.what());
    status = 1;
  }
  ::kill(served.pid(), SIGTERM);
  served.wait();
  std::filesystem::remove_all(folder);
  return status;
}

}  // namespace
}  // namespace mivo::app

int main(int argc, char** argv) { return mivo::app::run(argc, argv); }
