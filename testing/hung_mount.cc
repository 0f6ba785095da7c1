// Test support: runs a program as if the file system holding a folder had
// stopped answering, as a network share does when its server goes away,
// without root, FUSE or NFS.
//
//   hung_mount FOLDER PROGRAM [ARGUMENT...]
//
// PROGRAM runs in this process (its process id is this one's) under a
// seccomp filter that hands every call naming a path (open, stat, access,
// readlink, an inotify watch) to a supervisor process. The supervisor lets
// each call go on, but never answers one whose path is FOLDER or lies under
// it: the thread that made it stays blocked in the kernel, as in a hung
// mount, until the program ends (a fatal signal, or another thread's exit,
// still ends it). The supervisor says "hung_mount: holding a call on PATH"
// on standard error for each, and ends when the program has.
//
// Exits with 125 when it cannot set this up (seccomp not allowed here, say).
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kCannotSetUp = 125;

// The calls that name a path, and which of their arguments it is.
struct PathCall {
  long number;
  int pathArgument;
  bool relativeToDescriptor;  // the argument before the path is a folder's descriptor
};
constexpr PathCall kPathCalls[] = {
#ifdef SYS_open
    {SYS_open, 0, false},      {SYS_stat, 0, false},
    {SYS_lstat, 0, false},     {SYS_access, 0, false},
    {SYS_readlink, 0, false},
#endif
    {SYS_openat, 1, true},     {SYS_openat2, 1, true},
    {SYS_newfstatat, 1, true}, {SYS_statx, 1, true},
    {SYS_faccessat, 1, true},  {SYS_faccessat2, 1, true},
    {SYS_readlinkat, 1, true}, {SYS_inotify_add_watch, 1, false},
    {SYS_chdir, 0, false},
};

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
// Not known here: hung_mount says it cannot set itself up, and tests skip.
constexpr std::uint32_t kArchitecture = 0;
#endif

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "hung_mount: %s: %s\n", what, std::strerror(errno));
  std::_Exit(kCannotSetUp);
}

// Every path call goes to the supervisor; all else runs as usual.
int installFilter() {
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const PathCall& call : kPathCalls) {
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call.number), 0, 1));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("no_new_privs");
  const long listener =
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
  if (listener < 0) fail("seccomp");
  return static_cast<int>(listener);
}

// One byte of data with room for one descriptor beside it: what a
// descriptor is handed over in. It points into itself, so it stays put.
struct DescriptorMessage {
  DescriptorMessage() {
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;

  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
};

void sendDescriptor(int socket, int fd) {
  DescriptorMessage sending;
  cmsghdr* header = CMSG_FIRSTHDR(&sending.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  if (::sendmsg(socket, &sending.message, 0) != 1) fail("cannot hand over the listener");
}

int receiveDescriptor(int socket) {
  DescriptorMessage received;
  if (::recvmsg(socket, &received.message, 0) != 1) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&received.message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

// The text at `address` in thread `tid`'s memory, up to its NUL; empty when
// it cannot be read.
std::string textAt(pid_t tid, std::uint64_t address) {
  const int memory =
      ::open(("/proc/" + std::to_string(tid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0) return "";
  std::string text;
  while (text.size() < 8192) {
    // A page at a time: the one after the text's may not be mapped.
    char buffer[4096];
    const std::size_t toPageEnd = 4096 - address % 4096;
    const ssize_t n = ::pread(memory, buffer, toPageEnd, static_cast<off_t>(address));
    if (n <= 0) break;
    const std::size_t length = ::strnlen(buffer, static_cast<std::size_t>(n));
    text.append(buffer, length);
    if (length < static_cast<std::size_t>(n)) break;
    address += static_cast<std::uint64_t>(n);
  }
  ::close(memory);
  return text;
}

// The path a call names, made absolute from the thread's folder or the
// descriptor it is relative to.
std::string pathOf(const seccomp_notif& request) {
  for (const PathCall& call : kPathCalls) {
    if (call.number != request.data.nr) continue;
    std::string path =
        textAt(static_cast<pid_t>(request.pid), request.data.args[call.pathArgument]);
    if (path.starts_with('/')) return path;
    const int folder =
        call.relativeToDescriptor ? static_cast<int>(request.data.args[0]) : AT_FDCWD;
    const std::string link = "/proc/" + std::to_string(request.pid) +
                             (folder == AT_FDCWD ? "/cwd" : "/fd/" + std::to_string(folder));
    char base[4096];
    const ssize_t n = ::readlink(link.c_str(), base, sizeof base);
    if (n <= 0) return path;
    return std::string(base, static_cast<std::size_t>(n)) + "/" + path;
  }
  return "";
}

bool isWithin(const std::string& path, const std::string& folder) {
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Answers the program's path calls until it has ended.
[[noreturn]] void supervise(int listener, const std::string& folder) {
  seccomp_notif_sizes sizes{};
  if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) std::_Exit(1);
  std::vector<char> requestBytes(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
  std::vector<char> responseBytes(
      std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
  while (true) {
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, -1) < 0) {
      if (errno == EINTR) continue;
      std::_Exit(1);
    }
    // Every thread of the program has ended.
    if (waiting.revents & (POLLHUP | POLLERR | POLLNVAL)) std::_Exit(0);
    std::fill(requestBytes.begin(), requestBytes.end(), 0);
    auto* request = reinterpret_cast<seccomp_notif*>(requestBytes.data());
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) continue;
    // Never answered: the call waits as one on a mount that went away.
    if (const std::string path = pathOf(*request); isWithin(path, folder)) {
      const std::string said = "hung_mount: holding a call on " + path + "\n";
      [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, said.data(), said.size());
      continue;
    }
    std::fill(responseBytes.begin(), responseBytes.end(), 0);
    auto* response = reinterpret_cast<seccomp_notif_resp*>(responseBytes.data());
    response->id = request->id;
    response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    // A thread killed meanwhile makes this fail, which is no matter.
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hung_mount FOLDER PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  if (kArchitecture == 0) {
    std::fprintf(stderr, "hung_mount: this machine's system calls are not known here\n");
    return kCannotSetUp;
  }
  std::string folder = argv[1];
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair");
  // The supervisor is a grandchild, so the program (this process, once it
  // has run execv) has no child of its own it did not start.
  const pid_t middle = ::fork();
  if (middle < 0) fail("fork");
  if (middle == 0) {
    ::close(pair[0]);
    const pid_t supervisor = ::fork();
    if (supervisor != 0) std::_Exit(supervisor < 0 ? 1 : 0);
    const int listener = receiveDescriptor(pair[1]);
    if (listener < 0) std::_Exit(1);
    const char ready = '+';
    if (::write(pair[1], &ready, 1) != 1) std::_Exit(1);
    ::close(pair[1]);
    supervise(listener, folder);
  }
  ::close(pair[1]);
  int status = 0;
  if (::waitpid(middle, &status, 0) != middle || status != 0) fail("cannot start the supervisor");
  const int listener = installFilter();
  sendDescriptor(pair[0], listener);
  ::close(listener);
  char ready = 0;
  if (::read(pair[0], &ready, 1) != 1) fail("the supervisor did not start");
  ::close(pair[0]);
  ::execv(argv[2], argv + 2);
  fail(argv[2]);
}
