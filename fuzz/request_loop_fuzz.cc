// The request loop, one input line at a time: whatever the bytes, it does not
// crash and writes zero or one line, and that line is a JSON-RPC response
// object. The input is read through the server's own LineReader, so an input
// with several line feeds is several requests in a row.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_check.h"
#include "library/file_descriptor.h"
#include "library/json_value.h"
#include "server/input_line.h"
#include "server/request_loop.h"
#include "server/responses.h"

using mivo::FileDescriptor;
using mivo::JSONValue;
using mivo::fuzzing::check;

namespace {

// A file in memory, rewound and emptied between uses.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {
    check(static_cast<bool>(fd_), "memfd_create");
  }
  int fd() const { return fd_.get(); }
  void fill(std::string_view bytes) {
    clear();
    check(::write(fd(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
    ::lseek(fd(), 0, SEEK_SET);
  }
  std::string take() {
    std::string bytes(static_cast<std::size_t>(::lseek(fd(), 0, SEEK_CUR)), '\0');
    check(::pread(fd(), bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
          "pread");
    clear();
    return bytes;
  }

 private:
  void clear() {
    check(::ftruncate(fd(), 0) == 0, "ftruncate");
    ::lseek(fd(), 0, SEEK_SET);
  }
  FileDescriptor fd_;
};

void checkAnswer(const std::string& text, const std::string& out) {
  if (out.empty()) return;
  check(mivo::fuzzing::isOneLine(out), "at most one line, ending in its only line feed");
  const std::optional<JSONValue> answer = JSONValue::parse(out);
  check(answer && answer->kind() == JSONValue::Kind::object, "the answer is a JSON object");
  const JSONValue* version = answer->member("jsonrpc");
  check(version && version->stringValue() == "2.0", "the answer says jsonrpc 2.0");

  // Only a request with an id is answered, with its id echoed; a line that is
  // not a JSON object gets a parse error with a null id.
  const JSONValue* answerId = answer->member("id");
  check(answerId != nullptr, "the answer has an id");
  const std::optional<JSONValue> request = JSONValue::parse(text);
  if (!request || request->kind() != JSONValue::Kind::object) {
    check(answerId->isNull() && answer->member("error") != nullptr, "a parse error has a null id");
    return;
  }
  const JSONValue* requestId = request->member("id");
  check(requestId != nullptr, "a request without an id is not answered");
  check(*answerId == *requestId, "the answer echoes the request's id");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Tool calls find nothing listening and get their fixed answer at once.
  ::setenv("MIVO_MCP_SOCKET", "/nonexistent/mivo-fuzz/agent.sock", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile input("input"), output("output");
  const std::string_view bytes = mivo::fuzzing::textOf(data, size);
  input.fill(bytes);
  mivo::server::setOutput(output.fd());

  mivo::server::LineReader reader(input.fd());
  std::string_view line;
  std::size_t consumed = 0;
  while (reader.next(line)) {
    check(bytes.substr(consumed, line.size()) == line,
          "the reader gives the input's bytes in order");
    consumed += line.size();
    check(line.find('\n') == std::string_view::npos || line.find('\n') == line.size() - 1,
          "a line read holds a line feed only at its end");
    const std::string text = mivo::server::requestText(line);
    mivo::server::handleRequest(text);
    checkAnswer(text, output.take());
  }
  check(consumed == size, "the reader gives every byte of the input");
  return 0;
}
