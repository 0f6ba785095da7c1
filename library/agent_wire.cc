#include "library/agent_wire.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/file_descriptor.h"
#include "library/platform_descriptors.h"
#include "library/platform_socket.h"

extern char** environ;

namespace mivo::AgentWire {
namespace {

// The only variables socketPath() reads.
constexpr const char* kSocketVariable = "MIVO_MCP_SOCKET";
constexpr const char* kHomeVariable = "HOME";
constexpr std::string_view kUnderHome = "/.local/share/Mivo/agent.sock";

// Appends `text` as a JSON string, "/" escaped.
void appendString(std::string& out, std::string_view text) {
  JSONValue::encodeString(out, text, JSONValue::Slash::escaped);
}

// The parsed line as an object, or the reason it is not one.
std::variant<JSONValue, DecodingError> parseObject(std::string_view line) {
  std::optional<JSONValue> value = JSONValue::parse(line);
  if (!value) return DecodingError{"not a JSON text"};
  if (value->kind() != JSONValue::Kind::object) return DecodingError{"not a JSON object"};
  return std::move(*value);
}

// A member of an object this code owns, for moving its payload out; member()
// only hands out const pointers.
JSONValue* mutableMember(JSONValue& object, std::string_view key) {
  return const_cast<JSONValue*>(object.member(key));
}

// Moves the string member `key` into `out`; false when it is missing or not
// a string.
bool takeStringMember(JSONValue& object, std::string_view key, std::string& out) {
  JSONValue* member = mutableMember(object, key);
  if (member == nullptr) return false;
  std::optional<std::string> text = member->takeString();
  if (!text) return false;
  out = std::move(*text);
  return true;
}

std::string passwordDatabaseHome() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr)
    return "";
  return found->pw_dir;
}

}  // namespace

std::variant<std::string, EncodingError> encode(const Request& request) {
  // Written by hand rather than through JSONValue::object() so that the
  // arguments are not copied; the keys come out sorted all the same.
  std::string out = "{\"arguments\":";
  if (!request.arguments.encode(out, JSONValue::Slash::escaped))
    return EncodingError{"the arguments hold a number that is not finite"};
  out += ",\"client\":";
  appendString(out, request.client);
  out += ",\"tool\":";
  appendString(out, request.tool);
  out += "}\n";
  return out;
}

std::variant<std::string, EncodingError> encode(const Reply& reply) {
  std::string out = "{\"isError\":";
  out += reply.isError ? "true" : "false";
  out += ",\"text\":";
  appendString(out, reply.text);
  out += "}\n";
  return out;
}

std::variant<Request, DecodingError> decodeRequest(std::string_view line) {
  auto parsed = parseObject(line);
  if (auto* error = std::get_if<DecodingError>(&parsed)) return std::move(*error);
  JSONValue& object = std::get<JSONValue>(parsed);
  Request request;
  if (!takeStringMember(object, "client", request.client))
    return DecodingError{"\"client\" is missing or not a string"};
  if (!takeStringMember(object, "tool", request.tool))
    return DecodingError{"\"tool\" is missing or not a string"};
  JSONValue* arguments = mutableMember(object, "arguments");
  if (arguments == nullptr) return DecodingError{"\"arguments\" is missing"};
  request.arguments = std::move(*arguments);
  return request;
}

std::variant<Reply, DecodingError> decodeReply(std::string_view line) {
  auto parsed = parseObject(line);
  if (auto* error = std::get_if<DecodingError>(&parsed)) return std::move(*error);
  JSONValue& object = std::get<JSONValue>(parsed);
  Reply reply;
  const JSONValue* isError = object.member("isError");
  const std::optional<bool> flag = isError ? isError->boolValue() : std::nullopt;
  if (!flag) return DecodingError{"\"isError\" is missing or not true or false"};
  reply.isError = *flag;
  if (!takeStringMember(object, "text", reply.text))
    return DecodingError{"\"text\" is missing or not a string"};
  return reply;
}

std::map<std::string, std::string> currentEnvironment() {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // The first definition wins, as getenv() would find it.
    environment.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return environment;
}

