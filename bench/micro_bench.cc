// Micro-benchmarks of the server's own work per request: reading a request
// line, reading the app's reply, writing an answer line, and building the
// tool listing. Run: build-*/bench/mivo-micro-bench
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <string>

#include "bench/reply_text.h"
#include "library/agent_tools.h"
#include "library/agent_wire.h"
#include "library/file_descriptor.h"
#include "library/json_value.h"
#include "server/input_line.h"
#include "server/request_loop.h"
#include "server/responses.h"
#include "server/tool_calls.h"

namespace mivo::bench {
namespace {

constexpr std::string_view kPingLine = "{\"jsonrpc\":\"2.0\",\"id\":12345,\"method\":\"ping\"}\n";
constexpr std::string_view kCallLine =
    "{\"jsonrpc\":\"2.0\",\"id\":12345,\"method\":\"tools/call\",\"params\":{\"name\":\"get_note\","
    "\"arguments\":{\"id\":\"note-12345\"}}}\n";

// Answers go to /dev/null, so the write itself is measured but nothing piles up.
class NullOutput {
 public:
  NullOutput() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) { server::setOutput(fd_.get()); }
  NullOutput(const NullOutput&) = delete;
  NullOutput& operator=(const NullOutput&) = delete;
  ~NullOutput() { server::setOutput(STDOUT_FILENO); }

 private:
  FileDescriptor fd_;
};

// The reader ------------------------------------------------------------------

void readRequest(benchmark::State& state, std::string_view line) {
  for (auto _ : state) {
    const std::string text = server::requestText(line);
    benchmark::DoNotOptimize(JSONValue::parse(text));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK_CAPTURE(readRequest, ping, kPingLine);
BENCHMARK_CAPTURE(readRequest, toolCall, kCallLine);

void readReply(benchmark::State& state) {
  std::string line = replyLine(static_cast<std::size_t>(state.range(0)));
  line.pop_back();  // readLine() hands the line over without its line feed
  for (auto _ : state) benchmark::DoNotOptimize(AgentWire::decodeReply(line));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(readReply)->Arg(200)->Arg(3900000)->Unit(benchmark::kMicrosecond);

// A wide object: many members, given out of key order, so the reader's
// sorting and the writer's member loop show.
std::string wideObjectLine(int members) {
  std::string line = "{";
  for (int i = members - 1; i >= 0; --i) {
    if (line.size() > 1) line += ',';
    line += "\"member-" + std::to_string(i) + "\":[" + std::to_string(i) + ",\"value\",true]";
  }
  return line + "}";
}

void readWideObject(benchmark::State& state) {
  const std::string line = wideObjectLine(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(JSONValue::parse(line));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(readWideObject)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void writeWideObject(benchmark::State& state) {
  const JSONValue value = *JSONValue::parse(wideObjectLine(static_cast<int>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string line = value.line();
    bytes += line.size();
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(writeWideObject)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The writer ------------------------------------------------------------------

void writePing(benchmark::State& state) {
  const NullOutput output;
  const JSONValue id = JSONValue::number(12345);
  for (auto _ : state) server::result(id, JSONValue::object({}));
}
BENCHMARK(writePing);

// A tool result from the reply as the app link hands it over: the copy of
// the text into the reply is part of the measurement, as it is in a call.
void writeToolResult(benchmark::State& state) {
  const NullOutput output;
  const JSONValue id = JSONValue::number(12345);
  const std::string text = replyText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) server::result(id, server::toolResult({text, false}));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(writeToolResult)->Arg(200)->Arg(3900000)->Unit(benchmark::kMicrosecond);

// Writing the request line for the app.
void writeAppRequest(benchmark::State& state) {
  const AgentWire::Request request{"An AI app", "get_note",
                                   JSONValue::object({{"id", JSONValue::string("note-12345")}})};
  for (auto _ : state) benchmark::DoNotOptimize(AgentWire::encode(request));
}
BENCHMARK(writeAppRequest);

// The listing -----------------------------------------------------------------

void buildListing(benchmark::State& state) {
  for (auto _ : state) {
    JSONValue::Array tools;
    for (const AgentTool& tool : AgentTools::all()) tools.push_back(tool.listing());
    benchmark::DoNotOptimize(JSONValue::object({{"tools", JSONValue::array(std::move(tools))}}));
  }
}
BENCHMARK(buildListing);

void writeListing(benchmark::State& state) {
  JSONValue::Array tools;
  for (const AgentTool& tool : AgentTools::all()) tools.push_back(tool.listing());
  const JSONValue listing = JSONValue::object({{"tools", JSONValue::array(std::move(tools))}});
  for (auto _ : state) benchmark::DoNotOptimize(listing.line());
}
BENCHMARK(writeListing);

// Whole requests through the dispatch, answers to /dev/null.
void handle(benchmark::State& state, std::string_view line) {
  const NullOutput output;
  for (auto _ : state) server::handleRequest(server::requestText(line));
}
BENCHMARK_CAPTURE(handle, ping, kPingLine);
BENCHMARK_CAPTURE(handle, toolsList,
                  "{\"jsonrpc\":\"2.0\",\"id\":12345,\"method\":\"tools/list\"}\n");

}  // namespace
}  // namespace mivo::bench

BENCHMARK_MAIN();
