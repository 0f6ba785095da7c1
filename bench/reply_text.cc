#include "bench/reply_text.h"

#include <array>
#include <string_view>

namespace mivo::bench {
namespace {

constexpr std::string_view kLinePrefix = "{\"text\":\"";
constexpr std::string_view kLineSuffix = "\",\"isError\":false}\n";

// One piece of text and its escaped form on the wire.
struct Piece {
  std::string_view text;
  std::string_view wire;
};

// Repeated in this order until the line is full. Most bytes are prose; the
// rest covers every kind of character a writer must treat specially.
constexpr std::array<Piece, 12> kPieces = {{
    {"Speaker 1 (00:12:07): So the plan for the next quarter is simple enough, ",
     "Speaker 1 (00:12:07): So the plan for the next quarter is simple enough, "},
    {"we ship the \"small\" release first ", "we ship the \\\"small\\\" release first "},
    {"and keep C:\\Users\\me out of the paths, ", "and keep C:\\\\Users\\\\me out of the paths, "},
    {"see /Users/me/talk.m4a and https://example.com/a/b.\n",
     "see \\/Users\\/me\\/talk.m4a and https:\\/\\/example.com\\/a\\/b.\\n"},
    {"\tCaf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
     "e, na\xC3\xAFve r\xC3\xA9sum\xC3\xA9. ",
     "\\tCaf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
     "e, na\xC3\xAFve r\xC3\xA9sum\xC3\xA9. "},
    {"Price 12\xE2\x82\xAC \xE2\x86\x92 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x80\x94 ",
     "Price 12\xE2\x82\xAC \xE2\x86\x92 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x80\x94 "},
    {"laughs \xF0\x9F\x98\x80 \xF0\x9F\x8E\xA4 ", "laughs \xF0\x9F\x98\x80 \xF0\x9F\x8E\xA4 "},
    {"bell\x07 and escape\x1B[0m and\r\n", "bell\\u0007 and escape\\u001b[0m and\\r\\n"},
    {"form\x0C"
     "feed\x08"
     "back. ",
     "form\\ffeed\\bback. "},
    {"Speaker 2 (00:12:31): Agreed. Let us write that down and move on to the budget, ",
     "Speaker 2 (00:12:31): Agreed. Let us write that down and move on to the budget, "},
    {"which is the part everyone has been waiting for since the last meeting ended. ",
     "which is the part everyone has been waiting for since the last meeting ended. "},
    {"Then the tasks: Anna sends the notes, Ben books the room.\n",
     "Then the tasks: Anna sends the notes, Ben books the room.\\n"},
}};

// Builds the text and its wire form together, filling the last bytes with
// plain letters so the line comes out at exactly `lineSize` bytes.
void build(std::size_t lineSize, std::string* text, std::string* wire) {
  const std::size_t overhead = kLinePrefix.size() + kLineSuffix.size();
  const std::size_t budget = lineSize > overhead ? lineSize - overhead : 0;
  std::size_t used = 0;
  for (std::size_t i = 0;; i = (i + 1) % kPieces.size()) {
    const Piece& piece = kPieces[i];
    if (used + piece.wire.size() > budget) break;
    if (text) text->append(piece.text);
    if (wire) wire->append(piece.wire);
    used += piece.wire.size();
  }
  if (text) text->append(budget - used, 'x');
  if (wire) wire->append(budget - used, 'x');
}

}  // namespace

std::string replyText(std::size_t lineSize) {
  std::string text;
  build(lineSize, &text, nullptr);
  return text;
}

std::string replyLine(std::size_t lineSize) {
  std::string line(kLinePrefix);
  line.reserve(lineSize);
  build(lineSize, nullptr, &line);
  line.append(kLineSuffix);
  return line;
}

}  // namespace mivo::bench
