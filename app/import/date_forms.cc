#include "app/import/date_forms.h"

#include <cstdio>
#include <string>

#include "app/store/local_time.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

using std::string_view;

constexpr string_view kMonths[] = {"january",   "february", "march",    "april",
                                   "may",       "june",     "july",     "august",
                                   "september", "october",  "november", "december"};
constexpr string_view kWeekdays[] = {"monday", "tuesday",  "wednesday", "thursday",
                                     "friday", "saturday", "sunday"};

bool isLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// What a date's text says, as read so far.
struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string fraction;  // digits of a second's fraction
  bool timed = false;
  std::optional<int> offsetMinutes;
};

// A cursor over the text of one date.
class Reader {
 public:
  explicit Reader(string_view text) : text_(text) {}

  bool atEnd() const { return at_ == text_.size(); }
  char peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  // Takes `word` in any letter case, when no letter follows it.
  bool takeWord(string_view word) {
    if (text_.size() - at_ < word.size()) return false;
    if (asciiLowerCase(text_.substr(at_, word.size())) != word) return false;
    if (isLetter(peek(word.size()))) return false;
    at_ += word.size();
    return true;
  }
  void skipSpaces() {
    while (peek() == ' ' || peek() == '\t') ++at_;
  }
  // A run of ASCII digits, its value and length; none when no digit is next.
  std::optional<int> number(std::size_t* length = nullptr, std::size_t most = 4) {
    std::size_t n = 0;
    int value = 0;
    while (n < most && isAsciiDigit(peek())) {
      value = value * 10 + (peek() - '0');
      ++at_, ++n;
    }
    if (length != nullptr) *length = n;
    if (n == 0 || isAsciiDigit(peek())) return std::nullopt;
    return value;
  }
  // A run of letters, in lower case.
  std::string word() {
    std::string out;
    while (isLetter(peek())) out += static_cast<char>(text_[at_++] | 0x20);
    return out;
  }
  std::size_t at() const { return at_; }
  void back(std::size_t to) { at_ = to; }

 private:
  string_view text_;
  std::size_t at_ = 0;
};

// A month by its English name or its first three letters ("sept" too): 1
// to 12, or 0.
int monthNamed(const std::string& word) {
  for (int i = 0; i < 12; ++i) {
    const string_view name = kMonths[i];
    if (word == name || (word.size() >= 3 && name.starts_with(word) && word.size() <= 4))
      return i + 1;
  }
  return 0;
}

bool isWeekday(const std::string& word) {
  for (const string_view name : kWeekdays)
    if (word == name || (word.size() >= 2 && word.size() <= 4 && name.starts_with(word)))
      return true;
  return false;
}

// "st", "nd", "rd", "th" after a day's number.
void skipOrdinal(Reader& r) {
  const std::size_t at = r.at();
  const std::string suffix = r.word();
  if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") r.back(at);
}

// "Nov 3, 2026" or "November 3rd 2026", the month's name already read.
bool readMonthFirst(Reader& r, int month, Fields& f) {
  r.take('.');
  r.skipSpaces();
  const auto day = r.number(nullptr, 2);
  if (!day) return false;
  skipOrdinal(r);
  r.take(',');
  r.skipSpaces();
  std::size_t length = 0;
  const auto year = r.number(&length);
  if (!year || length != 4) return false;
  f.year = *year, f.month = month, f.day = *day;
  return true;
}

// "3 Nov 2026", "3. November 2026", "03-Nov-2026", the day already read.
bool readDayFirst(Reader& r, int day, Fields& f) {
  r.take('.');
  if (!r.take('-')) r.skipSpaces();
  const int month = monthNamed(r.word());
  if (month == 0) return false;
  r.take('.');
  r.take(',');
  if (!r.take('-')) r.skipSpaces();
  std::size_t length = 0;
  const auto year = r.number(&length);
  if (!year || length != 4) return false;
  f.year = *year, f.month = month, f.day = day;
  return true;
}

