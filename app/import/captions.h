// Captions: the cues of a WebVTT (.vtt) or SubRip (.srt) file as plain
// segments of speech, for importing recordings that come with subtitles and
// for reading the subtitles a video fetcher or a transcriber writes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mivo::app {

struct Caption {
  std::string speaker;  // empty when the cue names none
  double start = 0;     // seconds from the start of the recording
  double end = 0;
  std::string text;  // one line: markup stripped, entities decoded, spaces collapsed
};

// The forms of captions files the app reads.
enum class CaptionForm {
  // WebVTT (.vtt): the header (lines such as "Kind: captions" and "Language:
  // en" after "WEBVTT"), NOTE, STYLE and REGION blocks and cue identifiers
  // are skipped, and tags such as <c>, <b>, <i>, <ruby> and the word timings
  // <00:00:01.000> stripped; &amp; &lt; &gt; &quot; &apos; &nbsp; (as a
  // space) and numeric character references are decoded.
  webVTT,
  // SubRip (.srt): an optional cue number line, the time line, then text
  // lines. Tags such as <i>, <b>, <u> and <font ...> and positioning codes
  // such as {\an8} are stripped; "&" is text.
  subRip,
};

// Receives the captions a reader reads, one at a time, each whole; it may
// take what the caption holds.
using CaptionSink = std::function<void(Caption&)>;

// Reads the captions of a whole file and hands each to `take`, in order. A
// leading byte-order mark and line ends of "\n", "\r\n" or "\r" are
// accepted. Times are "HH:MM:SS.mmm" or "MM:SS.mmm", with "." or "," before
// the milliseconds; anything after the end time (cue settings such as
// "align:start position:0%") is ignored.
//
// A cue ends at an empty line. A line of spaces ends it too when a cue (its
// times, or an identifier and its times) or another blank line follows;
// otherwise it is an empty line of the cue's text, as video sites' automatic
// captions write them. A line that reads as a cue's times starts the next
// cue even without a blank line before it. A cue with no text is passed
// over.
//
// The speaker is the first voice tag's name ("<v Anna>", "<v.loud Anna
// Berg>": "Anna Berg"), else a leading "Name: " of the cue's first line, at
// most 40 bytes and four words, without any of ",;!?\"", which is then cut
// from the text.
//
// What is read comes out in the order of the cues' start times (cues of one
// start in the file's order), so every caption starts no later than the
// next and ends no earlier than it starts. Rolling captions are collapsed: the
// first lines of a cue that repeat the last lines of the cue before it (of
// the same speaker) are left out, since captions that scroll show each line
// in two or three cues; a cue that holds only such lines carries the caption
// before it on to its own end. Consecutive cues of the same (non-empty) speaker are
// merged into one caption, from the first one's start to the last one's end,
// their texts joined by a space: conferencing tools cut one turn into many
// short cues. No caption's text is empty, and none holds markup: a "<" with
// a letter or "/" after it starts a tag that runs to the next ">", or to the
// end of the cue when none comes, and "{\" a code that runs to the next "}"
// or the end; word timings ("<00:00:01.234>") are markup too. Any other "<"
// is text ("1 < 2", "<3 you"). Markup the stripping leaves ("<<b>i>")
// is stripped in turn.
//
// The reader holds one cue and one caption at a time, besides the file:
// reading costs time and memory in proportion to the file, whatever the
// number of its cues, and cues out of order cost an index of where each
// starts (a few words a cue).
//
// Throws Error naming the file by `name`, its form and the line
// ("call.vtt: not WebVTT captions: line 7: ...") when the text is not
// captions of its kind: no "WEBVTT" first line, a block without a time
// line, a time that cannot be read, a cue that ends before it starts, or no
// cue with text at all. Every fault but the last is found before the first
// caption is handed on.
void readCaptions(std::string_view content, CaptionForm form, std::string_view name,
                  const CaptionSink& take);

// readCaptions() into a list, for files of a few captions.
std::vector<Caption> readWebVTT(std::string_view content, std::string_view name);
std::vector<Caption> readSubRip(std::string_view content, std::string_view name);

// The captions as running text, made as they come: one paragraph per
// speaker turn ("Anna: words", the words of captions of one speaker in a row
// joined by a space), paragraphs separated by an empty line, no line end
// after the last.
class CaptionText {
 public:
  void add(const Caption& caption);
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  std::string speaker_;  // the last caption's
};

// The captions as running text, as CaptionText makes it.
std::string captionsText(const std::vector<Caption>& captions);

// What a captions file's name tells.
struct CaptionsName {
  std::string title;
  // The video the captions were downloaded with, as video fetchers name
  // them: "Talk [Xk3pQ9vT2aB].en.vtt"; nullopt when the name gives none.
  std::optional<std::string> video;
};

// The name a captions file goes by: its file name without the folder, the
// type and a language tag before the type, such as those video fetchers
// write ("talk.en.vtt", "talk.en-US.srt", "talk.pt-BR.vtt", "talk.zh-Hans.vtt"
// are all "talk"). A language tag is two or three letters, with at most two
// subtags of two to four letters or three digits after "-"; anything else
// ("v1.2.vtt") is part of the name. A video id in square brackets that ends
// what is left ("Talk [Xk3pQ9vT2aB]") is the video's, and left out of the
// title with the spaces before it: a YouTube video id (isVideoId()) that
// is not a word ("[Engineering]", "[ENGINEERING]": letters all of one case
// after the first). A name that is only the id is titled by the id.
CaptionsName captionsName(std::string_view path);

}  // namespace mivo::app
