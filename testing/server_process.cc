/*
 * Runs the built server as a child process and drives it through its standard input and output
 * pipes, with its standard error going to an in-memory file. The constructor makes that file
 * before the launch that hands its descriptor to the child, so errors_ must stay declared before
 * process_. readLine keeps bytes read past a line feed in pending_, which outputReady checks
 * before polling the pipe. errors, residentKilobytes and openDescriptors inspect the child from
 * outside while it runs.
 */
#include "testing/server_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testing/run_server.h"

namespace mivo::testkit {
namespace {

// A file in memory for the server's standard error; made before the server
// starts, so the test must outlive a server that stops reading its input from
// here on.
FileDescriptor errorsFile() {
  ::signal(SIGPIPE, SIG_IGN);
  FileDescriptor file(::memfd_create("stderr", MFD_CLOEXEC));
  if (!file) throw std::runtime_error("memfd_create failed");
  return file;
}

Launch serverLaunch(const std::map<std::string, std::string>& environment, int errors) {
  Launch launch;
  launch.argv = {serverPath()};
  for (const auto& [name, value] : environment) launch.environment[name] = value;
  // The child's descriptor 2 is the memory file, so its standard error can be read back at any
  // time without a reader draining it.
  launch.descriptors[STDERR_FILENO] = errors;
  launch.underWrapper = true;
  return launch;
}

}  // namespace

ServerProcess::ServerProcess(const std::map<std::string, std::string>& environment)
    : errors_(errorsFile()), process_(serverLaunch(environment, errors_.get())) {}

bool ServerProcess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(process_.input().get(), bytes.data(), bytes.size());
    // A write of zero bytes counts as failure so the loop cannot spin; with SIGPIPE ignored, a
    // closed pipe gives -1 with EPIPE and so false.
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
  // Searching from the old size skips bytes already searched: with 10 pending bytes and no line
  // feed, the next search starts at byte 10.
  while ((lf = pending_.find('\n', from)) == std::string::npos) {
    from = pending_.size();
    const ssize_t n = ::read(process_.output().get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // On end of output or a read error, a partial line is handed out whole and pending_ is
    // emptied, so the next call returns nullopt.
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
  // A whole line may already sit in pending_, which poll on the pipe cannot see.
  if (!pending_.empty()) return true;
  pollfd wait = {process_.output().get(), POLLIN, 0};
  return ::poll(&wait, 1, 0) > 0;
}

std::string ServerProcess::errors() const {
  // The end offset gives the file's size, and pread from offset 0 reads it without depending on
  // the current file offset.
  const off_t size = ::lseek(errors_.get(), 0, SEEK_END);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (::pread(errors_.get(), bytes.data(), bytes.size(), 0) < 0) return "<unreadable>";
  return bytes;
}

long ServerProcess::residentKilobytes() const {
  std::ifstream status("/proc/" + std::to_string(process_.pid()) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

int ServerProcess::openDescriptors() const {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(process_.pid()) + "/fd"))
    ++count;
  return count;
}

}  // namespace mivo::testkit
