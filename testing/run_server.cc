#include "server/run_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "library/file_descriptor.h"

extern char** environ;

namespace mivo::testing {
namespace {

// {read end, write end}.
std::pair<FileDescriptor, FileDescriptor> makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

}  // namespace

std::string serverPath() { return MIVO_MCP_PATH; }

ServerRun runServer(const std::string& input, const ServerOptions& options) {
  auto [inRead, inWrite] = makePipe();
  auto [outRead, outWrite] = makePipe();
  auto [errRead, errWrite] = makePipe();
  if (options.nonBlocking) {
    ::fcntl(inRead.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(outWrite.get(), F_SETFL, O_NONBLOCK);
  }
  const std::string program = options.program.empty() ? serverPath() : options.program;
  const std::string argv0 = options.argv0.value_or(program);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!options.environment.contains(name)) envStrings.push_back(entry);
  }
  for (const auto& [name, value] : options.environment)
    if (value) envStrings.push_back(name + "=" + *value);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(argv0.c_str()), nullptr};

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(inRead.get(), 0);
    ::dup2(outWrite.get(), 1);
    ::dup2(errWrite.get(), 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  inRead.reset();
  outWrite.reset();
  errWrite.reset();
  ::fcntl(inWrite.get(), F_SETFL, O_NONBLOCK);
  // The test process must survive a child that stops reading its input.
  ::signal(SIGPIPE, SIG_IGN);

  ServerRun run;
  std::size_t written = 0;
  if (input.empty()) inWrite.reset();
  char buffer[65536];
  while (outRead || errRead) {
    pollfd fds[3] = {
        {inWrite.get(), POLLOUT, 0}, {outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (inWrite && fds[0].revents != 0) {
      const ssize_t n = ::write(inWrite.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN) || written == input.size()) inWrite.reset();
    }
    for (int i = 1; i < 3; ++i) {
      FileDescriptor& fd = i == 1 ? outRead : errRead;
      if (!fd || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n <= 0) {
        fd.reset();
        continue;
      }
      (i == 1 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
      if (i == 1 && options.closeOutputAfter && run.out.size() >= *options.closeOutputAfter)
        fd.reset();
    }
  }
  inWrite.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace mivo::testing