// The day, in any of the forms readWrittenDate() names.
bool readDay(Reader& r, Fields& f) {
  if (isLetter(r.peek())) {
    std::string word = r.word();
    if (isWeekday(word)) {
      r.take('.');
      r.take(',');
      r.skipSpaces();
      if (isAsciiDigit(r.peek())) {
        const auto day = r.number(nullptr, 2);
        return day && readDayFirst(r, *day, f);
      }
      word = r.word();
    }
    const int month = monthNamed(word);
    return month != 0 && readMonthFirst(r, month, f);
  }
  std::size_t length = 0;
  const auto first = r.number(&length, 8);
  if (!first) return false;
  if (length == 8) {
    f.year = *first / 10000, f.month = *first / 100 % 100, f.day = *first % 100;
    return true;
  }
  if (length == 4) {
    const char separator = r.peek();
    if (separator != '-' && separator != '/' && separator != '.') return false;
    r.take(separator);
    const auto month = r.number(nullptr, 2);
    if (!month || !r.take(separator)) return false;
    const auto day = r.number(nullptr, 2);
    if (!day) return false;
    f.year = *first, f.month = *month, f.day = *day;
    return true;
  }
  if (length > 2) return false;
  const char separator = r.peek();
  if (separator == ' ' || isLetter(separator) || (separator == '.' && !isAsciiDigit(r.peek(1))) ||
      (separator == '-' && isLetter(r.peek(1))))
    return readDayFirst(r, *first, f);
  if (separator != '-' && separator != '/' && separator != '.') return false;
  r.take(separator);
  const auto second = r.number(nullptr, 2);
  if (!second || !r.take(separator)) return false;
  std::size_t yearLength = 0;
  const auto year = r.number(&yearLength);
  if (!year || yearLength != 4) return false;
  f.year = *year;
  if (separator != '/' || *first > 12) {
    f.day = *first, f.month = *second;
  } else if (*second > 12 || *first == *second) {
    f.month = *first, f.day = *second;
  } else {
    return false;  // 03/11/2026: the third of November or the eleventh of March
  }
  return true;
}

// "9:12", "09:12:30.25", "9:12 PM": the time after the day.
bool readTime(Reader& r, Fields& f) {
  const auto hour = r.number(nullptr, 2);
  if (!hour || !r.take(':')) return false;
  std::size_t length = 0;
  const auto minute = r.number(&length, 2);
  if (!minute || length != 2) return false;
  f.hour = *hour, f.minute = *minute, f.timed = true;
  if (r.take(':')) {
    const auto second = r.number(&length, 2);
    if (!second || length != 2) return false;
    f.second = *second;
    if (r.take('.') || r.take(',')) {
      while (isAsciiDigit(r.peek()) && f.fraction.size() < 9) {
        f.fraction += r.peek();
        r.take(r.peek());
      }
      if (f.fraction.empty() || isAsciiDigit(r.peek())) return false;
    }
  }
  const std::size_t beforeHalf = r.at();
  r.skipSpaces();
  std::string half = r.word();
  if (half == "a" || half == "p") {
    if (!r.take('.') || r.word() != "m") return false;
    r.take('.');
    half += 'm';
  }
  if (half == "am" || half == "pm") {
    if (f.hour < 1 || f.hour > 12) return false;
    f.hour = f.hour % 12 + (half == "pm" ? 12 : 0);
  } else {
    r.back(beforeHalf);
  }
  return true;
}

// "Z", "UTC", "GMT", "+01:00", "+0100", "+01", "UTC+1", after the time.
bool readZone(Reader& r, Fields& f) {
  r.skipSpaces();
  if (r.atEnd()) return true;
  if (r.take('Z') || r.take('z') || r.takeWord("utc") || r.takeWord("gmt")) {
    f.offsetMinutes = 0;
    if (r.atEnd()) return true;
  }
  const char sign = r.peek();
  if (sign != '+' && sign != '-') return false;
  r.take(sign);
  std::size_t length = 0;
  const auto number = r.number(&length);
  if (!number) return false;
  int hours = 0, minutes = 0;
  if (length <= 2) {
    hours = *number;
    if (r.take(':')) {
      const auto more = r.number(&length, 2);
      if (!more || length != 2) return false;
      minutes = *more;
    }
  } else if (length == 4) {
    hours = *number / 100, minutes = *number % 100;
  } else {
    return false;
  }
  if (hours > 23 || minutes > 59) return false;
  f.offsetMinutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
  return true;
}

// The fields as parseTimestamp() reads them, which checks that the day
// exists and reads local time.
std::optional<WrittenDate> toDate(const Fields& f) {
  if (f.year < 1000 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31)
    return std::nullopt;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                f.minute, f.second);
  std::string iso = text;
  if (!f.fraction.empty()) iso += "." + f.fraction;
  if (f.offsetMinutes) {
    const int offset = *f.offsetMinutes < 0 ? -*f.offsetMinutes : *f.offsetMinutes;
    std::snprintf(text, sizeof text, "%c%02d:%02d", *f.offsetMinutes < 0 ? '-' : '+', offset / 60,
                  offset % 60);
    iso += text;
  }
  const std::optional<std::int64_t> epoch = parseTimestamp(iso);
  if (!epoch) return std::nullopt;
  return WrittenDate{*epoch, f.timed};
}

