// Dates as the library stores them (UTC epoch seconds) and as people and AI
// apps read and write them (local time of this process's time zone, TZ).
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

// "YYYY-MM-DD" (the start of that day) or "YYYY-MM-DD HH:MM", in local time.
// nullopt for any other form and for dates or times that do not exist.
std::optional<std::int64_t> parseLocalTime(std::string_view text);

// What parseLocalTime() takes, and also "YYYY-MM-DDTHH:MM[:SS]" with an
// optional "Z" or "+HH:MM"/"-HH:MM" zone (local time without one).
std::optional<std::int64_t> parseTimestamp(std::string_view text);

// "Saturday 12 December 2026, 21:50" in local time; English names whatever
// the locale.
std::string formatLocal(std::int64_t epoch);

// "45 s", "3 min 5 s", "1 h 12 min".
std::string formatDuration(std::int64_t seconds);

// A time stamp within a recording: "04:05" under an hour, "1:02:03" past it.
std::string formatOffset(double seconds);

// The forms parseTimestamp() reads, in words: what every help text and every
// refusal of a date names ("--after takes " + kDateForms, "must be " + ...).
constexpr std::string_view kDateForms =
    "a local date \"YYYY-MM-DD\", a local date and time \"YYYY-MM-DD HH:MM\", or an ISO 8601 "
    "date and time \"YYYY-MM-DDTHH:MM[:SS]\" with \"Z\" or \"+HH:MM\" for another zone";

}  // namespace mivo::app
