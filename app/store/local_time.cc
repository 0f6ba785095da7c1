#include "app/store/local_time.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "library/read_double.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// The last instant a date may be: 9999-12-31T23:59:59Z. Every later one
// would be written with a five-digit year, which no form here reads back.
constexpr std::int64_t kLastInstant = 253'402'300'799;

// The most digits a fraction of a second may have: nanoseconds.
constexpr std::size_t kFractionDigits = 9;

// Reads exactly `width` ASCII digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysIn(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::optional<int> offsetMinutes;  // east of UTC; nullopt for local time
};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The fields of local time at `epoch`.
std::tm localFields(std::int64_t epoch) {
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

// `tm` as strftime() writes it with `format`, in at most 31 bytes.
std::string formatted(const char* format, const std::tm& tm) {
  char out[32];
  std::strftime(out, sizeof out, format, &tm);
  return out;
}

std::int64_t offsetAt(std::int64_t epoch) {
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm tm{};
  return ::localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff : 0;
}

// The instant of a local time, given as its fields read as if they were UTC:
// the first instant at which the clock shows that time or a later one
// (local_time.h says why). Worked out with localtime_r() only: mktime()
// looks at the zone's file again on every call, which an import of many
// items notices, and picks either instant of the hour that happens twice.
std::int64_t firstInstantShowing(std::int64_t local) {
  constexpr std::int64_t kDay = 86400;
  // Offsets from UTC lie within a day, so every instant that shows `local`
  // lies within a day of it, and so does any change of clocks that matters.
  const std::int64_t before = offsetAt(local - kDay), after = offsetAt(local + kDay);
  if (before == after && offsetAt(local - before) == before) return local - before;
  // Near a change of clocks: each offset in force then that gives the time
  // gives one instant, and the earlier one wins.
  std::optional<std::int64_t> found;
  for (const std::int64_t offset : {before, offsetAt(local), after}) {
    const std::int64_t instant = local - offset;
    if (offsetAt(instant) == offset && (!found || instant < *found)) found = instant;
  }
  if (found) return *found;
  // A time the clocks skipped: the instant they skipped it, found by halving
  // the span between the instants the two offsets give.
  std::int64_t early = local - std::max(before, after), late = local - std::min(before, after);
  while (late - early > 1) {
    const std::int64_t middle = early + (late - early) / 2;
    (middle + offsetAt(middle) >= local ? late : early) = middle;
  }
  return late;
}

std::optional<std::int64_t> toEpoch(const Fields& f) {
  if (f.year < 1900 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > daysIn(f.year, f.month) || f.hour > 23 || f.minute > 59 || f.second > 59)
    return std::nullopt;
  // The fields read as if they were UTC.
  const std::int64_t asUTC =
      daysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
  const std::int64_t epoch =
      f.offsetMinutes ? asUTC - *f.offsetMinutes * 60 : firstInstantShowing(asUTC);
  if (epoch > kLastInstant) return std::nullopt;
  return epoch;
}

// "YYYY-MM-DD" then, when `separators` holds the next byte, "HH:MM".
// Returns how many bytes were read, 0 when the text does not start so.
std::size_t readDateTime(std::string_view text, std::string_view separators, Fields& f) {
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return 0;
  f.year = *year, f.month = *month, f.day = *day;
  if (text.size() == 10 || separators.find(text[10]) == std::string_view::npos) return 10;
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2);
  if (!hour || !minute || text[13] != ':') return 0;
  f.hour = *hour, f.minute = *minute;
  return 16;
}

}  // namespace

std::int64_t systemTime() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::int64_t> parseLocalTime(std::string_view text) {
  Fields f;
  const std::size_t read = readDateTime(text, " ", f);
  if (read == 0 || read != text.size()) return std::nullopt;
  return toEpoch(f);
}

std::string formatDateTime(std::int64_t epoch) {
  return formatted("%Y-%m-%d %H:%M", localFields(epoch));
}

