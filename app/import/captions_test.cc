#include "app/import/captions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/error.h"
#include "testing/caption_files.h"

namespace mivo::app {
namespace {

// One caption a line, "start-end speaker|text", times to the millisecond.
std::string shown(const std::vector<Caption>& captions) {
  std::string out;
  for (const Caption& c : captions) {
    char times[64];
    std::snprintf(times, sizeof times, "%.3f-%.3f ", c.start, c.end);
    out += times + c.speaker + "|" + c.text + "\n";
  }
  return out;
}

// Reads `content` by the type `name` ends in.
std::vector<Caption> read(const std::string& content, const std::string& name) {
  return name.ends_with(".vtt") ? readWebVTT(content, name) : readSubRip(content, name);
}

TEST(Captions, FromEachKindOfSource) {
  const struct {
    const char* name;
    std::string content;
    std::string expected;
  } sources[] = {
      // Written by hand: every kind of block, identifiers, settings and markup.
      {"notes.vtt",
       "\xEF\xBB\xBFWEBVTT - Weekly sync\r\n"
       "Kind: captions\r\n"
       "\r\n"
       "NOTE exported by the meeting tool\r\n"
       "00:00.000 --> 00:01.000 is not a cue here\r\n"
       "\r\n"
       "STYLE\r\n"
       "::cue { color: white }\r\n"
       "\r\n"
       "REGION\r\n"
       "id:left width:40%\r\n"
       "\r\n"
       "1\r\n"
       "00:01.500 --> 00:03.000 align:start position:10%\r\n"
       "<v.loud Anna Berg>Good   morning,\r\n"
       "<i>everyone</i>.</v>\r\n"
       "\r\n"
       "2\r\n"
       "00:03.000 --> 00:04.250\r\n"
       "<v Anna Berg>Tom &amp; I <b>fixed</b> it&nbsp;&lt;today&gt;.\r\n"
       "\r\n"
       "intro-3\r\n"
       "00:00:04.250 --> 01:02:03.004\r\n"
       "Tom: <c.yellow>Thanks</c> <00:00:05.000>Anna&#33; caf&#xE9;\r\n"
       "\r\n"
       "01:02:03.004 --> 01:02:03.500\r\n"
       "Five words are no name: so no speaker here\r\n"
       "\r\n"
       "01:02:03.500 --> 01:02:04.000\r\n"
       "The end, with no speaker: just text in the middle of a long sentence.\r\n",
       "1.500-4.250 Anna Berg|Good morning, everyone. Tom & I fixed it <today>.\n"
       "4.250-3723.004 Tom|Thanks Anna! caf\xC3\xA9\n"
       "3723.004-3723.500 |Five words are no name: so no speaker here\n"
       "3723.500-3724.000 |The end, with no speaker: just text in the middle of a long "
       "sentence.\n"},
      // A meeting tool's: an identifier of its own and a voice tag per cue,
      // one turn cut into several cues; a line said again by another
      // speaker is not a rolling repeat.
      {"call.vtt",
       "WEBVTT\n\n"
       "3f2a9c1e-7b4d-4c5e-9a1b-2d3e4f5a6b7c/12-0\n"
       "00:00:01.020 --> 00:00:03.540\n<v Anna Berg>Okay, let's get started.</v>\n\n"
       "3f2a9c1e-7b4d-4c5e-9a1b-2d3e4f5a6b7c/12-1\n"
       "00:00:03.540 --> 00:00:05.100\n<v Anna Berg>First the budget.</v>\n\n"
       "3f2a9c1e-7b4d-4c5e-9a1b-2d3e4f5a6b7c/13-0\n"
       "00:00:05.800 --> 00:00:08.000\n<v Tom Lee>I sent the numbers.</v>\n\n"
       "3f2a9c1e-7b4d-4c5e-9a1b-2d3e4f5a6b7c/14-0\n"
       "00:00:08.000 --> 00:00:09.000\n<v Anna Berg>Thanks.</v>\n\n"
       "3f2a9c1e-7b4d-4c5e-9a1b-2d3e4f5a6b7c/15-0\n"
       "00:00:09.000 --> 00:00:10.000\n<v Tom Lee>Thanks.</v>\n",
       "1.020-5.100 Anna Berg|Okay, let's get started. First the budget.\n"
       "5.800-8.000 Tom Lee|I sent the numbers.\n"
       "8.000-9.000 Anna Berg|Thanks.\n"
       "9.000-10.000 Tom Lee|Thanks.\n"},
      // A video site's automatic captions: each phrase three times in the file.
      {"talk.en.vtt", testkit::kAutoCaptions,
       "0.240-2.280 |welcome back to the workshop\n"
       "2.280-4.640 |today we are building a shed\n"
       "4.640-9.000 |first we need & cut wood\n"},
      {"film.srt",
       "1\r\n"
       "00:00:01,000 --> 00:00:02,500\r\n"
       "{\\an8}<i>Anna:</i> Rock &amp; roll\r\n"
       "<font color=\"#ffff00\">is here</font>\r\n"
       "\r\n"
       "2\r\n"
       "00:00:02,500 --> 00:00:04,000\r\n"
       "Anna: still me, 1 < 2\r\n"
       "\r\n\r\n"
       "3\r\n"
       "00:00:04,000 --> 00:00:05,000\r\n"
       "Tom: <b>Me</b> now\r\n"
       "\r\n"
       "4\r\n"
       "00:00:05,000 --> 00:00:06,000\r\n"
       "<i></i>\r\n"
       "\r\n"
       "5\r\n"
       "00:00:06,000 --> 00:00:07,000\r\n"
       "Tom: again, after an empty cue\r\n",
       "1.000-4.000 Anna|Rock &amp; roll is here still me, 1 < 2\n"
       "4.000-7.000 Tom|Me now again, after an empty cue\n"},
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    EXPECT_EQ(shown(read(source.content, source.name)), source.expected);
  }
}

TEST(Captions, LenientWhereRealFilesAre) {
  const std::string oneTwoThree = "1.000-2.000 |one\n2.000-3.000 |two\n3.000-4.000 |three\n";
  const struct {
    std::string name, content, expected;
  } cases[] = {
      // A line of spaces ends a cue before another cue, with or without an
      // identifier or number, and before a blank line; elsewhere it is in
      // the cue.
      {"a.vtt",
       "WEBVTT\n\n00:01.000 --> 00:02.000\none\n   \n00:02.000 --> 00:03.000\ntwo\n \t\n"
       "id\n00:03.000 --> 00:04.000\n \nthree\n \nand on\n",
       "1.000-2.000 |one\n2.000-3.000 |two\n3.000-4.000 |three and on\n"},
      {"a.srt",
       "1\n00:00:01,000 --> 00:00:02,000\none\n  \n2\n00:00:02,000 --> 00:00:03,000\ntwo\n"
       "3\n00:00:03,000 --> 00:00:04,000\n \nthree\n \n \n",
       oneTwoThree},
      // Times straight after the header or a cue's text start a cue; a cue
      // without text is passed over; "-->" in no time line is text.
      {"b.vtt",
       "WEBVTT\n00:01.000 --> 00:02.000\none\n00:02.000 --> 00:03.000\n\n"
       "00:02.000 --> 00:03.000\ntwo\n00:03.000 --> 00:04.000 line:90%\nthree --> on\n",
       "1.000-2.000 |one\n2.000-3.000 |two\n3.000-4.000 |three --> on\n"},
      // Cues out of order are put in order of their start.
      {"c.srt",
       "2\n00:00:03,000 --> 00:00:04,000\nthree\n\n"
       "1\n00:00:02,000 --> 00:00:03,000\ntwo\n\n"
       "3\n00:00:01,000 --> 00:00:02,000\none\n",
       oneTwoThree},
      // Cues out of order are put in order before their rolling lines are
      // left out and one speaker's cues merged.
      {"c.vtt",
       "WEBVTT\n\n00:03.000 --> 00:04.000\n<v Tom>C\n\n00:01.000 --> 00:02.000\n<v Tom>A\nB\n\n"
       "00:02.000 --> 00:03.000\n<v Tom>B\nC\n",
       "1.000-4.000 Tom|A B C\n"},
      // Markup that stripping leaves is stripped in turn; a tag may span
      // lines.
      {"d.vtt",
       "WEBVTT\n\n00:01.000 --> 00:02.000\n<<b>i>one<</c>/i>\n\n"
       "00:02.000 --> 00:03.000\n{{\\an8}\\an8}two\n\n"
       "00:03.000 --> 00:04.000\nthree <b\nand on>\n",
       oneTwoThree},
      // A tag or a code left open runs to the end of its cue; a "<" that
      // starts neither is text.
      {"e.srt",
       "1\n00:00:01,000 --> 00:00:02,000\nI <3 you, 1 < 2 <3>\n\n"
       "2\n00:00:02,000 --> 00:00:03,000\ntwo <font color=\n\"red\"\n\n"
       "3\n00:00:03,000 --> 00:00:04,000\nthree {\\an8\n",
       "1.000-2.000 |I <3 you, 1 < 2\n2.000-3.000 |two\n3.000-4.000 |three\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "\n" + c.content);
    EXPECT_EQ(shown(read(c.content, c.name)), c.expected);
  }
}

TEST(Captions, RollingLinesAreLeftOutOnce) {
  // Three-line roll-up: the lines a cue shares with the end of the one
  // before, of the same speaker, are left out; others, even repeated, are not.
  const std::string vtt =
      "WEBVTT\n\n"
      "00:01.000 --> 00:02.000\nA\nB\n\n"
      "00:02.000 --> 00:03.000\nA\nB\nC\n\n"
      "00:03.000 --> 00:04.000\nB\nC\nD\n\n"
      "00:04.000 --> 00:05.000\nB\nE\n\n"
      "00:05.000 --> 00:06.000\n<v Tom>E\n";
  EXPECT_EQ(shown(readWebVTT(vtt, "t.vtt")),
            "1.000-2.000 |A B\n2.000-3.000 |C\n3.000-4.000 |D\n4.000-5.000 |B E\n"
            "5.000-6.000 Tom|E\n");
  // The longest run counts, where a shorter one would match first: the end
  // "A B A" before is the start "A B A" after.
  const std::string periodic =
      "WEBVTT\n\n"
      "00:01.000 --> 00:02.000\nA\nB\nA\nB\nA\n\n"
      "00:02.000 --> 00:03.000\nA\nB\nA\nB\nC\n";
  EXPECT_EQ(shown(readWebVTT(periodic, "t.vtt")), "1.000-2.000 |A B A B A\n2.000-3.000 |B C\n");
}

TEST(Captions, MarkupNestedDeeperThanCaptionsUseLeavesNoMarkup) {
  // Stripping "<b>" out of "<<b>i>" makes "<i>": a few such levels are
  // stripped as tags, deeper ones lose their brackets at once.
  const std::string vtt =
      "WEBVTT\n\n"
      "00:01.000 --> 00:02.000\n<<b>i>two</i> levels\n\n"
      "00:02.000 --> 00:03.000\n<<<<<<a>a>a>a>a>a>deep\n";
  EXPECT_EQ(shown(readWebVTT(vtt, "t.vtt")), "1.000-2.000 |two levels\n2.000-3.000 |aadeep\n");
}

TEST(Captions, ConsecutiveCuesMergeOnlyWithTheSameNamedSpeaker) {
  const std::string vtt =
      "WEBVTT\n\n"
      "00:01.000 --> 00:02.000\nno speaker\n\n"
      "00:02.000 --> 00:03.000\nstill none\n\n"
      "00:03.000 --> 00:04.000\n<v Anna>one\n\n"
      "00:04.000 --> 00:05.000\n<v Tom>two\n\n"
      "00:05.000 --> 00:06.000\n<v Anna>three\n\n"
      "00:06.000 --> 00:07.000\nAnna: four\n";
  EXPECT_EQ(shown(readWebVTT(vtt, "t.vtt")),
            "1.000-2.000 |no speaker\n"
            "2.000-3.000 |still none\n"
            "3.000-4.000 Anna|one\n"
            "4.000-5.000 Tom|two\n"
            "5.000-7.000 Anna|three four\n");
}

TEST(Captions, FaultsNameTheLine) {
  struct Case {
    bool vtt;
    const char* content;
    const char* message;
  };
  const Case cases[] = {
      {true, "", "line 1: a WebVTT file must start with \"WEBVTT\""},
      {true, "WEBVTTX\n\n00:01.000 --> 00:02.000\nx\n",
       "line 1: a WebVTT file must start with \"WEBVTT\""},
      {true, "1\n00:00:01,000 --> 00:00:02,000\nx\n",
       "line 1: a WebVTT file must start with \"WEBVTT\""},
      {true, "WEBVTT\n", "line 2: the file ends without any cue"},
      {true, "WEBVTT\n\nNOTE only a note\n", "line 4: the file ends without any cue"},
      {true, "WEBVTT\n\nhello\nworld\n", "line 3: expected a cue's times"},
      {true, "WEBVTT\n\n00:01.000 --> 00:0x.000\nx\n",
       "line 3: cannot read the end time \"00:0x.000\""},
      {true, "WEBVTT\n\n\n00:61.000 --> 01:02.000\nx\n",
       "line 4: cannot read the start time \"00:61.000\""},
      {true, "WEBVTT\n\n00:00:01.000 --> 00:60:00.000\nx\n", "line 3: cannot read the end time"},
      {true, "WEBVTT\n\n00:01 --> 00:02.000\nx\n", "line 3: cannot read the start time \"00:01\""},
      {true, "WEBVTT\n\n00:01.0000 --> 00:02.000\nx\n", "line 3: cannot read the start time"},
      {true, "WEBVTT\n\n00:05.000 --> 00:02.000\nx\n", "line 3: the cue ends before it starts"},
      {false, "", "line 1: the file ends without any cue"},
      {false, "1\nHello\n", "line 2: expected a cue's times"},
      {false, "\n\nfirst\n00:00:01,000 --> 00:00:02,000\nx\n",
       "line 3: expected a cue number or a cue's times"},
      {false, "1\n00:00:01,000 -> 00:00:02,000\nx\n", "line 2: expected a cue's times"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string expected =
        std::string(c.vtt ? "c.vtt: not WebVTT captions: " : "c.srt: not SubRip captions: ") +
        c.message;
    EXPECT_THAT([&] { c.vtt ? readWebVTT(c.content, "c.vtt") : readSubRip(c.content, "c.srt"); },
                testing::ThrowsMessage<Error>(testing::StartsWith(expected)));
  }
}

// An importer makes no item of a file at fault: the fault is found before
// the first caption is handed on, however late in the file it lies.
TEST(Captions, AFaultIsFoundBeforeAnyCaptionIsHandedOn) {
  for (const auto& [form, content] : {
           std::pair{CaptionForm::webVTT,
                     "WEBVTT\n\n00:01.000 --> 00:02.000\none\n\n00:03.000 --> 00:0x.000\ntwo\n"},
           std::pair{CaptionForm::subRip,
                     "1\n00:00:01,000 --> 00:00:02,000\none\n\n2\n00:00:05,000 --> 00:00:03,000\n"},
       }) {
    SCOPED_TRACE(content);
    int handed = 0;
    EXPECT_THROW(readCaptions(content, form, "t", [&](Caption&) { ++handed; }), Error);
    EXPECT_EQ(handed, 0);
  }
}

TEST(Captions, NameLeavesOutALanguageTagAndAVideoId) {
  const struct {
    const char* path;
    const char* title;
    const char* video;  // "" for none
  } cases[] = {
      {"/x/talk.en.vtt", "talk", ""},
      {"talk.en-US.srt", "talk", ""},
      {"talk.pt-BR.vtt", "talk", ""},
      {"talk.zh-Hans.vtt", "talk", ""},
      {"talk.es-419.srt", "talk", ""},
      {"talk.vtt", "talk", ""},
      {"v1.2.vtt", "v1.2", ""},
      {"my.talk.vtt", "my.talk", ""},
      {"talk.e.vtt", "talk.e", ""},
      {"talk.en-.vtt", "talk.en-", ""},
      {"talk.en-US-x-y.vtt", "talk.en-US-x-y", ""},
      {"talk.en1.vtt", "talk.en1", ""},
      {"en.vtt", "en", ""},
      {".en.vtt", ".en", ""},
      // As video fetchers name what they download: the id in brackets
      // before the language tag, which may be left out.
      {"/x/Talk [Xk3pQ9vT2aB].en.vtt", "Talk", "Xk3pQ9vT2aB"},
      {"Talk [Qm4Lx8rT0bY].EN.vtt", "Talk", "Qm4Lx8rT0bY"},
      {"Kubernetes in 5 minutes [a-b_c1D2e3F].srt", "Kubernetes in 5 minutes", "a-b_c1D2e3F"},
      {"Talk[Xk3pQ9vT2aB].en-orig.vtt", "Talk", "Xk3pQ9vT2aB"},
      {"[Xk3pQ9vT2aB].en.vtt", "Xk3pQ9vT2aB", "Xk3pQ9vT2aB"},
      {"Talk [Xk3pQ9vT2aB] v2.vtt", "Talk [Xk3pQ9vT2aB] v2", ""},
      // Brackets that hold no video id.
      {"Standup [2026-11-30].vtt", "Standup [2026-11-30]", ""},
      {"Team [Engineering].vtt", "Team [Engineering]", ""},
      {"Team [ENGINEERING].vtt", "Team [ENGINEERING]", ""},
      {"Team [engineering].en.vtt", "Team [engineering]", ""},
      {"Talk [Xk3pQ9vT2aBC].vtt", "Talk [Xk3pQ9vT2aBC]", ""},
      {"Talk [Xk3pQ9vT2a!].vtt", "Talk [Xk3pQ9vT2a!]", ""},
      {"Talk (Xk3pQ9vT2aB).vtt", "Talk (Xk3pQ9vT2aB)", ""},
      {"Talk Xk3pQ9vT2aB].vtt", "Talk Xk3pQ9vT2aB]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const CaptionsName name = captionsName(c.path);
    EXPECT_EQ(name.title, c.title);
    EXPECT_EQ(name.video.value_or(""), c.video);
  }
}

}  // namespace
}  // namespace mivo::app
