#include "app/store/local_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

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

// The process's zone for as long as it lives, then the tests' zone again.
class Zone {
 public:
  explicit Zone(const char* zone) : before_(std::getenv("TZ")) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~Zone() {
    ::setenv("TZ", before_.c_str(), 1);
    ::tzset();
  }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  std::string before_;
};

// Every minute of the days the clocks change, in two zones, walked forwards
// and backwards so that each one follows a time of the other offset too:
// the minutes of the hour that happens twice are their first occurrence, and
// those of the hour skipped are the instant of the skip, whatever was read
// before; every other minute is what mktime() makes of it.
TEST(LocalTime, TimesAroundChangesOfClocksFollowOneRule) {
  struct Day {
    const char* zone;
    int year, month, day;
    int skippedHour, repeatedHour;  // -1: none
    const char* change;             // when the clocks changed
  };
  const Day days[] = {
      {"Europe/Berlin", 2026, 3, 29, 2, -1, "2026-03-29T01:00:00Z"},
      {"Europe/Berlin", 2026, 10, 25, -1, 2, "2026-10-25T01:00:00Z"},
      {"Europe/Berlin", 2026, 12, 12, -1, -1, nullptr},
      {"America/New_York", 2026, 3, 8, 2, -1, "2026-03-08T07:00:00Z"},
      {"America/New_York", 2026, 11, 1, -1, 1, "2026-11-01T06:00:00Z"},
      {"America/New_York", 1950, 6, 1, -1, -1, nullptr},
  };
  for (const Day& d : days) {
    const Zone zone(d.zone);
    const std::int64_t change = d.change ? *parseTimestamp(d.change) : 0;
    for (const bool backwards : {false, true}) {
      std::optional<std::int64_t> previous;
      for (int step = 0; step < 24 * 60; ++step) {
        const int minute = backwards ? 24 * 60 - 1 - step : step;
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", d.year, d.month, d.day,
                      minute / 60, minute % 60);
        SCOPED_TRACE(std::string(d.zone) + " " + text);
        const std::optional<std::int64_t> epoch = parseTimestamp(text);
        ASSERT_TRUE(epoch);
        std::tm tm{};
        tm.tm_year = d.year - 1900, tm.tm_mon = d.month - 1, tm.tm_mday = d.day;
        tm.tm_hour = minute / 60, tm.tm_min = minute % 60, tm.tm_isdst = -1;
        if (minute / 60 == d.skippedHour) {
          EXPECT_EQ(*epoch, change);
        } else if (minute / 60 == d.repeatedHour) {
          EXPECT_LT(*epoch, change);
          EXPECT_EQ(formatDateTime(*epoch), text);
        } else {
          EXPECT_EQ(*epoch, std::mktime(&tm));
        }
        // Later times are never earlier instants.
        if (previous) {
          EXPECT_TRUE(backwards ? *epoch <= *previous : *epoch >= *previous);
        }
        previous = epoch;
      }
    }
  }
}

// Dates as JavaScript writes them (toISOString()): the fraction of a second
// rounds up, so that "after" leaves out, and "before" keeps, an item of the
// second before it.
TEST(LocalTime, FractionsOfASecondRoundUp) {
  const std::int64_t ten = *parseTimestamp("2026-05-02T10:00:00Z");
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2026-05-02T10:00:00.000Z", ten},
      {"2026-05-02T10:00:00.500Z", ten + 1},
      {"2026-05-02T10:00:00.000000001Z", ten + 1},
      {"2026-05-02T09:59:59.9Z", ten},
      {"2026-05-02T12:00:00.250+02:00", ten + 1},
      {"2026-05-02T10:00:00.Z", std::nullopt},
      {"2026-05-02T10:00.5Z", std::nullopt},
      {"2026-05-02T10:00:00,5Z", std::nullopt},
      {"2026-05-02T10:00:00.0000000001Z", std::nullopt},
      // The last second of 9999 is as late as a date goes: its fraction stays
      // in it, and a later instant is refused.
      {"9999-12-31T23:59:59.5Z", 253'402'300'799},
      {"9999-12-31T23:00:00-05:00", std::nullopt},
  };
  for (const auto& [text, epoch] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseTimestamp(text), epoch);
  }
  EXPECT_EQ(parseTimestamp("2026-12-12T21:49:59.5"), testkit::fixedNow());
}

