// Dates as the library stores them (UTC epoch seconds) and as people and AI
// apps read and write them (local time of this process's time zone, TZ), and
// positions within a recording. Each form read here is written here too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mivo::app {

// What the time is now, in UTC epoch seconds. Tests pass a fixed one.
using TimeSource = std::function<std::int64_t()>;
// This machine's time: the TimeSource of a running app.
std::int64_t systemTime();

// Local times are read by one rule, whatever was read before them: a local
// time is the first instant at which the clock shows it or a later time.
// - In the hour that happens twice when clocks go back (02:00 to 03:00 on
//   the night summer time ends in central Europe), it is the first
//   instant that shows it: 02:30 is 02:30 summer time. The same text always
//   gives the same date, so an item imported twice is one item.
// - In the hour skipped when clocks go forward (02:00 to 03:00 the night
//   summer time starts), it is the instant of the skip: 02:30 and 02:59 are
//   the instant the clocks went from 02:00 to 03:00, the one called 03:00
//   summer time. A time in the skipped hour then comes after every time
//   before the skip and before every time after it, as its text does: a
//   range from 02:30 to 03:01 holds that minute.

// "YYYY-MM-DD" (the start of that day) or "YYYY-MM-DD HH:MM", in local time.
// nullopt for any other form and for dates that do not exist.
std::optional<std::int64_t> parseLocalTime(std::string_view text);

// "2026-12-08 09:12" in local time: the form parseLocalTime() reads back.
std::string formatDateTime(std::int64_t epoch);

// What parseLocalTime() takes, and also "YYYY-MM-DDTHH:MM[:SS[.fff]]" with
// an optional "Z" or "+HH:MM"/"-HH:MM" zone (local time without one), as
// JavaScript's toISOString() writes it. The fraction (1 to 9 digits) rounds
// up to the next whole second: dates are kept to the second, and the first
// whole second at or after the time keeps "from" and "before" exact.
std::optional<std::int64_t> parseTimestamp(std::string_view text);

// Local time with its offset from UTC, "2026-12-08T09:12:00+01:00", which
// parseTimestamp() reads back exactly; "Z" in place of the offset in UTC and
// in the zones of whole seconds (old local mean times), whose time is then
// given in UTC.
std::string formatTimestamp(std::int64_t epoch);

// "2026-12-08 09:12:05" in local time: a log line's time, to the second.
std::string formatLogTime(std::int64_t epoch);

// "Saturday 12 December 2026, 21:50" in local time; English names whatever
// the locale.
std::string formatLocal(std::int64_t epoch);

// "45 s", "3 min 5 s", "1 h 12 min".
std::string formatDuration(std::int64_t seconds);

// The longest recording a position may fall in, in seconds: about 30 years.
// More is a typing mistake, and would not fit the whole numbers that
// lengths and positions are shown as.
constexpr double kMaxPositionSeconds = 1e9;

// A position within a recording: "04:05" under an hour, "1:02:03" past it.
std::string formatPosition(double seconds);

// A position within a recording, in seconds: "MM:SS", "H:MM:SS" or a number
// of seconds as text; nullopt otherwise and past kMaxPositionSeconds. Only
// the leading part may pass 59 ("120:00" is two hours); seconds, and
// minutes after hours, must be below 60, and only the last part may have a
// fraction.
std::optional<double> parsePosition(std::string_view text);

// The forms parseTimestamp() reads, in words: what every help text and every
// refusal of a date names ("--after takes " + kDateForms, "must be " + ...).
constexpr std::string_view kDateForms =
    "a local date \"YYYY-MM-DD\", a local date and time \"YYYY-MM-DD HH:MM\", or an ISO 8601 "
    "date and time \"YYYY-MM-DDTHH:MM[:SS[.fff]]\" with \"Z\" or \"+HH:MM\" for another zone";

}  // namespace mivo::app
