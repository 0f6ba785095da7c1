#include "server/responses.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace mivo::server {
namespace {

int outputFd = STDOUT_FILENO;
bool lost = false;

// Writes the whole line or gives up: a pipe whose reader has gone fails with
// EPIPE (SIGPIPE is ignored), and nothing more can reach it.
void writeLine(const std::string& line) {
  if (lost) return;
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::write(outputFd, line.data() + sent, line.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      lost = true;
      return;
    }
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

void result(const JSONValue& id, JSONValue value) {
  // Built member by member so that a large result is moved, not copied.
  JSONValue::Object members;
  members.reserve(3);
  members.emplace_back("id", id);
  members.emplace_back("jsonrpc", JSONValue::string("2.0"));
  members.emplace_back("result", std::move(value));
  writeLine(JSONValue::object(std::move(members)).line());
}

void failure(const JSONValue& id, std::int64_t code, std::string_view message) {
  const JSONValue error =
      JSONValue::object({{"code", JSONValue::number(static_cast<double>(code))},
                         {"message", JSONValue::string(std::string(message))}});
  writeLine(
      JSONValue::object({{"error", error}, {"id", id}, {"jsonrpc", JSONValue::string("2.0")}})
          .line());
}

void setOutput(int fd) {
  outputFd = fd;
  lost = false;
}

bool outputLost() { return lost; }

}  // namespace mivo::server