std::map<std::string, std::string> socketEnvironment() {
  std::map<std::string, std::string> environment;
  for (const char* name : {kSocketVariable, kHomeVariable})
    if (const char* value = std::getenv(name)) environment.emplace(name, value);
  return environment;
}

std::string homeFolder(const std::map<std::string, std::string>& environment) {
  const auto home = environment.find(kHomeVariable);
  std::string folder = home != environment.end() && home->second.starts_with('/')
                           ? home->second
                           : passwordDatabaseHome();
  while (folder.ends_with('/')) folder.pop_back();
  return folder;
}

std::string socketPath(const std::map<std::string, std::string>& environment) {
  const auto variable = environment.find(kSocketVariable);
  if (variable != environment.end() && !variable->second.empty()) return variable->second;
  // Not XDG_DATA_HOME: AI apps start their servers with a stripped
  // environment, and the server and the app must meet at the same path
  // whatever environment each of them was started with.
  return homeFolder(environment) + std::string(kUnderHome);
}

std::optional<sockaddr_un> address(std::string_view path) {
  if (path.size() > kPathLimit) return std::nullopt;
  sockaddr_un record;
  std::memset(&record, 0, sizeof record);
  record.sun_family = AF_UNIX;
  // The zero byte after the path is already there.
  std::memcpy(record.sun_path, path.data(), path.size());
  return record;
}

bool writeAll(std::string_view bytes, int fd) {
  std::size_t sent = 0;
  bool isSocket = true;
  while (sent < bytes.size()) {
    const char* from = bytes.data() + sent;
    const std::size_t count = bytes.size() - sent;
    // A peer that has gone makes the call fail with EPIPE instead of ending
    // the process with SIGPIPE.
    ssize_t n = isSocket ? Platform::sendWithoutSignal(fd, from, count) : ::write(fd, from, count);
    if (n < 0 && isSocket && errno == ENOTSOCK) {
      isSocket = false;
      n = ::write(fd, from, count);
    }
    // No retry, not even after EINTR: a write that gives nothing ends it.
    if (n < 1) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> readLine(int fd, std::int64_t limit) {
  // An uninitialised buffer on the stack: a reply of a few hundred bytes
  // then costs no allocation and no zero-filling of the whole buffer.
  char buffer[kReadBufferSize];
  std::string line;
  while (static_cast<std::int64_t>(line.size()) < limit) {
    // No retry: end of input, an error, the receive time limit and a signal
    // all end the line here.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 1) break;
    const auto count = static_cast<std::size_t>(n);
    if (const void* feed = std::memchr(buffer, '\n', count)) {
      line.append(buffer, static_cast<std::size_t>(static_cast<const char*>(feed) - buffer));
      return line;
    }
    line.append(buffer, count);
  }
  if (line.empty()) return std::nullopt;
  return line;
}

bool peerIsTrusted(int fd) {
  const std::optional<uid_t> peer = Platform::peerUser(fd);
  return peer && (*peer == ::geteuid() || *peer == 0);
}

Outcome send(const Request& request, std::string_view to, double timeout) {
  const std::optional<sockaddr_un> target = address(to);
  if (!target) return Failure::notListening;
  FileDescriptor socket(Platform::unixStreamSocket());
  if (!socket) return Failure::broken;

  // Each wait for reply bytes is bounded; connecting and writing are not.
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout);
  limit.tv_usec = 0;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*target), sizeof *target) != 0)
    return Failure::notListening;
  // A socket that another user placed at the path must neither receive the
  // person's requests nor feed answers to their AI app.
  if (!peerIsTrusted(socket.get())) return Failure::notListening;

  auto line = encode(request);
  if (auto* error = std::get_if<EncodingError>(&line)) return std::move(*error);
  if (!writeAll(std::get<std::string>(line), socket.get())) return Failure::broken;

  std::optional<std::string> reply = readLine(socket.get(), kLineLimit);
  if (!reply) return Failure::broken;
  auto decoded = decodeReply(*reply);
  if (auto* error = std::get_if<DecodingError>(&decoded)) return std::move(*error);
  return std::move(std::get<Reply>(decoded));
}

}  // namespace mivo::AgentWire
