#include "app/transcription/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "app/error.h"
#include "app/transcription/platform_process.h"
#include "library/file_descriptor.h"

extern char** environ;

namespace mivo::app {
namespace {

using MonotonicClock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 64 * 1024;
// How long the outputs are still read once the command has exited: what a
// helper it left writes then is kept, and a helper that holds them open
// longer does not hold the run.
constexpr auto kOutputGrace = std::chrono::milliseconds(200);
// The variable that marks every process a run starts, so that helpers which
// left its process group are still known as its own once they are orphans.
constexpr std::string_view kRunVariable = "MIVO_APP_RUN=";
// Rounds of ending orphans: each may leave the orphans' own children.
constexpr int kOrphanRounds = 20;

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

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The processes this one adopted as a subreaper (their parent ended) that
// belong to a run: in its process group `group` (when set: only while the
// group's leader is unreaped, so the id is not someone else's), or started
// with `marker` in their environment. A helper that cleared its environment
// and left the group, or that ended on its own, is not found; the latter
// stays a zombie.
std::vector<pid_t> orphansOf(std::string_view marker, std::optional<pid_t> group) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  const pid_t self = ::getpid();
  // Each variable of /proc/PID/environ ends with a NUL.
  const std::string entry = std::string(1, '\0') + std::string(marker) + '\0';
  while (const dirent* file = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(file->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string folder = std::string("/proc/") + file->d_name;
    // "pid (name) state ppid pgrp ...": the name may hold anything but ends
    // at the last ")".
    const std::string stat = readAll(folder + "/stat");
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) continue;
    char state = 0;
    long parent = 0, processGroup = 0;
    if (std::sscanf(stat.c_str() + nameEnd + 1, " %c %ld %ld", &state, &parent, &processGroup) != 3)
      continue;
    // The command itself is reaped by its run, for its status.
    if (parent != self || (group && pid == *group)) continue;
    if ((group && processGroup == *group) ||
        (std::string(1, '\0') + readAll(folder + "/environ")).find(entry) != std::string::npos)
      found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return found;
}

// Kills and reaps the orphans of a run, and then theirs.
void endOrphans(std::string_view marker, std::optional<pid_t> group) {
  for (int round = 0; round < kOrphanRounds; ++round) {
    const std::vector<pid_t> orphans = orphansOf(marker, group);
    if (orphans.empty()) return;
    for (pid_t orphan : orphans) ::kill(orphan, SIGKILL);
    // Ours to reap: adopted, and found by what only a run's processes hold.
    for (pid_t orphan : orphans) waitFor(orphan);
  }
}

// Ends runCommand() before the command runs, saying why.
[[noreturn]] void notStarted(const std::string& reason) {
  throw Error("could not be started: " + reason);
}

// This process becomes the parent of whatever a command leaves behind when
// it exits, instead of init, so that runCommand() can find and end it. Only
// processes known to come from a run are ever reaped here.
void adoptOrphans() {
  static const bool adopting = Platform::adoptOrphans();
  (void)adopting;
}

}  // namespace

CommandRun runCommand(const CommandWords& words, std::chrono::milliseconds timeLimit, int cancel) {
  if (words.empty()) notStarted("no command");
  Pipe out = makePipe(), err = makePipe();
  if (!out.read || !err.read) notStarted(std::strerror(errno));
  const std::optional<std::string> program = findProgram(words[0]);
  if (!program) notStarted(std::strerror(ENOENT));
  Pipe report = makePipe();  // closed by a successful exec; otherwise carries its errno
  if (!report.read) notStarted(std::strerror(errno));
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  adoptOrphans();
  static std::atomic<unsigned long> runs{0};
  const pid_t parent = ::getpid();
  const std::string marker =
      std::string(kRunVariable) + std::to_string(parent) + "." + std::to_string(++runs);
  std::vector<char*> envp;
  for (char** variable = environ; *variable != nullptr; ++variable)
    if (!std::string_view(*variable).starts_with(kRunVariable)) envp.push_back(*variable);
  envp.push_back(const_cast<char*>(marker.c_str()));
  envp.push_back(nullptr);

  // Not fork() or posix_spawn(): the command's end must send this process
  // no SIGCHLD, which would otherwise cut short a socket read with a time
  // limit on another thread (such reads end with EINTR on any signal, even
  // one ignored). The descriptor `pidfd` tells of the end instead.
  int pidfd = -1;
  const pid_t pid = Platform::forkQuietly(pidfd);
  if (pid < 0) notStarted(std::strerror(errno));
  if (pid == 0) {
    // A copy of this one thread: only async-signal-safe calls from here on.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
      ::signal(signal, SIG_DFL);
    ::setpgid(0, 0);
    // The command dies with the thread that started it (a job thread, which
    // lives as long as the jobs), and so with the app, even killed at once.
    if (!Platform::dieWithParent(parent)) childFailed(report.write.get());
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out.write.get(), STDOUT_FILENO) < 0 ||
        ::dup2(err.write.get(), STDERR_FILENO) < 0)
      childFailed(report.write.get());
    ::execve(program->c_str(), argv.data(), envp.data());
    childFailed(report.write.get());
  }
  FileDescriptor ended(pidfd);
  report.write.reset();
  int startErrno = 0;
  if (::read(report.read.get(), &startErrno, sizeof startErrno) == sizeof startErrno) {
    waitFor(pid);
    notStarted(std::strerror(startErrno));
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
  // Before the command is reaped, while its pid still names its group.
  const auto endLeftovers = [&] {
    killGroup();
    endOrphans(marker, pid);
  };
  CommandRun run;
  std::optional<CommandRun::End> end;  // how it ended, when not by exiting on its own
  int watchError = 0;
  bool reaped = false;
  auto deadline = MonotonicClock::now() + timeLimit;
  while (out.read || err.read || !reaped) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - MonotonicClock::now());
    if (left.count() <= 0) {
      // Once it has exited, a helper nothing could end holds the outputs.
      if (!reaped) end = CommandRun::End::timedOut;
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
      watchError = errno;
      break;
    }
    if (cancelAt < 4 && fds[cancelAt].revents != 0) {
      end = CommandRun::End::cancelled;
      break;
    }
    if (outAt < 4 && fds[outAt].revents != 0)
      drain(out.read, run.out, kCommandOutputLimit, &run.outCut);
    if (errAt < 4 && fds[errAt].revents != 0) drain(err.read, run.err, kCommandErrorLimit, nullptr);
    if (endedAt < 4 && fds[endedAt].revents != 0) {
      // A helper it left behind would hold the outputs open until the limit.
      endLeftovers();
      record(waitFor(pid), run);
      reaped = true;
      deadline = std::min(deadline, MonotonicClock::now() + kOutputGrace);
    }
  }
  if (!reaped) {
    endLeftovers();
    waitFor(pid);
    run.end = end.value_or(CommandRun::End::cancelled);
  } else if (end) {
    run.end = *end;  // cancelled while its outputs were still read
  }
  // Those whose parent ended only when the command or the orphans above did.
  endOrphans(marker, std::nullopt);
  if (watchError != 0)
    throw Error(std::string("could not be watched: ") + std::strerror(watchError));
  return run;
}

}  // namespace mivo::app
