#include "app/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "library/file_descriptor.h"

extern char** environ;

namespace mivo::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 64 * 1024;

// The spawn attributes and file actions, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

struct Pipe {
  FileDescriptor read, write;
};

bool makePipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return true;
}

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

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

CommandRun runCommand(const CommandWords& words, std::chrono::milliseconds timeLimit,
                      int cancel) {
  CommandRun run;
  if (words.empty()) {
    run.startError = "no command";
    return run;
  }
  Pipe out, err;
  if (!makePipe(out) || !makePipe(err)) {
    run.startError = std::strerror(errno);
    return run;
  }
  pid_t pid = -1;
  {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);
    sigset_t none, reset;
    sigemptyset(&none);
    sigemptyset(&reset);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
      sigaddset(&reset, signal);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &reset);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const int failed =
        ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    if (failed != 0) {
      run.startError = std::strerror(failed);
      return run;
    }
  }
  // Only the child holds the write ends now, so the reads end when it (and
  // whatever inherited them) is gone.
  out.write.reset();
  err.write.reset();

  // The group keeps the child's pid as its id while the child is unreaped,
  // so killing the group before waitpid() cannot reach anyone else.
  const auto killGroup = [pid] { ::kill(-pid, SIGKILL); };
  FileDescriptor exit(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool reaped = false;
  const auto deadline = Clock::now() + timeLimit;
  while (out.read || err.read || !reaped) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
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
    const nfds_t exitAt = reaped ? 4 : watch(exit.get()), cancelAt = watch(cancel);
    // Without a pidfd (an old kernel), look for the exit now and then.
    const int timeout = !reaped && !exit ? 50 : static_cast<int>(std::min<long long>(left.count(), 60000));
    if (::poll(fds, count, timeout) < 0) {
      if (errno == EINTR) continue;
      run.startError = std::strerror(errno);
      break;
    }
    if (cancelAt < 4 && fds[cancelAt].revents != 0) {
      run.end = CommandRun::End::cancelled;
      break;
    }
    if (outAt < 4 && fds[outAt].revents != 0) drain(out.read, run.out, kCommandOutputLimit, &run.outCut);
    if (errAt < 4 && fds[errAt].revents != 0) drain(err.read, run.err, kCommandErrorLimit, nullptr);
    int status = 0;
    const bool exited = exit ? exitAt < 4 && fds[exitAt].revents != 0
                             : !reaped && ::waitpid(pid, &status, WNOHANG | WNOWAIT) == pid;
    if (exited) {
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
