// mivo-bench-app SOCKET LINE_SIZE: a fast stand-in for the Mivo app. Listens
// on SOCKET and answers every connection with the same precomputed reply line
// of LINE_SIZE bytes (see reply_text.h), after reading the request line.
// Prints "ready" on standard output once it listens; runs until killed.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/reply_text.h"
#include "library/file_descriptor.h"

namespace {

// Reads until the request's line feed, so the reply never races the request.
// The server keeps its side open until it has the reply, so end of input is
// not to be waited for.
bool readRequest(int fd, std::vector<char>& buffer) {
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (std::memchr(buffer.data(), '\n', static_cast<std::size_t>(n)) != nullptr) return true;
  }
}

void writeAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOCKET LINE_SIZE\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const std::size_t lineSize = std::strtoull(argv[2], nullptr, 10);
  if (lineSize < mivo::bench::kMinReplyLineSize) {
    std::fprintf(stderr, "LINE_SIZE must be at least %zu\n", mivo::bench::kMinReplyLineSize);
    return 2;
  }
  const std::string reply = mivo::bench::replyLine(lineSize);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "socket path too long\n");
    return 2;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const mivo::FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  ::unlink(path.c_str());
  // A busy client may open thousands of connections at once.
  if (!listener ||
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 4096) != 0) {
    std::perror("mivo-bench-app");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<char> buffer(1 << 16);
  while (true) {
    const mivo::FileDescriptor connection(::accept(listener.get(), nullptr, nullptr));
    if (!connection) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::perror("mivo-bench-app: accept");
      return 1;
    }
    if (readRequest(connection.get(), buffer)) writeAll(connection.get(), reply);
  }
}
