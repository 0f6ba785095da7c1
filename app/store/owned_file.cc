#include "app/store/owned_file.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

namespace mivo::app {
namespace {

constexpr char kSymbolicLink[] =
    " is a symbolic link, which mivo-app does not follow to a file it keeps; name the file "
    "itself";

// Whether `group` is the user's private group: the user's primary group,
// named as the user, as Debian makes one for each user.
bool isPrivateGroup(gid_t group) {
  if (group != ::getegid()) return false;
  char userBuffer[4096], groupBuffer[16384];
  passwd user{};
  passwd* foundUser = nullptr;
  struct group entry {};
  struct group* foundGroup = nullptr;
  return ::getpwuid_r(::geteuid(), &user, userBuffer, sizeof userBuffer, &foundUser) == 0 &&
         foundUser != nullptr &&
         ::getgrgid_r(group, &entry, groupBuffer, sizeof groupBuffer, &foundGroup) == 0 &&
         foundGroup != nullptr && std::strcmp(foundUser->pw_name, foundGroup->gr_name) == 0;
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// What breaks the rules of owned_file.h in a file or folder of this status ("belongs
// to another user (uid 1001)"), or nullopt when nothing does.
std::optional<std::string> ownershipFault(const struct stat& info, bool folder) {
  const uid_t user = ::geteuid();
  if (info.st_uid != user && !(folder && info.st_uid == 0))
    return std::string("belongs to another user (uid ") + std::to_string(info.st_uid) + ")";
  const bool groupWrites = (info.st_mode & S_IWGRP) != 0 && !isPrivateGroup(info.st_gid);
  if ((info.st_mode & S_IWOTH) != 0 || groupWrites)
    return "can be written by other users (mode " + octal(info.st_mode) + ")";
  return std::nullopt;
}

void checkFolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  struct stat info {};
  // The folder itself may be reached through a symbolic link the person made.
  if (::stat(folder.c_str(), &info) != 0)
    throw Error("cannot use the folder " + folder + " of " + path + ": " + std::strerror(errno));
  if (const auto wrong = ownershipFault(info, true))
    throw Error("the folder " + folder + " " + *wrong +
                ", who could put a file of their own in place of " + path +
                "; use a folder of your own");
}

[[noreturn]] void failed(const std::string& what, const std::string& path) {
  throw Error("cannot " + what + " " + path + ": " + std::strerror(errno));
}

// Refuses what another user owns or may write, for a file opened relative to
// its folder: they could read the person's words from it, or put words of
// their own into the library through it.
void checkOpened(int fd, const std::string& path, bool folder) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) failed("read", path);
  const char* what = folder ? "the folder " : "the file ";
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
    throw Error(what + path + " is not a " + (folder ? "folder" : "plain file") +
                ", so it is not used");
  if (const auto wrong = ownershipFault(info, folder))
    throw Error(what + path + " " + *wrong + ", so it is not used");
}

void checkFile(const std::string& path, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) throw Error(path + " is not a regular file");
  if (const auto wrong = ownershipFault(info, false))
    throw Error(path + " " + *wrong +
                ", who could read or change what mivo-app keeps there; use a file of your own");
}

}  // namespace

FileDescriptor openOwnedFile(const std::string& path, int flags) {
  checkFolderOf(path);
  FileDescriptor file(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) {
    if (errno == ELOOP) throw Error(path + kSymbolicLink);
    throw Error("cannot open " + path + ": " + std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    throw Error("cannot open " + path + ": " + std::strerror(errno));
  checkFile(path, info);
  return file;
}

void checkOwnedFile(const std::string& path, bool make) {
  checkFolderOf(path);
  // A new file has no locks to lose; O_EXCL makes it only where nothing,
  // not even a dangling symbolic link, is.
  if (make) {
    const FileDescriptor made(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made && errno != EEXIST) throw Error("cannot make " + path + ": " + std::strerror(errno));
    if (made) return;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    throw Error("cannot open " + path + ": " + std::strerror(errno));
  }
  if (S_ISLNK(info.st_mode)) throw Error(path + kSymbolicLink);
  checkFile(path, info);
}

void makeOwnedFolder(const std::string& folder) {
  if (folder.empty()) return;
  for (std::size_t slash = 0; slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) failed("make the folder", part);
    // Whatever is there; a folder may be reached through a link the person made.
    struct stat info {};
    if (::stat(part.c_str(), &info) != 0) failed("make the folder", folder);
    if (!S_ISDIR(info.st_mode))
      throw Error("cannot make the folder " + folder + ": " + part + " is not a folder");
  }
}

FileDescriptor openOwnedFolderOf(const std::string& path, bool make) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (make) makeOwnedFolder(folder);
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT && !make) return {};
    failed("open the folder", folder);
  }
  checkOpened(fd.get(), folder, true);
  return fd;
}

FileDescriptor openOwnedFileIn(const FileDescriptor& folder, const std::string& path, int flags) {
  const std::string name = std::filesystem::path(path).filename().string();
  FileDescriptor fd(
      ::openat(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) {
    if (errno == ELOOP) throw Error("the file " + path + " is a symbolic link, so it is not used");
    if (errno == ENOENT && (flags & O_CREAT) == 0) return {};
    failed("open", path);
  }
  checkOpened(fd.get(), path, false);
  return fd;
}

}  // namespace mivo::app
