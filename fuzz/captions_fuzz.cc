// The caption readers: any bytes read as WebVTT and as SubRip give captions
// or an Error, never a crash. What they read is in order of time, each
// caption ends no earlier than it starts, and no text or speaker holds a line
// end or markup, unless WebVTT's references ("&lt;") spell it out as text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/import/captions.h"
#include "fuzz/fuzz_check.h"

using mivo::fuzzing::check;

namespace {

// Markup the readers strip, anywhere in `text`: "<" then a letter or "/",
// "{\", or a word timing ("<" then digits, ":" and "." up to ">").
bool holdsMarkup(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const char c = text[i], next = text[i + 1];
    if (c == '<' && (next == '/' || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')))
      return true;
    if (c == '{' && next == '\\') return true;
    if (c == '<' && next >= '0' && next <= '9') {
      const std::size_t end = text.find_first_not_of("0123456789:.", i + 1);
      if (end != std::string_view::npos && text[end] == '>') return true;
    }
  }
  return false;
}

bool holdsLineEnd(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content = mivo::fuzzing::textOf(data, size);
  for (const bool webVTT : {true, false}) {
    std::vector<mivo::app::Caption> captions;
    try {
      captions = webVTT ? mivo::app::readWebVTT(content, "f.vtt")
                        : mivo::app::readSubRip(content, "f.srt");
    } catch (const mivo::app::Error&) {
      continue;
    }
    check(!captions.empty(), "captions that read hold a caption");
    const bool spelledOut = webVTT && content.find('&') != std::string_view::npos;
    for (std::size_t i = 0; i < captions.size(); ++i) {
      const mivo::app::Caption& caption = captions[i];
      check(caption.start <= caption.end, "a caption ends no earlier than it starts");
      check(i == 0 || captions[i - 1].start <= caption.start, "captions are in order of start");
      check(!caption.text.empty(), "no caption's text is empty");
      check(!holdsLineEnd(caption.text) && !holdsLineEnd(caption.speaker),
            "a caption's text and speaker are one line each");
      check(spelledOut || (!holdsMarkup(caption.text) && !holdsMarkup(caption.speaker)),
            "no markup is left in a caption's text or speaker");
    }
    check(!mivo::app::captionsText(captions).empty(), "captions give text");
  }
  mivo::app::captionsName(content);
  return 0;
}
