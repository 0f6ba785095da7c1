#include "app/import/read_import.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/error.h"
#include "app/import/platform_birth_time.h"
#include "library/file_descriptor.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

// A file changed this recently may change again within the same tick of its
// file system's clock (2 s on FAT) and keep its size: its time does not tell
// the two apart, so it is not kept, and the next sync reads the file again.
constexpr std::int64_t kUnsureNanoseconds = 3'000'000'000;

// Why an import's walk passes over a file whose name tells no type it reads.
const std::string& noType() {
  static const std::string reason =
      "is not a " +
      fileTypeNames(
          {FileForm::text, FileForm::captions, FileForm::importForm, FileForm::importLines}, "or") +
      " file by its name";
  return reason;
}

// How many skipped files a summary names, and how many files read in part.
constexpr std::size_t kSkippedNamed = 10;
constexpr std::size_t kMisreadNamed = 5;

std::int64_t nanoseconds(const timespec& time) {
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

std::string sizeInMiB(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

const std::string& tooLarge() {
  static const std::string reason =
      "is larger than " + sizeInMiB(kMaxItemTextBytes) + ", the most text an item may hold";
  return reason;
}

bool isBlank(std::string_view content) {
  return content.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// What a file that is not a regular one is, for a message.
std::string notRegular(mode_t mode) {
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISDIR(mode)) return "is a folder";
  return "is not a regular file";
}

// What a symbolic link in a folder is, for a message: a walk never follows
// one, but its target tells the person what was meant.
std::string linkReason(const std::string& path) {
  struct stat target {};
  if (::stat(path.c_str(), &target) == 0)
    return S_ISDIR(target.st_mode) ? "is a symbolic link to a folder, which a walk does not follow"
                                   : "is a symbolic link, which a folder walk does not follow";
  if (errno == ELOOP) return "is a symbolic link in a loop";
  if (errno == ENOENT) return "is a symbolic link to nothing";
  return std::string("is a symbolic link that cannot be followed: ") + std::strerror(errno);
}

// The text of a text file's bytes: it starts after a byte-order mark and
// holds valid UTF-8 only, as the library keeps nothing else.
std::string textOf(std::string bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (!isValidUtf8(bytes)) bytes = repairUtf8(bytes);
  return bytes;
}

}  // namespace

std::optional<std::string> contentOf(int fd, std::size_t size, std::size_t limit,
                                     const std::string& path) {
  // One read into a string of the file's size: an import file may be many
  // megabytes, which a stream would copy twice while growing its buffer.
  std::string text(std::min(size, limit) + 1, '\0');
  std::size_t got = 0;
  while (true) {
    if (got == text.size()) {
      if (got > limit) return std::nullopt;
      text.resize(std::min(std::max<std::size_t>(4096, text.size() * 2), limit + 1));
    }
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(path + ": cannot be read: " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return std::nullopt;
  text.resize(got);
  return text;
}

std::string skippedLines(const std::vector<Skipped>& skipped) {
  std::string out;
  for (std::size_t i = 0; i < std::min(skipped.size(), kSkippedNamed); ++i)
    out += "Skipped " + visibleText(skipped[i].path) + ": " + skipped[i].reason + ".\n";
  if (skipped.size() > kSkippedNamed) {
    const std::size_t more = skipped.size() - kSkippedNamed;
    out += "Skipped " + std::to_string(more) + (more == 1 ? " more file.\n" : " more files.\n");
  }
  return out;
}

std::string misreadLines(const std::vector<Misread>& misread) {
  std::string out;
  for (std::size_t i = 0; i < std::min(misread.size(), kMisreadNamed); ++i)
    out += "Read in part " + visibleText(misread[i].path) + ": " + visibleText(misread[i].faults) +
           ".\n";
  if (misread.size() > kMisreadNamed) {
    const std::size_t more = misread.size() - kMisreadNamed;
    out +=
        "Read " + std::to_string(more) + (more == 1 ? " more file" : " more files") + " in part.\n";
  }
  return out;
}

std::string normalPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::weakly_canonical(path, error);
  if (error || !full.is_absolute()) full = std::filesystem::absolute(path).lexically_normal();
  std::string text = full.string();
  if (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

namespace {

// A file that holds no item, and why; `empty` when it holds only white space.
FileRead skippedFor(std::string reason, bool empty = false) {
  FileRead read;
  read.skipped = std::move(reason);
  read.empty = empty;
  return read;
}

// The times of the open file `fd`, whose fstat() gave `info`: its birth
// time where the file system keeps one.
FileTimes timesOf(int fd, const struct stat& info) {
  return {static_cast<std::int64_t>(info.st_mtim.tv_sec), Platform::birthTime(fd)};
}

// readFile() of the file at `path`, opened at `open`: the same path, or the
// target of the link `path` names.
FileRead readAs(const std::string& path, const std::string& open, const FileType& type,
                const TextImport& options) {
  if (const char* reason = neverReadReason(type)) return {{}, reason, false, {}};
  // Not blocking: a FIFO that lstat() took for a regular file a moment ago
  // must not hang the import in open().
  const FileDescriptor fd(::open(open.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP)
      return skippedFor("is a symbolic link, which a folder walk does not follow");
    return skippedFor(std::string("cannot be read: ") + std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return skippedFor(std::string("cannot be read: ") + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return skippedFor(notRegular(info.st_mode));
  // A file of one item holds at most an item's text. A file of the import
  // form holds many, and is read as large as it was when it was opened.
  const auto size = static_cast<std::size_t>(info.st_size);
  const bool oneItem = holdsOneItem(type.form);
  if (oneItem && size > kMaxItemTextBytes) return skippedFor(tooLarge());
  std::optional<std::string> content =
      contentOf(fd.get(), size, oneItem ? kMaxItemTextBytes : size, path);
  if (!content)
    return skippedFor(oneItem ? tooLarge()
                              : "grew while it was read; import it once it is written");
  if (type.encoding == Encoding::text) content = textOf(std::move(*content));
  if (isBlank(*content)) return skippedFor("is empty, so it holds nothing to import", true);
  if (needsKind(type) && !options.kind)
    return skippedFor("say which kind of item it is with --kind");

  TextImport typeOptions = options;
  // Captions tell their own kind when none is given (itemFromCaptions()).
  if (!typeOptions.kind && type.form != FileForm::captions) typeOptions.kind = type.kind;
  FileRead read;
  read.items =
      type.read(std::move(*content), path, typeOptions, timesOf(fd.get(), info), read.faults);
  if (!oneItem) return read;
  Item& item = read.items.back();
  item.file = normalPath(path);
  item.fileSize = static_cast<std::int64_t>(info.st_size);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (nanoseconds(now) - nanoseconds(info.st_mtim) >= kUnsureNanoseconds)
    item.fileModified = nanoseconds(info.st_mtim);
  return read;
}

}  // namespace

FileRead readFile(const std::string& path, const FileType& type, const TextImport& options) {
  return readAs(path, path, type, options);
}

std::string joinedFaults(const std::vector<std::string>& faults) {
  std::string out;
  for (const std::string& fault : faults) out += (out.empty() ? "" : "; ") + fault;
  return out;
}

std::vector<Item> importFile(const std::string& path, const TextImport& options,
                             std::vector<Misread>* misread) {
  // The file itself is opened without following a link, so a link named
  // here is followed first.
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  FileRead read =
      readAs(path, error ? path : target.string(), namedFileType(path, options.kind), options);
  if (!read.skipped.empty()) throw Error(path + ": " + read.skipped);
  if (misread != nullptr && !read.faults.empty())
    misread->push_back({path, joinedFaults(read.faults)});
  return std::move(read.items);
}

namespace {

using SkipRule = std::function<std::optional<std::string>(const std::string&)>;

// What a walk is told: which entries to pass over unnamed, which files to skip.
struct WalkRules {
  const PassOverRule& passOver;
  const SkipRule& skip;
};

void visitFolder(const std::string& path, const WalkRules& rules, FolderWalk& walk);

// Puts the entry at `path` where it belongs in `walk`: one `passOver` names
// is left out, a folder (never one reached through a link) is visited, a
// regular file found or skipped by `skip`, anything else skipped. An entry
// gone meanwhile is left out.
void visitEntry(const std::string& path, const WalkRules& rules, FolderWalk& walk) {
  const SkipRule& skip = rules.skip;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT)
      walk.skipped.push_back({path, std::string("cannot be read: ") + std::strerror(errno)});
    return;
  }
  if (rules.passOver && rules.passOver(path, S_ISDIR(info.st_mode))) return;
  if (S_ISDIR(info.st_mode)) {
    visitFolder(path, rules, walk);
  } else if (S_ISLNK(info.st_mode)) {
    walk.skipped.push_back({path, linkReason(path)});
  } else if (!S_ISREG(info.st_mode)) {
    walk.skipped.push_back({path, notRegular(info.st_mode)});
  } else if (std::optional<std::string> reason = skip(path)) {
    walk.skipped.push_back({path, std::move(*reason)});
  } else {
    walk.files.push_back(
        {path, static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim)});
  }
}

// Each folder's entries are read whole and sorted before any is visited, so
// that at most one folder is open at a time however deep the tree.
void visitFolder(const std::string& path, const WalkRules& rules, FolderWalk& walk) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    walk.skipped.push_back({path, std::string("cannot be read: ") + std::strerror(errno)});
    walk.unread.push_back(path);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  const std::string prefix = path.ends_with('/') ? path : path + "/";
  for (const std::string& name : names) visitEntry(prefix + name, rules, walk);
}

}  // namespace

FolderWalk walkFolder(const std::string& folder, const SkipRule& skip) {
  FolderWalk walk;
  const PassOverRule none;
  visitFolder(folder, {none, skip}, walk);
  if (!walk.unread.empty() && walk.unread.front() == folder)
    throw Error(folder + ": " + walk.skipped.front().reason);
  return walk;
}

FolderWalk walkPaths(const std::string& folder, const std::vector<std::string>& paths,
                     const SkipRule& skip, const PassOverRule& passOver) {
  FolderWalk walk;
  for (const std::string& path : paths)
    if (path == folder || !std::filesystem::path(path).filename().string().starts_with('.'))
      visitEntry(path, {passOver, skip}, walk);
  return walk;
}

ImportRead readImport(const std::vector<std::string>& paths, const TextImport& options,
                      const std::function<void(const ImportRead&)>& progress) {
  ImportRead read;
  auto take = [&](std::vector<Item> items) {
    if (read.items.empty())
      read.items = std::move(items);
    else
      read.items.insert(read.items.end(), std::make_move_iterator(items.begin()),
                        std::make_move_iterator(items.end()));
    ++read.files;
    if (progress) progress(read);
  };
  for (const std::string& path : paths) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) {
      take(importFile(path, options, &read.misread));
      continue;
    }
    const FolderWalk walk = walkFolder(path, [&](const std::string& file) {
      if (folderFileType(file, options.kind) != nullptr) return std::optional<std::string>();
      const FileType* type = fileTypeOf(file);
      if (type != nullptr && neverReadReason(*type) != nullptr)
        return std::optional<std::string>(neverReadReason(*type));
      return std::optional<std::string>(type != nullptr && needsKind(*type)
                                            ? "say which kind of item it is with --kind"
                                            : noType());
    });
    // Skipped files keep their place among the files read.
    std::size_t named = read.skipped.size();
    read.skipped.insert(read.skipped.end(), walk.skipped.begin(), walk.skipped.end());
    for (const FoundFile& file : walk.files) {
      // The walk found only files of a type.
      FileRead one = readFile(file.path, *folderFileType(file.path, options.kind), options);
      if (!one.faults.empty()) read.misread.push_back({file.path, joinedFaults(one.faults)});
      if (one.skipped.empty())
        take(std::move(one.items));
      else
        read.skipped.push_back({file.path, std::move(one.skipped)});
    }
    std::stable_sort(read.skipped.begin() + static_cast<std::ptrdiff_t>(named), read.skipped.end(),
                     [](const Skipped& a, const Skipped& b) { return a.path < b.path; });
  }
  return read;
}

}  // namespace mivo::app
