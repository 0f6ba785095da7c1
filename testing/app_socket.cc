#include "testing/app_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <variant>
#include <vector>

#include "library/agent_wire.h"
#include "library/platform_descriptors.h"
#include "testing/fake_app.h"

namespace mivo::testkit {

AppSocket::AppSocket() {
  char folder[] = "/tmp/mivo-fault-app-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = folder;
  path_ = folder_ + "/agent.sock";
  listener_ = listeningSocket(path_, 16);
  if (!listener_) throw std::runtime_error("cannot listen at " + path_);
}

AppSocket::~AppSocket() {
  listener_.reset();
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
}

FileDescriptor AppSocket::accept() {
  int fd;
  do {
    fd = Platform::acceptConnection(listener_.get(), false);
  } while (fd < 0 && errno == EINTR);
  return FileDescriptor(fd);
}

std::string AppSocket::readRequest(int connection) {
  std::string request;
  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t n = ::read(connection, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 1) return request;
    request.append(buffer.data(), static_cast<std::size_t>(n));
    // Only the bytes just read can hold the line feed: looking through the
    // whole request each time would take quadratic time on long lines.
    if (std::memchr(buffer.data(), '\n', static_cast<std::size_t>(n)) != nullptr) return request;
  }
}

FileDescriptor connectTo(const std::string& path) {
  const auto address = AgentWire::address(path);
  if (!address) return {};
  FileDescriptor fd(Platform::unixStreamSocket());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return {};
  return fd;
}

std::vector<std::string> replyOutcomes(const std::vector<FileDescriptor>& calls) {
  std::vector<std::string> outcomes;
  for (const FileDescriptor& call : calls) {
    const auto line = AgentWire::readLine(call.get(), AgentWire::kLineLimit);
    if (!line) {
      outcomes.push_back("no reply");
      continue;
    }
    const auto reply = AgentWire::decodeReply(*line);
    const auto* decoded = std::get_if<AgentWire::Reply>(&reply);
    outcomes.push_back(decoded == nullptr ? *line : decoded->isError ? "error" : "ok");
  }
  return outcomes;
}

}  // namespace mivo::testkit
