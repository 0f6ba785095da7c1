// mivo-bench-driver: runs MCP servers side by side on the same scenarios and
// prints a table of medians, spreads and ratios. See bench/README.md.
//
// One run of a scenario starts the server, writes the whole request file to
// its standard input without waiting for answers (initialize, the
// initialized notification, then the scenario's requests), closes it, reads
// standard output until every answer has arrived and the server has exited,
// and takes the server's peak RSS from wait4(). Every answer is checked
// afterwards: each id exactly once, no error answers, tool texts equal to
// the text the fake app sent. A run that fails a check counts for nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/reply_text.h"
#include "library/file_descriptor.h"
#include "library/json_value.h"
#include "testing/process.h"

namespace mivo::bench {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---------------------------------------------------------------------------
// Scenarios

enum class Kind { startup, ping, list, call };

struct Scenario {
  char letter;
  const char* title;
  Kind kind;
  int count;              // requests per run; for start-up, spawns per run
  std::size_t replySize;  // the fake app's reply line, for tool calls
};

constexpr Scenario kScenarios[] = {
    {'a', "start-up", Kind::startup, 10, 0},
    {'b', "100,000 pings", Kind::ping, 100000, 0},
    {'c', "10,000 tools/list", Kind::list, 10000, 0},
    {'d', "2,000 tool calls, 200-byte reply", Kind::call, 2000, 200},
    {'e', "20 tool calls, 3.9 MB reply", Kind::call, 20, 3900000},
};

constexpr std::size_t kCatalogueSize = 7;
constexpr double kRunDeadlineSeconds = 300;

std::string requestFile(const Scenario& s, int count) {
  std::string file =
      "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
      "\"2025-06-18\",\"capabilities\":{},\"clientInfo\":{\"name\":\"mivo-bench\",\"version\":"
      "\"1.0\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n";
  if (s.kind == Kind::startup) return file;
  for (int id = 1; id <= count; ++id) {
    const std::string n = std::to_string(id);
    switch (s.kind) {
      case Kind::ping:
        file += "{\"jsonrpc\":\"2.0\",\"id\":" + n + ",\"method\":\"ping\"}\n";
        break;
      case Kind::list:
        file += "{\"jsonrpc\":\"2.0\",\"id\":" + n + ",\"method\":\"tools/list\"}\n";
        break;
      case Kind::call:
        file +=
            "{\"jsonrpc\":\"2.0\",\"id\":" + n +
            ",\"method\":\"tools/call\",\"params\":{\"name\":\"get_note\",\"arguments\":{\"id\":"
            "\"note-" +
            n + "\"}}}\n";
        break;
      case Kind::startup: break;
    }
  }
  return file;
}

// ---------------------------------------------------------------------------
// Running a server once

std::vector<std::string> splitCommand(std::string_view command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && command[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < command.size() && command[i] != ' ') ++i;
    if (i > start) words.emplace_back(command.substr(start, i - start));
  }
  return words;
}

