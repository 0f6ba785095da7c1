#include "app/transcription/platform_process.h"

#include <linux/sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace mivo::Platform {

bool adoptOrphans() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

pid_t forkQuietly(int& ended) {
  ended = -1;
  clone_args args{};
  args.flags = CLONE_PIDFD;
  args.pidfd = reinterpret_cast<std::uint64_t>(&ended);
  args.exit_signal = 0;
  return static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
}

bool dieWithParent(pid_t parent) {
  // A parent already gone before this took effect is caught by getppid().
  return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent;
}

int openProcess(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int signalProcess(int process, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0));
}

}  // namespace mivo::Platform
