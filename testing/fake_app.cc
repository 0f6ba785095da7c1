#include "testing/fake_app.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "library/agent_wire.h"
#include "library/platform_descriptors.h"

namespace mivo::testkit {
namespace {

// Appends what arrives on `fd` until a line feed has arrived, or, with
// `untilEnd`, until the peer closes. Errors end the reading like the end does.
void readInto(std::string& out, int fd, bool untilEnd) {
  char buffer[4096];
  // Only the bytes just read are searched, so a long request costs linear time.
  bool sawLineFeed = out.find('\n') != std::string::npos;
  while (untilEnd || !sawLineFeed) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 1) return;
    const auto count = static_cast<std::size_t>(n);
    sawLineFeed = sawLineFeed || std::memchr(buffer, '\n', count) != nullptr;
    out.append(buffer, count);
  }
}

}  // namespace

FileDescriptor listeningSocket(const std::string& path, int backlog) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return FileDescriptor();
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  FileDescriptor socket(Platform::unixStreamSocket());
  if (!socket ||
      ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), backlog) != 0) {
    const int error = errno;  // closing must not hide why it failed
    socket.reset();
    errno = error;
  }
  return socket;
}

FakeApp::FakeApp(std::string_view name) {
  char folder[] = "/tmp/mivo-fake-app-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = folder;
  path_ = folder_ + "/" + std::string(name);
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), error);

  // The destructor does not run for a constructor that throws.
  const auto fail = [this, &error](const std::string& message) {
    std::filesystem::remove_all(folder_, error);
    throw std::runtime_error(message);
  };
  listener_ = listeningSocket(path_, 64);
  if (!listener_) fail("cannot listen at " + path_ + ": " + std::strerror(errno));
}

FakeApp::~FakeApp() {
  finish();
  listener_.reset();
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
}

void FakeApp::replyWith(std::string bytes, int times) { arm(Verb::reply, std::move(bytes), times); }

void FakeApp::closeWithoutReply(int times) { arm(Verb::closeWithoutReply, "", times); }

void FakeApp::replyWithoutLineFeedAndClose(std::string line) {
  arm(Verb::replyAndClose, std::move(line), 1);
}

void FakeApp::writeTwoLines(std::string first, std::string second) {
  arm(Verb::reply, first + "\n" + second + "\n", 1);
}

// Writing the bytes and then reading until the server closes is a stall
// whenever the bytes hold no line feed.
void FakeApp::stall(std::string bytes) { arm(Verb::reply, std::move(bytes), 1); }

void FakeApp::readNothing() { arm(Verb::readNothing, "", 1); }

void FakeApp::stopListening() {
  finish();
  listener_.reset();
}

std::vector<std::string> FakeApp::received() {
  finish();
  return std::exchange(received_, {});
}

void FakeApp::arm(Verb verb, std::string bytes, int times) {
  finish();
  Pipe stop = makePipe();
  if (!stop.read) throw std::runtime_error("pipe failed");
  stopRead_ = std::move(stop.read);
  stopWrite_ = std::move(stop.write);
  server_ = std::thread([this, verb, bytes = std::move(bytes), times, stopFd = stopRead_.get()] {
    serve(verb, bytes, times, stopFd);
  });
}

void FakeApp::finish() {
  if (!server_.joinable()) return;
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(stopWrite_.get(), &byte, 1);
  server_.join();
  stopRead_.reset();
  stopWrite_.reset();
}

void FakeApp::serve(Verb verb, const std::string& bytes, int times, int stop) {
  for (int served = 0; served < times;) {
    pollfd waits[2] = {{listener_.get(), POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A queued connection is served even once finish() has asked to stop.
    if ((waits[0].revents & POLLIN) == 0) {
      if (waits[1].revents != 0) return;
      continue;
    }
    FileDescriptor connection(Platform::acceptConnection(listener_.get(), false));
    if (!connection) continue;
    ++served;
    std::string& in = received_.emplace_back();
    if (verb == Verb::readNothing) continue;
    readInto(in, connection.get(), false);
    if (verb == Verb::closeWithoutReply) continue;
    AgentWire::writeAll(bytes, connection.get());
    if (verb == Verb::replyAndClose) continue;
    readInto(in, connection.get(), true);
  }
}

}  // namespace mivo::testkit
