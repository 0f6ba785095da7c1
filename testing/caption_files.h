// Caption files in the shapes real sources give, for the caption reader's
// tests and for fake video fetchers that fetch subtitles.
#pragma once

namespace mivo::app::testkit {

// A video site's automatic captions: a header with Kind and Language, cue
// settings after the times, word timings in <c> tags, lines of one space,
// and rolling cues, so that each phrase is written three times: as the new
// line with its word timings, alone in a 10 ms cue, then as the top line of
// the next cue. Read, it is three captions, each phrase once.
inline constexpr const char* kAutoCaptions =
    "WEBVTT\n"
    "Kind: captions\n"
    "Language: en\n"
    "\n"
    "00:00:00.240 --> 00:00:02.270 align:start position:0%\n"
    " \n"
    "welcome<00:00:00.560><c> back</c><00:00:00.880><c> to</c><00:00:01.040><c> the</c>"
    "<00:00:01.280><c> workshop</c>\n"
    "\n"
    "00:00:02.270 --> 00:00:02.280 align:start position:0%\n"
    "welcome back to the workshop\n"
    " \n"
    "\n"
    "00:00:02.280 --> 00:00:04.630 align:start position:0%\n"
    "welcome back to the workshop\n"
    "today<00:00:02.600><c> we</c><00:00:02.760><c> are</c><00:00:02.920><c> building</c>"
    "<00:00:03.400><c> a</c><00:00:03.520><c> shed</c>\n"
    "\n"
    "00:00:04.630 --> 00:00:04.640 align:start position:0%\n"
    "today we are building a shed\n"
    " \n"
    "\n"
    "00:00:04.640 --> 00:00:07.110 align:start position:0%\n"
    "today we are building a shed\n"
    "first<00:00:05.000><c> we</c><00:00:05.200><c> need</c><00:00:05.440><c> &amp;</c>"
    "<00:00:05.600><c> cut</c><00:00:05.900><c> wood</c>\n"
    "\n"
    "00:00:07.110 --> 00:00:07.120 align:start position:0%\n"
    "first we need &amp; cut wood\n"
    " \n"
    "\n"
    "00:00:07.120 --> 00:00:09.000 align:start position:0%\n"
    "first we need &amp; cut wood\n"
    " \n";

// The text those captions read as.
inline constexpr const char* kAutoCaptionsText =
    "welcome back to the workshop today we are building a shed first we need & cut wood";

}  // namespace mivo::app::testkit
