// result() and failure() write their envelopes by hand; these tests hold
// them to the same envelopes built as objects and written by line().
#include "server/responses.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <string>

#include "library/file_descriptor.h"

namespace mivo::server {
namespace {

// Runs `write` with the answers going to a pipe; returns what it wrote.
template <typename Write>
std::string written(Write write) {
  auto [reader, writer] = makePipe();
  EXPECT_TRUE(reader);
  setOutput(writer.get());
  write();
  setOutput(STDOUT_FILENO);
  writer = FileDescriptor();
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

const JSONValue kInfinity = JSONValue::number(std::numeric_limits<double>::infinity());

TEST(Responses, WriteWhatLineGivesForTheEnvelope) {
  const JSONValue values[] = {
      JSONValue::null(),
      JSONValue::number(7),
      JSONValue::number(1.5),
      JSONValue::string("a/b\n\"\xC3\xA9"),
      JSONValue::object({}),
      JSONValue::array({JSONValue::boolean(true), JSONValue::object({{"b", JSONValue::number(2)},
                                                                     {"a", JSONValue::null()}})}),
      kInfinity,
      JSONValue::array({kInfinity}),
  };
  for (const JSONValue& id : values) {
    for (const JSONValue& value : values) {
      SCOPED_TRACE(id.line() + value.line());
      const std::string expected =
          JSONValue::object({{"id", id}, {"jsonrpc", JSONValue::string("2.0")}, {"result", value}})
              .line();
      EXPECT_EQ(written([&] { result(id, value); }), expected);
    }
    for (const std::string_view message : {"Parse error", "Method not found: a/b\t\"c\""}) {
      const JSONValue error =
          JSONValue::object({{"code", JSONValue::number(-32601)},
                             {"message", JSONValue::string(std::string(message))}});
      const std::string expected =
          JSONValue::object({{"error", error}, {"id", id}, {"jsonrpc", JSONValue::string("2.0")}})
              .line();
      EXPECT_EQ(written([&] { failure(id, -32601, message); }), expected);
    }
  }
}

}  // namespace
}  // namespace mivo::server
