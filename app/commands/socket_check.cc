#include "app/commands/socket_check.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <variant>

#include "library/agent_wire.h"
#include "library/file_descriptor.h"
#include "library/platform_descriptors.h"

namespace mivo::app {

SocketCheck checkSocket(const std::string& path) {
  using State = SocketCheck::State;
  if (!AgentWire::address(path)) return {State::tooLong, std::nullopt};
  const AgentWire::Outcome outcome = AgentWire::send(statusRequest(), path, kCheckSeconds);
  if (const auto* reply = std::get_if<AgentWire::Reply>(&outcome))
    return {State::answering, reply->isError ? std::nullopt : parseStatus(reply->text)};
  const auto* failure = std::get_if<AgentWire::Failure>(&outcome);
  if (failure == nullptr || *failure == AgentWire::Failure::broken)
    return {State::silent, std::nullopt};
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {State::missing, std::nullopt};
  return {S_ISSOCK(info.st_mode) ? State::stale : State::notSocket, std::nullopt};
}

bool acceptsConnections(const std::string& path) {
  const std::optional<sockaddr_un> address = AgentWire::address(path);
  if (!address) return false;
  const FileDescriptor fd(Platform::unixStreamSocket());
  return fd &&
         ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
}

}  // namespace mivo::app
