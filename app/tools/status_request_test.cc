// The status request's reply, as the app writes it and its commands read it.
#include "app/tools/status_request.h"

#include <gtest/gtest.h>

namespace mivo::app {
namespace {

TEST(StatusRequest, WhatTheAppWritesItsCommandsReadBack) {
  const RunningApp apps[] = {
      {1, "/home/me/.local/share/Mivo/library.sqlite", "1.0.0"},
      // Quotes, backslashes, slashes and letters beyond ASCII in the path.
      {4194304, "/tmp/a \"b\"\\c/Bibliothèque.sqlite", ""},
  };
  for (const RunningApp& app : apps) {
    SCOPED_TRACE(app.library);
    const std::optional<RunningApp> read = parseStatus(statusText(app));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->pid, app.pid);
    EXPECT_EQ(read->library, app.library);
    EXPECT_EQ(read->version, app.version);
  }
  // Members it does not know are left aside.
  EXPECT_TRUE(parseStatus(R"({"pid":7,"library":"/l","version":"2","uptime":3})"));
}

TEST(StatusRequest, ATextThatDoesNotSayWhichAppItIsReadsAsNone) {
  const char* const texts[] = {
      "",
      "Mivo has no tool named \"mivo-app.status\".",
      "[7,\"/l\",\"1\"]",
      R"({"library":"/l","version":"1"})",
      R"({"pid":"7","library":"/l","version":"1"})",
      R"({"pid":0,"library":"/l","version":"1"})",
      R"({"pid":-7,"library":"/l","version":"1"})",
      R"({"pid":4194305,"library":"/l","version":"1"})",
      R"({"pid":7,"library":null,"version":"1"})",
      R"({"pid":7,"library":"/l"})",
      R"({"pid":7,"library":"/l","version":1})",
      R"({"pid":7,"library":"/l","version":"1"} trailing)",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseStatus(text));
  }
}

}  // namespace
}  // namespace mivo::app
