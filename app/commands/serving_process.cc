#include "app/commands/serving_process.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "library/file_descriptor.h"

namespace mivo::app {
namespace {

constexpr std::string_view kProgram = "mivo-app";

// The inode (in the kernel's socket file system) of the socket listening at
// `path`, found by the device and inode of the file there; nullopt when none
// listens there or the kernel cannot be asked.
std::optional<std::uint64_t> listeningSocket(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0 || !S_ISSOCK(file.st_mode)) return std::nullopt;
  const FileDescriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return std::nullopt;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = AF_UNIX;
  query.request.udiag_states = 1U << TCP_LISTEN;
  query.request.udiag_show = UDIAG_SHOW_VFS;
  if (::send(diag.get(), &query, sizeof query, 0) != static_cast<ssize_t>(sizeof query))
    return std::nullopt;

  std::optional<std::uint64_t> found;
  alignas(nlmsghdr) char buffer[32768];
  while (true) {
    ssize_t n = ::recv(diag.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, n);
         header = NLMSG_NEXT(header, n)) {
      if (header->nlmsg_type == NLMSG_DONE) return found;
      if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      const auto* socket = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
      // The attributes that follow, walked by hand: the RTA_ macros mix
      // signed and unsigned lengths.
      const char* at = reinterpret_cast<const char*>(socket + 1);
      std::size_t left = header->nlmsg_len - NLMSG_LENGTH(sizeof *socket);
      while (left >= sizeof(rtattr)) {
        rtattr attribute{};
        std::memcpy(&attribute, at, sizeof attribute);
        if (attribute.rta_len < sizeof attribute || attribute.rta_len > left) break;
        if (attribute.rta_type == UNIX_DIAG_VFS &&
            attribute.rta_len >= RTA_LENGTH(sizeof(unix_diag_vfs))) {
          unix_diag_vfs vfs{};
          std::memcpy(&vfs, at + RTA_LENGTH(0), sizeof vfs);
          // The kernel's own device number: major above bit 20, minor below.
          if (vfs.udiag_vfs_ino == file.st_ino && vfs.udiag_vfs_dev >> 20 == ::major(file.st_dev) &&
              (vfs.udiag_vfs_dev & 0xFFFFF) == ::minor(file.st_dev))
            found = socket->udiag_ino;
        }
        const std::size_t step = RTA_ALIGN(attribute.rta_len);
        if (step >= left) break;
        at += step;
        left -= step;
      }
    }
  }
}

std::string linkTarget(const std::string& link) {
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n <= 0 ? "" : std::string(target, static_cast<std::size_t>(n));
}

// Whether the process has `socket` (an inode) among its open files.
bool holds(const std::string& proc, std::uint64_t socket) {
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir((proc + "/fd").c_str()), ::closedir);
  if (!folder) return false;
  const std::string wanted = "socket:[" + std::to_string(socket) + "]";
  while (const dirent* entry = ::readdir(folder.get()))
    if (entry->d_name[0] != '.' && linkTarget(proc + "/fd/" + entry->d_name) == wanted) return true;
  return false;
}

}  // namespace

std::optional<std::string> notTheServingApp(pid_t pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat owner {};
  if (::stat(proc.c_str(), &owner) != 0) return "is not running";
  if (owner.st_uid != ::geteuid()) return "does not run as this user";
  // A program replaced since it started shows as "PATH (deleted)".
  std::string program = linkTarget(proc + "/exe");
  if (program.ends_with(" (deleted)")) program.resize(program.size() - 10);
  if (program.substr(program.rfind('/') + 1) != kProgram)
    return "is not a mivo-app (it runs " +
           (program.empty() ? "a program it does not show" : program) + ")";
  const std::optional<std::uint64_t> socket = listeningSocket(path);
  if (!socket) return "cannot be matched with the socket listening on " + path;
  if (!holds(proc, *socket)) return "does not hold the socket listening on " + path;
  return std::nullopt;
}

}  // namespace mivo::app
