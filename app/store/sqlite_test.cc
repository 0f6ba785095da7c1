#include "app/store/sqlite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <string>

#include "testing/served_app.h"

namespace mivo::app {
namespace {

TEST(Statement, AStatementThatFailedRunsAgain) {
  testkit::TempFolder folder;
  Database db(folder.path() + "/l.sqlite");
  db.execute("CREATE VIRTUAL TABLE t USING fts5(x); INSERT INTO t VALUES ('budget')");
  Statement s(db, "SELECT x FROM t WHERE t MATCH ?1");
  for (int i = 0; i < 3; ++i) {
    s.bind(1, "\"budget");
    EXPECT_THROW(s.step(), Error);
  }
  s.bind(1, "budget");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.text(0), "budget");
}

TEST(Statement, ParametersAreBoundByName) {
  testkit::TempFolder folder;
  Database db(folder.path() + "/l.sqlite");
  Statement s(db, "SELECT :word || ' ' || :count || ' ' || ifnull(:nothing, 'none')");
  s.bind(":count", std::int64_t{3}).bind(":word", "budget").bindNull(":nothing");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.text(0), "budget 3 none");
  EXPECT_THAT([&] { s.bind(":words", "budget"); },
              ::testing::ThrowsMessage<Error>(::testing::HasSubstr("no parameter :words")));
}

// Another program holds the write lock for as long as it likes; a stop must
// not wait for it, and once stopping a write still goes in when the lock is
// free.
TEST(Database, AStopEndsAWaitForTheWriteLock) {
  const struct {
    const char* how;
    std::function<void(Database&, Pipe&)> stop;
  } cases[] = {
      {"its stop descriptor turns readable", [](Database&, Pipe& stop) { stop.write.reset(); }},
      {"it is interrupted", [](Database& waiting, Pipe&) { waiting.interrupt(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    testkit::TempFolder folder;
    const std::string path = folder.path() + "/l.sqlite";
    Database holder(path), waiting(path);
    waiting.execute("CREATE TABLE t(x)");
    Pipe stop = makePipe();
    waiting.stopWaitsOn(stop.read.get());
    waiting.setBusyTimeout(10 * 60 * 1000);
    holder.execute("BEGIN IMMEDIATE");
    auto write =
        std::async(std::launch::async, [&] { waiting.execute("INSERT INTO t VALUES (1)"); });
    c.stop(waiting, stop);
    const bool ended = write.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    holder.execute("ROLLBACK");
    ASSERT_TRUE(ended);
    try {
      write.get();
      ADD_FAILURE() << "the write went in while the lock was held";
    } catch (const Error& error) {
      EXPECT_THAT(error.what(), ::testing::AnyOf(::testing::HasSubstr("database is locked"),
                                                 ::testing::HasSubstr("interrupted")));
    }
    EXPECT_NO_THROW(waiting.execute("INSERT INTO t VALUES (2)"));
  }
}

TEST(Database, AFileOfTwoNamesIsRefused) {
  testkit::TempFolder folder;
  const std::string path = folder.path() + "/l.sqlite";
  Database(path).execute("CREATE TABLE t(x)");
  ASSERT_EQ(::link(path.c_str(), (folder.path() + "/other.sqlite").c_str()), 0);
  for (const std::string& name : {path, folder.path() + "/other.sqlite"}) {
    SCOPED_TRACE(name);
    EXPECT_THAT([&] { Database{name}; },
                ::testing::ThrowsMessage<Error>(::testing::StartsWith(name + " has 2 names")));
  }
}

}  // namespace
}  // namespace mivo::app
