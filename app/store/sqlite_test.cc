#include "app/store/sqlite.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mivo::app
