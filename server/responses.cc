#include "server/responses.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace mivo::server {
namespace {

int outputFd = STDOUT_FILENO;
bool lost = false;

// Output that another process made non-blocking may be full for a moment:
// that is a wait, not a reader that has gone. True when writing is worth
// another try.
bool waitForRoom(int fd) {
  pollfd wait{fd, POLLOUT, 0};
  return ::poll(&wait, 1, -1) > 0 || errno == EINTR;
}

// Writes the whole line or gives up: a pipe whose reader has gone fails with
// EPIPE (SIGPIPE is ignored), and nothing more can reach it.
void writeLine(const std::string& line) {
  if (lost) return;
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::write(outputFd, line.data() + sent, line.size() - sent);
    if (n < 0 && (errno == EINTR || (errno == EAGAIN && waitForRoom(outputFd)))) continue;
    if (n <= 0) {
      lost = true;
      return;
    }
    sent += static_cast<std::size_t>(n);
  }
}

// Room for a whole small answer, so that a ping costs one allocation.
constexpr std::size_t kSmallLine = 128;

// Finishes an envelope written by hand: `closing` when every value in it
// could be written, else the whole line becomes "null", as line() gives it.
void finish(std::string& line, bool written, std::string_view closing) {
  if (written) {
    line += closing;
    line += '\n';
  } else {
    line = "null\n";
  }
}

}  // namespace

// The envelopes are written by hand, not built as objects, so that a large
// result is not copied; their keys come in the sorted order that line()
// gives them ("error" < "id" < "jsonrpc" < "result").
void result(const JSONValue& id, JSONValue value) {
  std::string line;
  line.reserve(kSmallLine);
  line = "{\"id\":";
  bool written = id.encode(line, JSONValue::Slash::plain);
  line += ",\"jsonrpc\":\"2.0\",\"result\":";
  written = written && value.encode(line, JSONValue::Slash::plain);
  finish(line, written, "}");
  writeLine(line);
}

void failure(const JSONValue& id, std::int64_t code, std::string_view message) {
  std::string line;
  line.reserve(kSmallLine);
  line = "{\"error\":{\"code\":";
  JSONValue::number(static_cast<double>(code)).encode(line, JSONValue::Slash::plain);
  line += ",\"message\":";
  JSONValue::string(std::string(message)).encode(line, JSONValue::Slash::plain);
  line += "},\"id\":";
  finish(line, id.encode(line, JSONValue::Slash::plain), ",\"jsonrpc\":\"2.0\"}");
  writeLine(line);
}

void setOutput(int fd) {
  outputFd = fd;
  lost = false;
}

bool outputLost() { return lost; }

}  // namespace mivo::server
