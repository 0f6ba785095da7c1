#include "app/store/local_time.h"

#include <gtest/gtest.h>

#include "testing/served_app.h"

namespace mivo::app {
namespace {

TEST(LocalTime, ParsesOnlyTheTwoArgumentForms) {
  const std::int64_t midnight = *parseLocalTime("2026-12-12");
  EXPECT_EQ(*parseLocalTime("2026-12-12 21:50"), midnight + 21 * 3600 + 50 * 60);
  EXPECT_EQ(*parseLocalTime("2026-12-12 21:50"), testkit::fixedNow());
  for (const char* bad :
       {"", "2026-12-1", "2026-1-12", "2026-12-12 9:50", "2026-12-12T21:50", "2026-12-12 21:50:00",
        "2026-12-12 21:50Z", "2026-02-29", "2024-02-30", "2026-13-01", "2026-00-10", "2026-12-32",
        "2026-12-12 24:00", "2026-12-12 23:60", " 2026-12-12", "2026/12/12", "２０２６-12-12"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseLocalTime(bad));
  }
  EXPECT_TRUE(parseLocalTime("2024-02-29"));
}

TEST(LocalTime, TimestampsTakeAZone) {
  // The tests' zone is an hour east of UTC in winter and two in summer.
  EXPECT_EQ(*parseTimestamp("2026-12-12T20:50:00Z"), testkit::fixedNow());
  EXPECT_EQ(*parseTimestamp("2026-12-12T22:50+02:00"), testkit::fixedNow());
  EXPECT_EQ(*parseTimestamp("2026-12-12T21:50"), testkit::fixedNow());
  EXPECT_EQ(*parseTimestamp("2026-07-01 12:00") + 2 * 3600, *parseTimestamp("2026-07-01T12:00Z"));
  for (const char* bad :
       {"2026-12-12Z", "2026-12-12T21:50+2", "2026-12-12T21:50:61", "2026-12-12T21"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseTimestamp(bad));
  }
}

TEST(LocalTime, FormatsForPeople) {
  EXPECT_EQ(formatLocal(testkit::fixedNow()), "Saturday 12 December 2026, 21:50");
  EXPECT_EQ(formatLocal(*parseLocalTime("2026-07-05 08:03")), "Sunday 5 July 2026, 08:03");
  const std::pair<std::int64_t, const char*> durations[] = {{0, "0 s"},    {59, "59 s"},
                                                            {60, "1 min"}, {185, "3 min 5 s"},
                                                            {3600, "1 h"}, {4380, "1 h 13 min"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(formatDuration(seconds), text);
  EXPECT_EQ(formatOffset(5.9), "00:05");
  EXPECT_EQ(formatOffset(3599), "59:59");
  EXPECT_EQ(formatOffset(3605), "1:00:05");
}

}  // namespace
}  // namespace mivo::app
