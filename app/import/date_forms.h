// Dates as people and notes apps write them: in front matter, in a daily
// note's name, in every common form.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mivo::app {

// A date read from a note, in UTC epoch seconds; `timed` when the text gave
// a time of day too, not only the day (whose start it then is).
struct WrittenDate {
  std::int64_t epoch = 0;
  bool timed = false;
  bool operator==(const WrittenDate&) const = default;
};

// Reads a date as notes write one, in local time unless it names a zone.
// The day:
//   2026-11-03, 2026/11/03, 2026.11.03, 2026-11-3   year first
//   03.11.2026, 3.11.2026, 03-11-2026               day first
//   11/30/2026, 30/11/2026                          by the number above 12;
//                                                   nullopt when both are 12 or below
//   Nov 3, 2026; November 3rd 2026; 3 Nov 2026;
//   3. November 2026; Tue, 03 Nov 2026              English month names, any case,
//                                                   a weekday first or not
//   20261103                                        eight digits
// then maybe a time, after "T", a space, ", " or " at ": 9:12, 09:12:30,
// 09:12:30.250 (a fraction rounds up to the next second), with AM or PM
// (a.m., pm) or not; then maybe a zone: Z, UTC, GMT, +01:00, +0100, +01.
// Or the whole text is 202611030912 (a day and time), epoch seconds (9 to
// 11 digits) or milliseconds (13). Quotes around it and a wiki link
// ("[[2026-11-03]]", "[[Daily/2026-11-03|Tuesday]]") are looked through.
// nullopt for any other text, and for days that do not exist.
std::optional<WrittenDate> readWrittenDate(std::string_view text);

// The date a file's name holds, as daily notes and meeting notes are named:
// its whole name without the extension, read as readWrittenDate() reads
// ("2026-11-30.md", "30.11.2026.md", "November 30, 2026.md"), else the
// first day in it written 2026-11-30, 2026_11_30, 2026.11.30 or 20261130
// (not inside a longer number), with a time right after it when there is
// one ("2026-11-30 09.12 Standup", "202611300912 Idea", "20261130-0912").
std::optional<WrittenDate> fileNameDate(std::string_view path);

}  // namespace mivo::app