TEST(LocalTime, TimesWithAZoneAgreeWithTimegm) {
  for (const char* date : {"1900-01-01", "1900-02-28", "1900-03-01", "1969-12-31", "1970-01-01",
                           "2000-02-29", "2000-03-01", "2024-12-31", "2100-03-01", "9999-12-31"}) {
    SCOPED_TRACE(date);
    std::tm tm{};
    ASSERT_EQ(std::sscanf(date, "%d-%d-%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday), 3);
    tm.tm_year -= 1900, tm.tm_mon -= 1, tm.tm_hour = 23, tm.tm_min = 59, tm.tm_sec = 58;
    EXPECT_EQ(*parseTimestamp(std::string(date) + "T23:59:58Z"), ::timegm(&tm));
  }
}

// What formatTimestamp() writes, parseTimestamp() reads back exactly: an
// export imported again keeps its dates, in the hour that happens twice too.
TEST(LocalTime, FormattedTimesReadBack) {
  EXPECT_EQ(formatTimestamp(testkit::fixedNow()), "2026-12-12T21:50:00+01:00");
  EXPECT_EQ(formatDateTime(testkit::fixedNow()), "2026-12-12 21:50");
  EXPECT_EQ(parseLocalTime(formatDateTime(testkit::fixedNow())), testkit::fixedNow());
  EXPECT_EQ(formatLogTime(testkit::fixedNow() + 7), "2026-12-12 21:50:07");
  for (const char* text : {"2026-12-12T21:50:59Z", "2026-03-29T00:59:00Z", "2026-03-29T01:00:00Z",
                           "2026-10-25T00:30:00Z", "2026-10-25T01:30:00Z", "1950-06-01T12:00:00Z",
                           "1970-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    SCOPED_TRACE(text);
    const std::int64_t epoch = *parseTimestamp(text);
    EXPECT_EQ(parseTimestamp(formatTimestamp(epoch)), epoch);
  }
}

TEST(LocalTime, FormatsForPeople) {
  EXPECT_EQ(formatLocal(testkit::fixedNow()), "Saturday 12 December 2026, 21:50");
  EXPECT_EQ(formatLocal(*parseLocalTime("2026-07-05 08:03")), "Sunday 5 July 2026, 08:03");
  const std::pair<std::int64_t, const char*> durations[] = {{0, "0 s"},    {59, "59 s"},
                                                            {60, "1 min"}, {185, "3 min 5 s"},
                                                            {3600, "1 h"}, {4380, "1 h 13 min"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(formatDuration(seconds), text);
  EXPECT_EQ(formatPosition(5.9), "00:05");
  EXPECT_EQ(formatPosition(3599), "59:59");
  EXPECT_EQ(formatPosition(3605), "1:00:05");
}

TEST(LocalTime, Positions) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"0:00", 0},
      {"00:03", 3},
      {"59:59", 3599},
      {"120:00", 7200},
      {"1:00:02.5", 3602.5},
      {"10:59:59", 39599},
      {"75", 75},
      {"1:99", std::nullopt},
      {"1:60", std::nullopt},
      {"1:60:00", std::nullopt},
      {"1:00:60", std::nullopt},
      {"1:59.5:00", std::nullopt},
      {"1:0:0:0", std::nullopt},
      {"", std::nullopt},
      {"1:", std::nullopt},
      {"-1:00", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parsePosition(text), seconds);
  }
}

}  // namespace
}  // namespace mivo::app
