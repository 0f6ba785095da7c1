#include "app/import/date_forms.h"

#include <gtest/gtest.h>

#include "app/store/local_time.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

// Every date is written as parseTimestamp() reads it, in the tests' zone
// (central European) unless it names one; "" when none may be read.
struct Case {
  const char* text;
  const char* date;
  bool timed;
};

void expectDates(const Case* begin, const Case* end,
                 std::optional<WrittenDate> (*read)(std::string_view)) {
  testkit::fixedNow();  // links the test kit, which sets the tests' zone
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->text);
    const std::optional<WrittenDate> got = read(c->text);
    if (std::string_view(c->date).empty()) {
      EXPECT_FALSE(got) << formatTimestamp(got->epoch);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(formatTimestamp(got->epoch), formatTimestamp(*parseTimestamp(c->date)));
    EXPECT_EQ(got->timed, c->timed);
  }
}

TEST(DateForms, FrontMatterDatesInEveryCommonForm) {
  const Case cases[] = {
      {"2026-11-03", "2026-11-03", false},
      {"2026/11/03", "2026-11-03", false},
      {"2026.11.03", "2026-11-03", false},
      {"2026-11-3", "2026-11-03", false},
      {"03.11.2026", "2026-11-03", false},
      {"3.11.2026", "2026-11-03", false},
      {"03-11-2026", "2026-11-03", false},
      {"11/30/2026", "2026-11-30", false},
      {"30/11/2026", "2026-11-30", false},
      {"05/05/2026", "2026-05-05", false},
      {"03/11/2026", "", false},  // the 3rd of November or the 11th of March
      {"Nov 3, 2026", "2026-11-03", false},
      {"November 3rd 2026", "2026-11-03", false},
      {"3 Nov 2026", "2026-11-03", false},
      {"3. November 2026", "2026-11-03", false},
      {"03-Nov-2026", "2026-11-03", false},
      {"Sept 30, 2026", "2026-09-30", false},
      {"Tuesday, November 3, 2026", "2026-11-03", false},
      {"Tue, 03 Nov 2026 09:12:00 +0100", "2026-11-03T09:12:00+01:00", true},
      {"20261103", "2026-11-03", false},
      {"202611030912", "2026-11-03 09:12", true},
      {"\"[[2026-11-03]]\"", "2026-11-03", false},
      {"[[2026-11-03]]", "2026-11-03", false},
      {"[[Journal/2026-11-03|Tuesday]]", "2026-11-03", false},
      {"'2026-11-03'", "2026-11-03", false},
      {"2026-11-03 9:12", "2026-11-03 09:12", true},
      {"2026-11-03T09:12", "2026-11-03 09:12", true},
      {"2026-11-03 09:12:30", "2026-11-03T09:12:30", true},
      {"2026-11-03T09:12:30.250Z", "2026-11-03T09:12:31Z", true},
      {"2026-11-03 09:12:00 +01:00", "2026-11-03T09:12:00+01:00", true},
      {"2026-11-03T09:12+0100", "2026-11-03T09:12:00+01:00", true},
      {"2026-11-03T09:12-05", "2026-11-03T09:12:00-05:00", true},
      {"2026-11-03 09:12 UTC", "2026-11-03T09:12:00Z", true},
      {"2026-11-03 09:12 AM", "2026-11-03 09:12", true},
      {"2026-11-03 9:12 pm", "2026-11-03 21:12", true},
      {"2026-11-03 12:05 a.m.", "2026-11-03 00:05", true},
      {"Nov 3, 2026 at 9:12 PM", "2026-11-03 21:12", true},
      {"03.11.2026 14:30", "2026-11-03 14:30", true},
      {"1793693520", "2026-11-03T09:12:00+01:00", true},
      {"1793693520000", "2026-11-03T09:12:00+01:00", true},
      // Days that do not exist, and what is no date.
      {"2026-02-29", "", false},
      {"2026-13-01", "", false},
      {"2026-11-03 13:00 PM", "", false},
      {"2026-11-03 25:00", "", false},
      {"next week", "", false},
      {"2026", "", false},
      {"12345", "", false},
      {"2026-11-03 and more", "", false},
      {"", "", false},
  };
  expectDates(std::begin(cases), std::end(cases), readWrittenDate);
}

TEST(DateForms, DailyAndMeetingNotesByTheirNames) {
  const Case cases[] = {
      {"/v/Journal/2026-11-30.md", "2026-11-30", false},
      {"/v/2026-11-30 Standup.md", "2026-11-30", false},
      {"/v/Standup 2026-11-30.md", "2026-11-30", false},
      {"/v/2026_11_30.md", "2026-11-30", false},
      {"/v/30.11.2026.md", "2026-11-30", false},
      {"/v/November 30, 2026.md", "2026-11-30", false},
      {"/v/20261130-idea.md", "2026-11-30", false},
      {"/v/202611300912 Idea.md", "2026-11-30 09:12", true},
      {"/v/20261130-0912 call.md", "2026-11-30 09:12", true},
      {"/v/2026-11-30 09.12 Standup.md", "2026-11-30 09:12", true},
      {"/v/2026-11-30T09-12.md", "2026-11-30 09:12", true},
      // Numbers that are no day.
      {"/v/Invoice 120261130.md", "", false},
      {"/v/123456789.md", "", false},
      {"/v/Budget 2026.md", "", false},
      {"/v/Ideas.md", "", false},
      {"/v/2026-02-30 notes.md", "", false},
      {"/2026-11-30/notes.md", "", false},
  };
  expectDates(std::begin(cases), std::end(cases), fileNameDate);
}

}  // namespace
}  // namespace mivo::app
