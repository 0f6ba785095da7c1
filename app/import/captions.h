// Captions: the cues of a WebVTT (.vtt) or SubRip (.srt) file as plain
// segments of speech, for importing recordings that come with subtitles.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mivo::app {

struct Caption {
  std::string speaker;  // empty when the cue names none
  double start = 0;     // seconds from the start of the recording
  double end = 0;
  std::string text;  // one line: markup stripped, entities decoded, spaces collapsed
};

// Both readers take the whole file: a leading byte-order mark and line ends
// of "\n", "\r\n" or "\r" are accepted. Times are "HH:MM:SS.mmm" or
// "MM:SS.mmm", with "." or "," before the milliseconds. The speaker is the
// first voice tag's name ("<v Anna>", "<v.loud Anna Berg>": "Anna Berg"),
// else a leading "Name: " of at most 40 bytes and four words, without any
// of ",;!?\"", which is then cut from the text. Consecutive cues of the same (non-empty) speaker
// are merged into one caption, from the first one's start to the last one's end, their texts joined
// by a space: conferencing tools cut one turn into many short cues. Cues whose text is empty after
// stripping are dropped.
//
// Throws Error naming the file by `name`, its form and the line
// ("call.vtt: not WebVTT captions: line 7: ...") when the text is not
// captions of its kind: no "WEBVTT" first line, a block without a time
// line, a time that cannot be read, a cue that ends before it starts, or no
// cue at all.

// WebVTT: NOTE, STYLE and REGION blocks and cue identifiers are skipped,
// cue settings after the times ignored, and tags such as <c>, <b>, <i>,
// <ruby> and <00:00:01.000> stripped; &amp; &lt; &gt; &quot; &apos; &nbsp;
// (as a space) and numeric character references are decoded.
std::vector<Caption> readWebVTT(std::string_view content, std::string_view name);

// SubRip: an optional cue number line, the time line, then text lines. Tags
// such as <i>, <b>, <u> and <font ...> and positioning codes such as {\an8}
// are stripped; "&" is text.
std::vector<Caption> readSubRip(std::string_view content, std::string_view name);

}  // namespace mivo::app
