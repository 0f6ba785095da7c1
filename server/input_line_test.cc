#include "server/input_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace mivo::server {
namespace {

TEST(RequestText, StripsTheLineEndingThenTrims) {
  const struct {
    std::string_view line, text;
  } cases[] = {
      {"{}\n", "{}"},
      {"{}\r\n", "{}"},
      {"{}", "{}"},
      {"{}\r", "{}\r"},    // a lone CR is not a line ending, nor trimmed
      {"{}\n\n", "{}\n"},  // only one line feed is removed
      {"\r\n", ""},
      {" \t \n", ""},
      {"\xC2\xA0{}\xE3\x80\x80\n", "{}"},
      {"\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80{}", "{}"},
      {"\x0B{}\x0C", "\x0B{}\x0C"},          // vertical tab and form feed stay
      {"\xE2\x80\x8B{}", "\xE2\x80\x8B{}"},  // ZERO WIDTH SPACE is not a separator
      {"\xFF{}\n", "\xEF\xBF\xBD{}"},
      {"\xC2{}", "\xEF\xBF\xBD{}"},  // a broken separator is repaired, not trimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
    EXPECT_EQ(requestText(c.line), c.text);
  }
}

TEST(LineReader, SplitsBlocksIntoLinesOfAnyLength) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string big(300000, 'x');
  const std::string input = "a\n\n" + big + "\r\nlast";
  std::thread writer([&] {
    std::size_t sent = 0;
    while (sent < input.size()) {
      const ssize_t n =
          write(fds[1], input.data() + sent, std::min<std::size_t>(7000, input.size() - sent));
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next(line)) lines.emplace_back(line);
  writer.join();
  close(fds[0]);
  EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "\n", big + "\r\n", "last"}));
}

}  // namespace
}  // namespace mivo::server