std::optional<std::int64_t> parseTimestamp(std::string_view text) {
  Fields f;
  std::size_t at = readDateTime(text, " T", f);
  if (at == 0) return std::nullopt;
  bool fraction = false;  // of a second, beyond the whole seconds
  if (at == 16 && text.size() >= 19 && text[16] == ':') {
    auto second = digits(text, 17, 2);
    if (!second) return std::nullopt;
    f.second = *second;
    at = 19;
    if (at < text.size() && text[at] == '.') {
      const std::size_t first = ++at;
      while (at < text.size() && isAsciiDigit(text[at]) && at - first < kFractionDigits) {
        fraction = fraction || text[at] != '0';
        ++at;
      }
      if (at == first) return std::nullopt;
    }
  }
  std::string_view zone = text.substr(at);
  if (zone == "Z" && at > 10) {
    f.offsetMinutes = 0;
  } else if (zone.size() == 6 && at > 10 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    auto hours = digits(zone, 1, 2), minutes = digits(zone, 4, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    f.offsetMinutes = (zone[0] == '-' ? -1 : 1) * (*hours * 60 + *minutes);
  } else if (!zone.empty()) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> epoch = toEpoch(f);
  if (!epoch || !fraction) return epoch;
  return std::min(*epoch + 1, kLastInstant);
}

std::string formatTimestamp(std::int64_t epoch) {
  std::tm tm = localFields(epoch);
  long offset = tm.tm_gmtoff;
  if (offset % 60 != 0 || tm.tm_year + 1900 > 9999) {
    // Zones of whole seconds (old local mean times) have no "+HH:MM", and the
    // last hours of 9999 are the year 10000 east of UTC: UTC then.
    const std::time_t time = static_cast<std::time_t>(epoch);
    ::gmtime_r(&time, &tm);
    offset = 0;
  }
  char zone[32] = "Z";
  if (offset != 0)
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                  std::labs(offset) / 3600, std::labs(offset) / 60 % 60);
  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d%s", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
  return out;
}

std::string formatLogTime(std::int64_t epoch) {
  return formatted("%Y-%m-%d %H:%M:%S", localFields(epoch));
}

std::string formatLocal(std::int64_t epoch) {
  const std::tm tm = localFields(epoch);
  char out[64];
  std::snprintf(out, sizeof out, "%s %d %s %d, %02d:%02d", kWeekdays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  return out;
}

std::string formatDuration(std::int64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) {
    std::string out = std::to_string(seconds / 60) + " min";
    if (seconds % 60 != 0) out += " " + std::to_string(seconds % 60) + " s";
    return out;
  }
  std::string out = std::to_string(seconds / 3600) + " h";
  if (seconds % 3600 / 60 != 0) out += " " + std::to_string(seconds % 3600 / 60) + " min";
  return out;
}

std::string formatPosition(double seconds) {
  const long whole = seconds > 0 ? static_cast<long>(seconds) : 0;
  char out[32];
  if (whole < 3600)
    std::snprintf(out, sizeof out, "%02ld:%02ld", whole / 60, whole % 60);
  else
    std::snprintf(out, sizeof out, "%ld:%02ld:%02ld", whole / 3600, whole % 3600 / 60, whole % 60);
  return out;
}

std::optional<double> parsePosition(std::string_view text) {
  double total = 0;
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t colon = std::min(text.find(':', at), text.size());
    const std::string_view part = text.substr(at, colon - at);
    double value = 0;
    const auto [end, error] = readDouble(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || value < 0 ||
        part.find_first_not_of("0123456789.") != std::string_view::npos)
      return std::nullopt;
    // Only the leading part may pass 59: "120:00" is a two-hour meeting.
    // Only the seconds may have a fraction.
    if ((parts > 0 && value >= 60) ||
        (colon != text.size() && part.find('.') != std::string_view::npos))
      return std::nullopt;
    total = total * 60 + value;
    ++parts;
    if (colon == text.size()) break;
    at = colon + 1;
  }
  if (parts > 3 || total > kMaxPositionSeconds) return std::nullopt;
  return total;
}

}  // namespace mivo::app
