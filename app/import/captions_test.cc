#include "app/import/captions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/error.h"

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

TEST(Captions, WebVTT) {
  const std::string vtt =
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
      "The end, with no speaker: just text in the middle of a long sentence.\r\n";
  EXPECT_EQ(shown(readWebVTT(vtt, "t.vtt")),
            "1.500-4.250 Anna Berg|Good morning, everyone. Tom & I fixed it <today>.\n"
            "4.250-3723.004 Tom|Thanks Anna! caf\xC3\xA9\n"
            "3723.004-3723.500 |Five words are no name: so no speaker here\n"
            "3723.500-3724.000 |The end, with no speaker: just text in the middle of a long "
            "sentence.\n");
}

TEST(Captions, SubRip) {
  const std::string srt =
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
      "Tom: again, after an empty cue\r\n";
  EXPECT_EQ(shown(readSubRip(srt, "t.srt")),
            "1.000-4.000 Anna|Rock &amp; roll is here still me, 1 < 2\n"
            "4.000-7.000 Tom|Me now again, after an empty cue\n");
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
    try {
      c.vtt ? readWebVTT(c.content, "c.vtt") : readSubRip(c.content, "c.srt");
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected) << error.what();
    }
  }
}

}  // namespace
}  // namespace mivo::app
