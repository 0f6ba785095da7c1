// The log's one form: each line its time, its level and its message shown by
// one rule, and whole however many threads write at once.
#include "app/store/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/store/local_time.h"
#include "library/agent_wire.h"
#include "library/file_descriptor.h"

namespace mivo::app {
namespace {

using ::testing::AnyOf;
using ::testing::Eq;

TEST(Log, EachLineHasItsTimeItsLevelAndTextShownByOneRule) {
  const struct {
    LogLevel level;
    std::string message, shown;  // shown: the line after its time
  } cases[] = {
      {LogLevel::info, "listening on /run/agent.sock", " info: listening on /run/agent.sock\n"},
      {LogLevel::warning, "Skipped /n/a.md\n2026-12-08 09:12:05 info: forged",
       " warning: Skipped /n/a.md\\n2026-12-08 09:12:05 info: forged\n"},
      {LogLevel::error, "bad \xff byte, \x1b[2J and \r\t",
       " error: bad \\xff byte, \\x1b[2J and \\r\\t\n"},
      {LogLevel::info, "a C1 control \xc2\x9b and \xc3\xa9",
       " info: a C1 control \\u009b and \xc3\xa9\n"},
      {LogLevel::info, "\"Quoted\" and back\\slashed", " info: \"Quoted\" and back\\slashed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const Pipe pipe = makePipe();
    const std::int64_t before = std::time(nullptr);
    Log{pipe.write.get()}.write(c.level, c.message);
    const std::int64_t after = std::time(nullptr);
    const auto line = AgentWire::readLine(pipe.read.get(), 1000);
    ASSERT_TRUE(line);
    EXPECT_THAT(*line + "\n",
                AnyOf(Eq(formatLogTime(before) + c.shown), Eq(formatLogTime(after) + c.shown)));
  }
}

TEST(Log, LinesFromSeveralThreadsNeverMix) {
  Pipe pipe = makePipe();
  const Log log{pipe.write.get()};
  // Longer than a pipe takes in one piece (PIPE_BUF), so that only the log's
  // own lock keeps each line whole.
  constexpr std::size_t kLength = 20000;
  constexpr int kThreads = 4, kLines = 40;
  std::string bytes;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipe.read.get(), buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, static_cast<std::size_t>(n));
  });
  {
    // std::thread, not std::jthread, which libc++ 14 lacks.
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&log, t] {
        const std::string message(kLength, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) log.info(message);
      });
    for (std::thread& writer : writers) writer.join();
  }
  pipe.write.reset();
  reader.join();
  std::map<char, int> lines;
  for (std::size_t start = 0, end; start < bytes.size(); start = end + 1) {
    end = bytes.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = bytes.substr(start, end - start);
    // After the time, 19 characters.
    ASSERT_EQ(line.find(" info: "), 19u) << line.substr(0, 40);
    const std::size_t text = 26;
    ASSERT_EQ(line.size(), text + kLength) << line.substr(0, 40);
    EXPECT_EQ(line.find_first_not_of(line[text], text), std::string::npos);
    ++lines[line[text]];
  }
  EXPECT_EQ(lines,
            (std::map<char, int>{{'a', kLines}, {'b', kLines}, {'c', kLines}, {'d', kLines}}));
}

}  // namespace
}  // namespace mivo::app