// Starts `launch`, or returns nothing when it cannot be started.
std::optional<testkit::Process> start(const testkit::Launch& launch) {
  try {
    return std::optional<testkit::Process>(std::in_place, launch);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

Pipe pipeOrExit() {
  Pipe pipe = makePipe();
  if (!pipe.read) {
    std::perror("pipe2");
    std::exit(1);
  }
  return pipe;
}

struct Sample {
  double toFirstAnswer = 0;  // spawn to the initialize answer, seconds
  double toExit = 0;         // spawn to exit, seconds
  double work = 0;           // the initialize answer to the last answer, seconds
  std::size_t answers = 0;   // lines after the initialize answer
  std::size_t bytes = 0;     // bytes after the initialize answer
  double peakRssMiB = 0;
  std::string output;
  std::string problem;  // empty when the run is good
};

// The launcher that forks every server (see launcher.c).
std::string launcherPath;

// Reads what the launcher writes on its report pipe, up to `lines` lines.
std::string readReport(int fd, int lines) {
  std::string text;
  char c;
  while (lines > 0 && ::read(fd, &c, 1) == 1) {
    text += c;
    if (c == '\n') --lines;
  }
  return text;
}

Sample runOnce(const std::vector<std::string>& argv, const std::string& requests,
               std::size_t expectedLines) {
  Sample sample;
  Pipe go = pipeOrExit();
  Pipe report = pipeOrExit();
  testkit::Launch launch;
  launch.argv = {launcherPath};
  launch.argv.insert(launch.argv.end(), argv.begin(), argv.end());
  // Standard input and output are pipes to here; standard error is shared.
  launch.descriptors = {
      {STDERR_FILENO, STDERR_FILENO}, {3, go.read.get()}, {4, report.write.get()}};
  std::optional<testkit::Process> launcher = start(launch);
  go.read.reset();
  report.write.reset();
  if (!launcher || readReport(report.read.get(), 1) != "ready\n") {
    sample.problem = "cannot start " + launcherPath;
    if (launcher) launcher->wait();
    return sample;
  }
  FileDescriptor& input = launcher->input();
  FileDescriptor& output = launcher->output();
  const Clock::time_point start = Clock::now();
  if (::write(go.write.get(), "g", 1) != 1) {
    sample.problem = "the launcher has gone";
    launcher->wait();
    return sample;
  }
  ::fcntl(input.get(), F_SETFL, O_NONBLOCK);

  std::size_t written = 0;
  std::size_t lines = 0;
  std::size_t firstLineEnd = 0;
  std::string& out = sample.output;
  std::size_t used = 0;
  out.resize(1 << 20);
  bool ended = false;
  while (!ended) {
    const double left = kRunDeadlineSeconds - secondsSince(start);
    if (left <= 0) {
      sample.problem = "timed out";
      ::kill(launcher->pid(), SIGKILL);
      break;
    }
    pollfd fds[2] = {{output.get(), POLLIN, 0}, {input.get(), POLLOUT, 0}};
    const int n = ::poll(fds, input ? 2 : 1, static_cast<int>(left * 1000) + 1);
    if (n < 0 && errno != EINTR) {
      std::perror("poll");
      std::exit(1);
    }
    if (input && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = ::write(input.get(), requests.data() + written, requests.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = requests.size();  // it has gone
      if (written == requests.size()) input.reset();
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (out.size() - used < (1 << 20)) out.resize(out.size() * 2);
      const ssize_t r = ::read(output.get(), out.data() + used, out.size() - used);
      if (r <= 0) {
        if (r < 0 && errno == EINTR) continue;
        ended = true;
        break;
      }
      const char* p = out.data() + used;
      const char* end = p + r;
      used += static_cast<std::size_t>(r);
      while ((p = static_cast<const char*>(
                  std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
        ++p;
        ++lines;
        if (lines == 1) {
          sample.toFirstAnswer = secondsSince(start);
          firstLineEnd = static_cast<std::size_t>(p - out.data());
        }
        if (lines == expectedLines) sample.work = secondsSince(start) - sample.toFirstAnswer;
      }
    }
  }
  out.resize(used);
  // The server has closed its output; the launcher reports once it has
  // reaped it.
  int status = -1;
  long peakKiB = 0;
  const std::string done = readReport(report.read.get(), 1);
  sample.toExit = secondsSince(start);
  launcher->wait();
  if (std::sscanf(done.c_str(), "%d %ld", &status, &peakKiB) != 2 && sample.problem.empty())
    sample.problem = "the launcher did not report";
  sample.peakRssMiB = static_cast<double>(peakKiB) / 1024.0;
  sample.answers = lines > 0 ? lines - 1 : 0;
  sample.bytes = used - firstLineEnd;
  if (!sample.problem.empty()) return sample;
  if (lines != expectedLines) {
    sample.problem =
        "expected " + std::to_string(expectedLines) + " answer lines, got " + std::to_string(lines);
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    sample.problem = "exit status " + std::to_string(status);
  }
  return sample;
}

// ---------------------------------------------------------------------------
// Checking the answers

std::string shorten(std::string_view line) {
  if (line.size() <= 160) return std::string(line);
  return std::string(line.substr(0, 160)) + "...";
}

std::optional<std::string> checkResult(const Scenario& s, const JSONValue& result,
                                       const std::string& expectedText) {
  switch (s.kind) {
    case Kind::startup:
    case Kind::ping: {
      const auto* members = result.objectValue();
      if (members == nullptr || !members->empty()) return "result is not an empty object";
      return std::nullopt;
    }
    case Kind::list: {
      const JSONValue* tools = result.member("tools");
      const auto* array = tools ? tools->arrayValue() : nullptr;
      if (array == nullptr || array->size() != kCatalogueSize) return "not a listing of 7 tools";
      for (const JSONValue& tool : *array)
        if (!tool.member("name") || !tool.member("name")->stringValue() ||
            !tool.member("inputSchema"))
          return "a tool without name or inputSchema";
      return std::nullopt;
    }
    case Kind::call: {
      const JSONValue* isError = result.member("isError");
      if (!isError || isError->boolValue() != false) return "isError is not false";
      const JSONValue* content = result.member("content");
      const auto* array = content ? content->arrayValue() : nullptr;
      if (array == nullptr || array->size() != 1) return "content is not one element";
      const JSONValue* type = (*array)[0].member("type");
      const JSONValue* text = (*array)[0].member("text");
      if (!type || type->stringValue() != "text") return "content type is not text";
      if (!text || text->stringValue() != std::string_view(expectedText))
        return "the tool text differs from what the app sent";
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Empty when every answer is right; else what is wrong with the first bad one.
std::string check(const Scenario& s, int count, const std::string& output,
                  const std::string& expectedText) {
  const std::size_t requests = s.kind == Kind::startup ? 0 : static_cast<std::size_t>(count);
  std::vector<bool> seen(requests + 1, false);
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string_view line(output.data() + start, end - start);
    start = end + 1;
    const std::optional<JSONValue> answer = JSONValue::parse(line);
    if (!answer || !answer->objectValue()) return "not a JSON object: " + shorten(line);
    const JSONValue* id = answer->member("id");
    const auto n = id ? id->numberValue() : std::nullopt;
    if (!n || *n < 0 || *n > static_cast<double>(requests) || std::trunc(*n) != *n)
      return "unknown id: " + shorten(line);
    const auto index = static_cast<std::size_t>(*n);
    if (seen[index]) return "id answered twice: " + shorten(line);
    seen[index] = true;
    if (answer->member("error")) return "error answer: " + shorten(line);
    const JSONValue* result = answer->member("result");
    if (!result) return "no result: " + shorten(line);
    if (index == 0) {
      const JSONValue* version = result->member("protocolVersion");
      if (!version || !version->stringValue()) return "initialize result without protocolVersion";
      continue;
    }
    if (auto problem = checkResult(s, *result, expectedText))
      return *problem + " (id " + std::to_string(index) + ")";
  }
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (!seen[i]) return "no answer for id " + std::to_string(i);
  return "";
}

// ---------------------------------------------------------------------------
// The fake app

class FakeApp {
 public:
  FakeApp(const std::string& program, const std::string& socket, std::size_t lineSize) {
    testkit::Launch launch;
    launch.argv = {program, socket, std::to_string(lineSize)};
    // Standard output is the pipe it says "ready" on; the others are shared.
    launch.descriptors = {{STDIN_FILENO, STDIN_FILENO}, {STDERR_FILENO, STDERR_FILENO}};
    process_ = start(launch);
    char word[6] = {};
    if (!process_ || ::read(process_->output().get(), word, 6) != 6 ||
        std::memcmp(word, "ready\n", 6) != 0) {
      std::fprintf(stderr, "the fake app (%s) did not start\n", program.c_str());
      std::exit(1);
    }
    process_->output().reset();
  }
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;
  ~FakeApp() {
    if (!process_) return;
    ::kill(process_->pid(), SIGTERM);
    process_->wait();
  }

 private:
  std::optional<testkit::Process> process_;
};

// ---------------------------------------------------------------------------
// Figures, medians and the table

// One run's figures, in the units of the table.
struct Figures {
  double initMs = 0, exitMs = 0, rate = 0, mbPerSecond = 0, rssMiB = 0;
};

struct Server {
  std::string label;
  std::vector<std::string> argv;
  // runs[scenario index] = figures of each good run
  std::vector<std::vector<Figures>> runs;
  std::vector<std::string> problems;
};

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Half the range of the runs, relative to their median.
double spread(const std::vector<double>& v) {
  if (v.size() < 2) return 0;
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return (*hi - *lo) / 2 / median(v);
}

Figures figuresOf(const Scenario& s, const std::vector<Sample>& samples) {
  Figures f;
  std::vector<double> init, exit;
  for (const Sample& x : samples) {
    init.push_back(x.toFirstAnswer * 1000);
    exit.push_back(x.toExit * 1000);
    f.rssMiB = std::max(f.rssMiB, x.peakRssMiB);
  }
  f.initMs = median(init);
  f.exitMs = median(exit);
  if (s.kind != Kind::startup && samples.size() == 1 && samples[0].work > 0) {
    f.rate = static_cast<double>(samples[0].answers) / samples[0].work;
    f.mbPerSecond = static_cast<double>(samples[0].bytes) / samples[0].work / 1e6;
  }
  return f;
}

enum class Reference { floor, sdk, absolute };

struct Target {
  Reference against;
  double bound;
  bool atLeast;  // the figure (or ratio) must be at least `bound`, else at most
};

struct Row {
  std::size_t scenario;  // index into kScenarios
  const char* name;
  const char* unit;
  double Figures::*field;
  std::vector<Target> targets;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      {0,
       "(a) spawn → initialize answer",
       "ms",
       &Figures::initMs,
       {{Reference::floor, 1.5, false}}},
      {0, "(a) spawn → exit", "ms", &Figures::exitMs, {}},
      {1,
       "(b) ping",
       "answers/s",
       &Figures::rate,
       {{Reference::floor, 0.4, true}, {Reference::sdk, 10, true}}},
      {2, "(c) tools/list", "answers/s", &Figures::rate, {{Reference::sdk, 20, true}}},
      {3,
       "(d) tool calls, 200-byte reply",
       "answers/s",
       &Figures::rate,
       {{Reference::floor, 0.75, true}}},
      {4,
       "(e) tool calls, 3.9 MB reply",
       "MB/s",
       &Figures::mbPerSecond,
       {{Reference::floor, 0.75, true}, {Reference::sdk, 10, true}}},
      {0, "(f) peak RSS, start-up", "MiB", &Figures::rssMiB, {{Reference::absolute, 4, false}}},
      {4,
       "(f) peak RSS, 3.9 MB replies",
       "MiB",
       &Figures::rssMiB,
       {{Reference::absolute, 36, false}}},
  };
  return kRows;
}

std::string format(double v) {
  char text[32];
  if (std::isnan(v)) return "–";
  if (v >= 1000) {
    const int digits = std::snprintf(text, sizeof text, "%.0f", v);
    // Thousands separators make the large rates readable.
    std::string s;
    for (int i = 0; i < digits; ++i) {
      if (i > 0 && (digits - i) % 3 == 0) s += ',';
      s += text[i];
    }
    return s;
  }
  std::snprintf(text, sizeof text, v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : "%.2f", v);
  return text;
}

std::string figureCell(const std::vector<double>& v) {
  if (v.empty()) return "–";
  char text[32];
  std::snprintf(text, sizeof text, " ±%.0f%%", spread(v) * 100);
  return format(median(v)) + text;
}

// A target's verdict. A ratio whose distance from the bound is within the
// runs' combined spread is marked so: the difference is not claimed.
std::string verdict(const Target& t, double ratio, double noise) {
  if (std::isnan(ratio)) return "–";
  const bool met = t.atLeast ? ratio >= t.bound : ratio <= t.bound;
  std::string word = met ? "met" : "MISSED";
  if (std::fabs(ratio / t.bound - 1) <= noise) word += " (within noise)";
  return word;
}

std::string targetText(const Target& t, const char* unit) {
  char text[64];
  switch (t.against) {
    case Reference::absolute:
      std::snprintf(text, sizeof text, "%s %g %s", t.atLeast ? "≥" : "≤", t.bound, unit);
      break;
    case Reference::floor:
    case Reference::sdk:
      std::snprintf(text, sizeof text, "%s %g× %s", t.atLeast ? "≥" : "≤", t.bound,
                    t.against == Reference::floor ? "floor" : "SDK");
      break;
  }
  return text;
}

void printTable(Server* mivo, Server* sdk, Server* floor) {
  std::printf(
      "\n| scenario | unit | %s | %s | %s | mivo-mcp ÷ SDK | mivo-mcp ÷ floor | target | verdict "
      "|\n",
      mivo ? mivo->label.c_str() : "mivo-mcp", sdk ? sdk->label.c_str() : "SDK",
      floor ? floor->label.c_str() : "C floor");
  std::printf("|---|---|---:|---:|---:|---:|---:|---|---|\n");
  for (const Row& row : rows()) {
    std::vector<double> values[3];
    Server* servers[3] = {mivo, sdk, floor};
    for (int i = 0; i < 3; ++i) {
      if (!servers[i] || servers[i]->runs.size() <= row.scenario) continue;
      for (const Figures& f : servers[i]->runs[row.scenario]) values[i].push_back(f.*row.field);
    }
    if (values[0].empty() && values[1].empty() && values[2].empty()) continue;
    const double m[3] = {median(values[0]), median(values[1]), median(values[2])};
    const double s[3] = {spread(values[0]), spread(values[1]), spread(values[2])};
    const double toSdk = m[0] / m[1];
    const double toFloor = m[0] / m[2];
    std::string targets, verdicts;
    for (const Target& t : row.targets) {
      double ratio = m[0];
      double noise = s[0];
      if (t.against == Reference::sdk) ratio = toSdk, noise += s[1];
      if (t.against == Reference::floor) ratio = toFloor, noise += s[2];
      if (!targets.empty()) targets += "; ", verdicts += "; ";
      targets += targetText(t, row.unit);
      verdicts += verdict(t, ratio, noise);
    }
    auto ratioCell = [](double r) { return std::isnan(r) ? std::string("–") : format(r) + "×"; };
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", row.name, row.unit,
                figureCell(values[0]).c_str(), figureCell(values[1]).c_str(),
                figureCell(values[2]).c_str(), ratioCell(toSdk).c_str(), ratioCell(toFloor).c_str(),
                targets.empty() ? "" : targets.c_str(), verdicts.empty() ? "" : verdicts.c_str());
  }
}

// ---------------------------------------------------------------------------
// The suite

struct Options {
  std::string app, launcher;
  std::optional<std::string> mivo, sdk, floor;
  int runs = 5;
  std::string scenarios = "abcde";
  double scale = 1;
};

[[noreturn]] void usage() {
  std::fprintf(
      stderr,
      "usage: mivo-bench-driver --app PATH --launcher PATH [--mivo CMD] [--sdk CMD] [--floor CMD]\n"
      "                         [--runs N] [--scenarios abcde] [--scale F]\n"
      "  CMD is a command line split at spaces. The floor is given the listing\n"
      "  (taken from mivo-mcp, else the SDK server) as its last argument.\n"
      "  --scale multiplies every request count (for quick checks).\n");
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (i + 1 >= argc) usage();
    const char* v = argv[++i];
    if (a == "--app")
      o.app = v;
    else if (a == "--launcher")
      o.launcher = v;
    else if (a == "--mivo")
      o.mivo = v;
    else if (a == "--sdk")
      o.sdk = v;
    else if (a == "--floor")
      o.floor = v;
    else if (a == "--runs")
      o.runs = std::max(1, std::atoi(v));
    else if (a == "--scenarios")
      o.scenarios = v;
    else if (a == "--scale")
      o.scale = std::atof(v);
    else
      usage();
  }
  if (o.app.empty() || o.launcher.empty() || !(o.mivo || o.sdk || o.floor) || o.scale <= 0) usage();
  return o;
}

// The listing result of the first server that gives a good one, as compact
// text, for the floor to send back canned.
std::optional<std::string> listingFrom(const std::vector<Server*>& servers) {
  const Scenario& list = kScenarios[2];
  for (Server* server : servers) {
    if (!server) continue;
    const Sample sample = runOnce(server->argv, requestFile(list, 1), 2);
    if (!sample.problem.empty() || !check(list, 1, sample.output, "").empty()) continue;
    const std::size_t second = sample.output.find('\n') + 1;
    const auto answer = JSONValue::parse(std::string_view(sample.output).substr(second));
    std::string text;
    if (answer && answer->member("result") &&
        answer->member("result")->encode(text, JSONValue::Slash::plain))
      return text;
  }
  return std::nullopt;
}

// Writes `bytes` to a new file at `path`; false when any step fails.
bool writeFile(const std::string& path, std::string_view bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

int countFor(const Scenario& s, double scale) {
  if (s.kind == Kind::startup) return s.count;
  return std::max(1, static_cast<int>(std::lround(s.count * scale)));
}

// One run of one scenario on one server; its figures, or a problem.
std::optional<Figures> measure(Server& server, const Scenario& s, int count,
                               const std::string& requests, const std::string& expectedText) {
  std::vector<Sample> samples;
  const int spawns = s.kind == Kind::startup ? count : 1;
  const std::size_t lines = s.kind == Kind::startup ? 1 : static_cast<std::size_t>(count) + 1;
  for (int i = 0; i < spawns; ++i) {
    Sample sample = runOnce(server.argv, requests, lines);
    if (sample.problem.empty()) sample.problem = check(s, count, sample.output, expectedText);
    if (!sample.problem.empty()) {
      server.problems.push_back(std::string("(") + s.letter + ") " + sample.problem);
      std::fprintf(stderr, "  %-10s (%c) FAILED: %s\n", server.label.c_str(), s.letter,
                   sample.problem.c_str());
      return std::nullopt;
    }
    sample.output.clear();
    sample.output.shrink_to_fit();
    samples.push_back(std::move(sample));
  }
  return figuresOf(s, samples);
}

int suite(const Options& o) {
  launcherPath = o.launcher;
  char folder[] = "/tmp/mivo-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string socket = std::string(folder) + "/agent.sock";
  const std::string listingFile = std::string(folder) + "/listing.json";
  ::setenv("MIVO_MCP_SOCKET", socket.c_str(), 1);

  std::optional<Server> mivo, sdk, floor;
  if (o.mivo) mivo = Server{"mivo-mcp", splitCommand(*o.mivo), {}, {}};
  if (o.sdk) sdk = Server{"SDK server", splitCommand(*o.sdk), {}, {}};
  if (o.floor) floor = Server{"C floor", splitCommand(*o.floor), {}, {}};
  Server* mivoServer = mivo ? &*mivo : nullptr;
  Server* sdkServer = sdk ? &*sdk : nullptr;
  Server* floorServer = floor ? &*floor : nullptr;
  if (floor) {
    const auto listing = listingFrom({mivoServer, sdkServer});
    if (listing && writeFile(listingFile, *listing)) {
      floor->argv.push_back(listingFile);
    } else {
      std::fprintf(stderr, "no listing for the floor; it answers tools/list with none\n");
    }
  }
  std::vector<Server*> servers;
  for (Server* s : {mivoServer, sdkServer, floorServer})
    if (s) servers.push_back(s);

  for (std::size_t i = 0; i < std::size(kScenarios); ++i) {
    for (Server* server : servers) server->runs.emplace_back();
    const Scenario& s = kScenarios[i];
    if (o.scenarios.find(s.letter) == std::string::npos) continue;
    const int count = countFor(s, o.scale);
    const std::string requests = requestFile(s, count);
    const std::string expectedText = s.kind == Kind::call ? replyText(s.replySize) : "";
    std::optional<FakeApp> app;
    if (s.kind == Kind::call) app.emplace(o.app, socket, s.replySize);
    std::fprintf(stderr, "(%c) %s: %d runs of each, alternating\n", s.letter, s.title, o.runs);
    // One unrecorded run each first, so that no server pays for cold caches.
    for (Server* server : servers)
      measure(*server, s, s.kind == Kind::startup ? 1 : count, requests, expectedText);
    for (int run = 0; run < o.runs; ++run) {
      for (Server* server : servers) {
        if (auto f = measure(*server, s, count, requests, expectedText))
          server->runs[i].push_back(*f);
      }
    }
  }
  ::unlink(socket.c_str());
  ::unlink(listingFile.c_str());
  ::rmdir(folder);

  printTable(mivoServer, sdkServer, floorServer);
  bool failed = false;
  for (Server* server : servers) {
    for (const std::string& p : server->problems) {
      std::printf("\n%s failed a check: %s", server->label.c_str(), p.c_str());
      failed = true;
    }
  }
  std::printf("\n");
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace mivo::bench

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return mivo::bench::suite(mivo::bench::parseOptions(argc, argv));
}