string_view trimmed(string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The date's own text: without quotes around it, and a wiki link's page
// name without its folders, heading or label.
string_view unwrapped(string_view text) {
  text = trimmed(text);
  while (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
         text.back() == text.front())
    text = trimmed(text.substr(1, text.size() - 2));
  if (text.starts_with("[[") && text.ends_with("]]")) {
    text = text.substr(2, text.size() - 4);
    text = text.substr(0, text.find_first_of("|#"));
    if (const std::size_t slash = text.rfind('/'); slash != string_view::npos)
      text.remove_prefix(slash + 1);
    text = trimmed(text);
  }
  return text;
}

// "20261103", "202611030912" or "20261103091230": a day and maybe a time
// in digits alone. False for any other length, or a time of no day.
bool readCompact(string_view digits, Fields& f) {
  if (digits.size() != 8 && digits.size() != 12 && digits.size() != 14) return false;
  const auto part = [&](std::size_t at, std::size_t n) {
    return std::stoi(std::string(digits.substr(at, n)));
  };
  f.year = part(0, 4), f.month = part(4, 2), f.day = part(6, 2);
  if (digits.size() > 8) f.hour = part(8, 2), f.minute = part(10, 2), f.timed = true;
  if (digits.size() > 12) f.second = part(12, 2);
  return f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

// A text of digits only: a day and time, or epoch seconds or milliseconds.
std::optional<WrittenDate> digitsDate(string_view text) {
  if (Fields f; readCompact(text, f)) return toDate(f);
  if ((text.size() >= 9 && text.size() <= 11) || text.size() == 13) {
    std::int64_t value = std::stoll(std::string(text));
    if (text.size() == 13) value /= 1000;
    return WrittenDate{value, true};
  }
  return std::nullopt;
}

// A time right after a day in a file's name: "T09:12", " 09.12", "-0912",
// "_09-12", as far as a name can write one.
void readNameTime(Reader& r, Fields& f) {
  const std::size_t start = r.at();
  if (!(r.take('T') || r.take(' ') || r.take('_') || r.take('-'))) return;
  std::size_t length = 0;
  auto hour = r.number(&length);
  std::optional<int> minute;
  if (hour && length == 4) {
    minute = *hour % 100, hour = *hour / 100;
  } else if (hour && length == 2 && (r.take(':') || r.take('.') || r.take('-') || r.take('h'))) {
    minute = r.number(&length, 2);
    if (length != 2) minute.reset();
  }
  if (!hour || !minute || *hour > 23 || *minute > 59 || isAsciiDigit(r.peek())) {
    r.back(start);
    return;
  }
  f.hour = *hour, f.minute = *minute, f.timed = true;
}

}  // namespace

std::optional<WrittenDate> readWrittenDate(string_view text) {
  text = unwrapped(text);
  if (text.empty()) return std::nullopt;
  if (text.find_first_not_of("0123456789") == string_view::npos) return digitsDate(text);
  Reader r(text);
  Fields f;
  if (!readDay(r, f)) return std::nullopt;
  const std::size_t afterDay = r.at();
  bool time = false;
  if (r.take('T') || r.take('t')) {
    time = true;
  } else {
    r.take(',');
    r.skipSpaces();
    r.takeWord("at");
    r.skipSpaces();
    time = isAsciiDigit(r.peek());
  }
  if (time) {
    if (!readTime(r, f)) return std::nullopt;
    if (!readZone(r, f)) return std::nullopt;
  } else {
    r.back(afterDay);
    r.skipSpaces();
  }
  if (!r.atEnd()) return std::nullopt;
  return toDate(f);
}

std::optional<WrittenDate> fileNameDate(string_view path) {
  string_view name = path.substr(path.rfind('/') + 1);
  if (const std::size_t dot = name.rfind('.'); dot != string_view::npos && dot > 0)
    name = name.substr(0, dot);
  // A name of digits alone is read below, as a day and time: "123456789"
  // is a number, not epoch seconds.
  if (name.find_first_not_of("0123456789") != string_view::npos)
    if (const auto whole = readWrittenDate(name)) return whole;
  for (std::size_t at = 0; at < name.size(); ++at) {
    if (!isAsciiDigit(name[at]) || (at > 0 && isAsciiDigit(name[at - 1]))) continue;
    Reader r(name.substr(at));
    Fields f;
    std::string digits;
    while (isAsciiDigit(r.peek())) {
      digits += r.peek();
      r.take(r.peek());
    }
    std::size_t length = digits.size();
    if (length == 4) {
      const char separator = r.peek();
      if (separator != '-' && separator != '_' && separator != '.') continue;
      r.take(separator);
      const auto month = r.number(&length, 2);
      if (!month || length != 2 || !r.take(separator)) continue;
      const auto day = r.number(&length, 2);
      if (!day || length != 2) continue;
      f.year = std::stoi(digits), f.month = *month, f.day = *day;
      readNameTime(r, f);
    } else if (readCompact(digits, f)) {
      if (length == 8) readNameTime(r, f);
    } else {
      continue;
    }
    // A number that only looks like a day: an invoice's, a phone's.
    if (f.year < 1900 || f.year > 2199) continue;
    if (const auto date = toDate(f)) return date;
  }
  return std::nullopt;
}

}  // namespace mivo::app
