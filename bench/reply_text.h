// The fake app's reply, shared by the app that sends it and the driver that
// checks that it arrived unchanged.
#pragma once

#include <cstddef>
#include <string>

namespace mivo::bench {

// The shortest reply line: {"text":"","isError":false} and its line feed.
constexpr std::size_t kMinReplyLineSize = 28;

// A reply text whose reply line (replyLine()) is exactly `lineSize` bytes,
// line feed included (at least kMinReplyLineSize). Mostly prose, with
// quotation marks, backslashes, slashes, line feeds, tabs, other control
// characters and 2-, 3- and 4-byte UTF-8 characters mixed in, the way a
// transcript with odd bits in it looks on the wire.
std::string replyText(std::size_t lineSize);

// The line the fake app sends: {"text":...,"isError":false} and a line feed,
// the text escaped as the app's JSON writer does (solidus escaped).
std::string replyLine(std::size_t lineSize);

}  // namespace mivo::bench
