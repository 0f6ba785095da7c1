#include "tests/faults/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "library/fake_app.h"
#include "server/run_server.h"

extern char** environ;

namespace mivo::testing {

ServerProcess::ServerProcess(const std::map<std::string, std::string>& environment) {
  // The test must outlive a server that stops reading its input.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  errors_.reset(::memfd_create("stderr", MFD_CLOEXEC));
  if (!errors_) throw std::runtime_error("memfd_create failed");

  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!environment.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
  }
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // MIVO_SERVER_WRAPPER, when set, is a command put before the server's
  // path, words split at spaces: valgrind and its options, say.
  std::vector<std::string> words;
  if (const char* wrapper = std::getenv("MIVO_SERVER_WRAPPER")) {
    std::istringstream split(wrapper);
    for (std::string word; split >> word;) words.push_back(word);
  }
  words.push_back(serverPath());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(errors_.get(), 2);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  input_.reset(in[1]);
  output_.reset(out[0]);
}

ServerProcess::~ServerProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool ServerProcess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(input_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 1) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> ServerProcess::readLine() {
  char buffer[65536];
  std::size_t lf;
  // Only bytes not yet looked at can hold the line feed, so a long answer
  // is scanned once, not once per read.
  std::size_t from = 0;
  while ((lf = pending_.find('\n', from)) == std::string::npos) {
    from = pending_.size();
    const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 1) {
      if (pending_.empty()) return std::nullopt;
      return std::exchange(pending_, {});
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  std::string line = pending_.substr(0, lf + 1);
  pending_.erase(0, lf + 1);
  return line;
}

bool ServerProcess::outputReady() {
  if (!pending_.empty()) return true;
  pollfd wait = {output_.get(), POLLIN, 0};
  return ::poll(&wait, 1, 0) > 0;
}

int ServerProcess::wait() {
  closeInput();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ServerProcess::errors() const {
  const off_t size = ::lseek(errors_.get(), 0, SEEK_END);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (::pread(errors_.get(), bytes.data(), bytes.size(), 0) < 0) return "<unreadable>";
  return bytes;
}

long ServerProcess::residentKilobytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

int ServerProcess::openDescriptors() const {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd"))
    ++count;
  return count;
}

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
    fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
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

}  // namespace mivo::testing
