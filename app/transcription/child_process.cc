#include "app/transcription/child_process.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "library/file_descriptor.h"

extern char** environ;

namespace mivo::app {
namespace {

using MonotonicClock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 64 * 1024;

// Reads what is there into `into`, keeping at most `limit` bytes. Closes
// `fd` at the end of the output or on an error.
void drain(FileDescriptor& fd, std::string& into, std::size_t limit, bool* cut) {
  char buffer[kReadSize];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    fd.reset();
    return;
  }
  const std::size_t room = limit - std::min(limit, into.size());
  const std::size_t kept = std::min(room, static_cast<std::size_t>(n));
  into.append(buffer, kept);
  if (kept < static_cast<std::size_t>(n) && cut != nullptr) *cut = true;
}

void record(int status, CommandRun& run) {
  if (WIFSIGNALED(status)) {
    run.end = CommandRun::End::signalled;
    run.status = WTERMSIG(status);
  } else {
    run.end = CommandRun::End::exited;
    run.status = WEXITSTATUS(status);
  }
}

// The program a command's first word names: the word itself when it holds
// a "/", else the first executable file of that name on PATH.
std::optional<std::string> findProgram(const std::string& word) {
  if (word.find('/') != std::string::npos) return word;
  const char* path = std::getenv("PATH");
  const std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t at = 0; at <= folders.size();) {
    std::size_t end = folders.find(':', at);
    if (end == std::string_view::npos) end = folders.size();
    const std::string_view folder = folders.substr(at, end - at);
    const std::string candidate =
        (folder.empty() ? std::string(".") : std::string(folder)) + "/" + word;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return std::nullopt;
}

// In the child: reports errno to the parent and ends.
[[noreturn]] void childFailed(int report) {
  const int error = errno;
  [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
  ::_exit(127);
}

// Children without an exit signal are reaped only with __WALL.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, __WALL) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

CommandRun runCommand(const CommandWords& words, std::chrono::milliseconds timeLimit, int cancel) {
  CommandRun run;
  if (words.empty()) {
    run.startError = "no command";
    return run;
  }
  Pipe out = makePipe(), err = makePipe();
  if (!out.read || !err.read) {
    run.startError = std::strerror(errno);
    return run;
  }
  const std::optional<std::string> program = findProgram(words[0]);
  if (!program) {
    run.startError = "No such file or directory";
    return run;
  }
  Pipe report = makePipe();  // closed by a successful exec; otherwise carries its errno
  if (!report.read) {
    run.startError = std::strerror(errno);
    return run;
  }
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  // clone3() rather than fork() or posix_spawn(): with no exit signal, the
  // command's end sends this process no SIGCHLD, which would otherwise cut
  // short a socket read with a time limit on another thread (such reads end
  // with EINTR on any signal, even one ignored). The pidfd tells of the end.
  int pidfd = -1;
  clone_args args{};
  args.flags = CLONE_PIDFD;
  args.pidfd = reinterpret_cast<std::uint64_t>(&pidfd);
  args.exit_signal = 0;
  const pid_t pid = static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
  if (pid < 0) {
    run.startError = std::strerror(errno);
    return run;
  }
  if (pid == 0) {
    // A copy of this one thread: only async-signal-safe calls from here on.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
      ::signal(signal, SIG_DFL);
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out.write.get(), STDOUT_FILENO) < 0 ||
        ::dup2(err.write.get(), STDERR_FILENO) < 0)
      childFailed(report.write.get());
    ::execve(program->c_str(), argv.data(), environ);
    childFailed(report.write.get());
  }
  FileDescriptor ended(pidfd);
  report.write.reset();
  int startErrno = 0;
  if (::read(report.read.get(), &startErrno, sizeof startErrno) == sizeof startErrno) {
    waitFor(pid);
    run.startError = std::strerror(startErrno);
    return run;
  }

  // Only the child holds the write ends now, so the reads end when it (and
  // whatever inherited them) is gone.
  out.write.reset();
  err.write.reset();

  // The group keeps the child's pid as its id while the child is unreaped,
  // so killing the group before waitpid() cannot reach anyone else.
  // The command itself too, in case it has not yet made its group.
  const auto killGroup = [pid] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  };
  bool reaped = false;
  const auto deadline = MonotonicClock::now() + timeLimit;
  while (out.read || err.read || !reaped) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - MonotonicClock::now());
    if (left.count() <= 0) {
      run.end = CommandRun::End::timedOut;
      break;
    }
    pollfd fds[4];
    nfds_t count = 0;
    const auto watch = [&](int fd) {
      fds[count] = {fd, POLLIN, 0};
      return fd >= 0 ? count++ : nfds_t{4};
    };
    const nfds_t outAt = watch(out.read.get()), errAt = watch(err.read.get());
    const nfds_t endedAt = reaped ? 4 : watch(ended.get()), cancelAt = watch(cancel);
    const auto timeout = static_cast<int>(std::min<long long>(left.count(), 60000));
    if (::poll(fds, count, timeout) < 0) {
      if (errno == EINTR) continue;
      run.startError = std::strerror(errno);
      break;
    }
    if (cancelAt < 4 && fds[cancelAt].revents != 0) {
      run.end = CommandRun::End::cancelled;
      break;
    }
    if (outAt < 4 && fds[outAt].revents != 0)
      drain(out.read, run.out, kCommandOutputLimit, &run.outCut);
    if (errAt < 4 && fds[errAt].revents != 0) drain(err.read, run.err, kCommandErrorLimit, nullptr);
    if (endedAt < 4 && fds[endedAt].revents != 0) {
      // A helper it left behind would hold the outputs open until the limit.
      killGroup();
      record(waitFor(pid), run);
      reaped = true;
    }
  }
  if (!reaped) {
    const CommandRun::End end = run.end;
    killGroup();
    waitFor(pid);
    run.end = end == CommandRun::End::notStarted ? CommandRun::End::cancelled : end;
  }
  return run;
}

}  // namespace mivo::app
