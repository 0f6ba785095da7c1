// AgentWire: the link between the server and the Mivo app. The records that
// travel on it, where its socket lives, and one request/reply exchange.
//
// Line framing, in both directions: a message is the UTF-8 text of exactly
// one JSON object followed by one line feed (0x0A). The text holds no line
// feed of its own (the writer escapes control characters in strings), so the
// first line feed ends the message. There is no length prefix, header or
// greeting. One connection carries exactly one request line (server to app)
// and one reply line (app to server), then it is closed.
//
//   request: {"client":string,"tool":string,"arguments":any JSON value}
//   reply:   {"text":string,"isError":true|false}
//
// Readers look members up by name, ignore members they do not know, and
// accept whitespace (but no line feed) between tokens.
//
// Timing: the server waits at most kReplyWaitSeconds for each piece of the
// reply, so an app that makes a caller wait (for a transcription, say)
// answers before that.
#pragma once

#include <sys/un.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "library/json_value.h"

namespace mivo::AgentWire {

// A tool call, from the server to the app.
struct Request {
  std::string client;   // the AI app's display name
  std::string tool;     // the tool's name in the catalogue
  JSONValue arguments;  // as the AI app sent them, of any kind
};

// The app's answer.
struct Reply {
  std::string text;
  bool isError = false;
};

// How an exchange with the app can fail, apart from the bytes themselves.
enum class Failure {
  notListening,  // no address for the path, or nothing to connect to there
  broken,        // no socket, the request not written whole, or no reply byte
};

// A line that is not a well-formed record of the kind expected.
struct DecodingError {
  std::string message;
};
// A record that cannot be written: its arguments hold a non-finite number.
struct EncodingError {
  std::string message;
};

// Writes a record as its line, line feed included: compact, "/" escaped.
std::variant<std::string, EncodingError> encode(const Request& request);
std::variant<std::string, EncodingError> encode(const Reply& reply);

// Reads a record from one line given without its line feed. Every member of
// the record is required and must be of its kind ("arguments" may be null);
// other members are ignored.
std::variant<Request, DecodingError> decodeRequest(std::string_view line);
std::variant<Reply, DecodingError> decodeReply(std::string_view line);

// The environment of this process, as a map from name to value.
std::map<std::string, std::string> currentEnvironment();
// The part of currentEnvironment() that socketPath() reads, for a caller that
// looks the path up on every call and need not copy the whole environment.
std::map<std::string, std::string> socketEnvironment();

// The home folder: HOME when it is an absolute path, else the password
// database's entry for this user. Without a trailing slash (the root folder
// is ""), so that a caller appends "/name". Reads only HOME in `environment`
// and, as a last resort, the password database; "" when neither has one.
std::string homeFolder(const std::map<std::string, std::string>& environment);

// Where the app's socket is: MIVO_MCP_SOCKET when set and not empty, taken
// unchanged; otherwise homeFolder() plus "/.local/share/Mivo/agent.sock".
// Reads only `environment` and, as a last resort, the password database.
std::string socketPath(const std::map<std::string, std::string>& environment);

// At most this many bytes of path fit an address, leaving room for its
// terminating zero byte.
constexpr std::size_t kPathLimit = 103;

// The socket address of a path: zero-filled, AF_UNIX, the path's bytes and a
// zero byte. nullopt when the path is longer than kPathLimit bytes.
std::optional<sockaddr_un> address(std::string_view path);

// The server's longest wait for each piece of a reply, in seconds.
constexpr int kReplyWaitSeconds = 180;

// The limit on a reply line that send() reads, and the read buffer's size.
constexpr std::int64_t kLineLimit = 4000000;
constexpr std::size_t kReadBufferSize = 16384;

// Writes every byte of `bytes` to `fd`, with no retry. Returns false as soon
// as a write gives less than one byte (an error, a signal, a peer that has
// gone). On a socket, a peer that has gone never raises SIGPIPE; any other
// kind of descriptor is written with plain write(). An empty buffer gives
// true without a call.
bool writeAll(std::string_view bytes, int fd);

// Reads up to the first line feed. Returns the bytes before it (empty when
// the line feed comes first), or, when reading stops without one (end of
// input, an error, a timeout, or `limit` bytes gathered), the bytes gathered
// so far; nullopt when there are none. Bytes after the line feed within the
// same read are dropped. A limit of zero or less gives nullopt.
std::optional<std::string> readLine(int fd, std::int64_t limit);

// True when the process at the other end of a connected Unix-domain socket
// runs as this process's effective user, or as root (SO_PEERCRED); false
// when the peer's credentials cannot be read.
bool peerIsTrusted(int fd);

// One exchange: connect to `to`, write the request line, read one reply line
// (at most kLineLimit bytes), close. `timeout` (seconds, fraction dropped;
// finite and within time_t, the caller sees to that) bounds each wait for
// reply bytes, not the whole exchange; connecting and writing have no limit.
// Gives the reply, or notListening (no address for the path, connect failed,
// or the peer runs as another user than this process's or root), broken (no
// socket, the request not written whole, no reply byte), the request's
// EncodingError or the reply's DecodingError. The socket is opened
// close-on-exec and closed on every path; nothing outlives the call.
using Outcome = std::variant<Reply, Failure, DecodingError, EncodingError>;
Outcome send(const Request& request, std::string_view to, double timeout);

}  // namespace mivo::AgentWire
