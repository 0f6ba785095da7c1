// folders and sync: the folders the library keeps in step with their files.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>

#include "app/commands/command.h"
#include "app/import/folder_probe.h"
#include "app/import/folder_sync.h"
#include "app/store/item_store.h"
#include "app/store/local_time.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

// "every file a note", or "kinds by file name".
std::string kindRule(const std::optional<Kind>& kind) {
  return kind ? "every file a " + std::string(kindLabel(*kind)) : "kinds by file name";
}

// "; ignoring Templates/, *.tmp": the patterns a folder was kept with.
std::string ignoring(const std::vector<std::string>& patterns) {
  std::string text;
  for (const std::string& pattern : patterns)
    text += (text.empty() ? "; ignoring " : ", ") + visibleText(pattern);
  return text;
}

// How long `folders` and `status` wait for the file systems of the kept
// folders to say whether each is there: a network share whose server went
// away may hold a call on it for minutes, or for good.
constexpr auto kProbeWait = std::chrono::milliseconds(1000);

// One line of `folders` and `status`: path, kind rule, patterns ignored,
// items, last sync, and whether it is there (nullopt: its file system did
// not say in time).
std::string describeFolder(const KeptFolder& folder, std::optional<bool> present) {
  std::string line = visibleText(folder.path) + ": " + kindRule(folder.kind) +
                     ignoring(folder.ignore) + "; " + itemCount(folder.items) + "; " +
                     (folder.synced ? "last synced " + formatDateTime(*folder.synced)
                                    : std::string("never synced"));
  if (!present)
    line += "; not answering (its file system did not reply within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kProbeWait).count()) +
            " s), so its items stay as they are";
  else if (!*present)
    line += "; missing, so its items stay until it is back";
  return line;
}

// The lines of describeFolder() for `folders`, in order.
std::vector<std::string> describeFolders(const std::vector<KeptFolder>& folders) {
  const std::vector<std::optional<bool>> present = probeFolders(folders, kProbeWait);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < folders.size(); ++i)
    lines.push_back(describeFolder(folders[i], present[i]));
  return lines;
}

// A sync's summary line for `folder`, and the files it skipped.
void printSync(const std::string& path, const SyncReport& report, std::int64_t items) {
  if (report.missing) {
    std::cout << visibleText(path) << ": missing, so its " << itemCount(items)
              << " stay as they were.\n";
    return;
  }
  if (report.forgotten) {
    std::cout << visibleText(path)
              << ": no longer kept (removed while it synced), so nothing more was written.\n";
    return;
  }
  std::cout << visibleText(path) << ": " << describeSync(report) << ".\n"
            << skippedLines(report.skipped) << misreadLines(report.misread);
}

// The folder DIR names as the library keeps it; a folder no longer there
// is named by its absolute path.
std::string folderOperand(const Command& command) {
  if (command.operands.size() != 2)
    throw usageError("name one folder after " + command.operands[0]);
  return normalPath(command.operands[1]);
}

int listFolders(const Command& command) {
  const std::string path = existingLibrary(command, "mivo-app folders add");
  ItemStore library(path);
  const std::vector<KeptFolder> folders = library.keptFolders();
  if (folders.empty())
    std::cout << "No kept folders in " << visibleText(path)
              << "; mivo-app folders add DIR keeps one.\n";
  for (const std::string& line : describeFolders(folders)) std::cout << line << "\n";
  return 0;
}

// The patterns of the --ignore options, in the order given. Throws an Error
// of Source::usage for one that is no pattern.
std::vector<std::string> ignoreOption(const Command& command) {
  std::vector<std::string> patterns;
  for (const auto& [option, pattern] : command.optionList) {
    if (option != "--ignore") continue;
    const bool control = std::any_of(pattern.begin(), pattern.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (control || !ignorePattern(pattern))
      throw usageError(
          "--ignore takes a pattern as a line of a .gitignore (\"Templates/\", "
          "\"*.tmp\"); \"" +
          visibleText(pattern) + "\" is " +
          (control ? "more than one line" : "blank or a comment"));
    patterns.push_back(pattern);
  }
  return patterns;
}

int addFolder(const Command& command, const std::optional<Kind>& kind) {
  const std::string path = folderOperand(command);
  const std::vector<std::string> patterns = ignoreOption(command);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw Error(command.operands[1] + ": no folder there");
  // Chosen once: the running app is asked, and named, only once.
  const std::string libraryFile = libraryPath(command);
  const std::unique_ptr<ItemStore> library =
      openOrMakeLibrary(libraryFile, command.options.contains("--library"));
  // One folder by two paths would make each file two items.
  if (const std::optional<std::string> why = keptByAnotherPath(path, library->keptFolders()))
    throw Error(visibleText(path) + ": " + *why + "; a file is kept by one folder only");
  KeptFolder folder{path, kind, static_cast<std::int64_t>(info.st_dev), std::nullopt, 0, patterns};
  library->keepFolder(folder);
  const SyncReport report = syncFolder(*library, folder, systemTime());
  std::cout << "Keeping " << visibleText(path) << " (" << kindRule(kind) << ignoring(patterns)
            << "): " << describeSync(report) << "; " << libraryHolds(libraryFile, *library) << "\n"
            << skippedLines(report.skipped) << misreadLines(report.misread);
  return 0;
}

int removeFolder(const Command& command) {
  const std::string path = folderOperand(command);
  const std::string libraryFile = existingLibrary(command, "mivo-app folders add");
  ItemStore library(libraryFile);
  const std::size_t removed = library.forgetFolder(path);
  std::cout << "No longer keeping " << visibleText(path) << "; removed its "
            << itemCount(static_cast<std::int64_t>(removed)) << "; "
            << libraryHolds(libraryFile, library) << "\n";
  return 0;
}

}  // namespace

void printKeptFolders(ItemStore& library) {
  std::cout << "Kept folders\n";
  const std::vector<KeptFolder> folders = library.keptFolders();
  if (folders.empty()) std::cout << "  none (mivo-app folders add DIR keeps one)\n";
  for (const std::string& line : describeFolders(folders)) std::cout << "  " << line << "\n";
}

int foldersCommand(const Command& command) {
  std::optional<Kind> kind;
  if (const std::vector<Kind> kinds = kindOption(command); !kinds.empty()) kind = kinds.back();
  const bool listing = command.operands.empty();
  if (!listing && command.operands[0] == "add") return addFolder(command, kind);
  if (kind) throw usageError("--kind goes with folders add");
  if (command.options.contains("--ignore")) throw usageError("--ignore goes with folders add");
  if (listing) return listFolders(command);
  const std::string& verb = command.operands[0];
  if (verb == "remove") return removeFolder(command);
  throw usageError("no folders command named " + verb + "; use add or remove");
}

int syncCommand(const Command& command) {
  if (!command.operands.empty()) throw usageError("takes no operands");
  const std::string path = existingLibrary(command, "mivo-app folders add");
  ItemStore library(path);
  const std::vector<KeptFolder> folders = library.keptFolders();
  if (folders.empty()) {
    std::cout << "No kept folders in " << visibleText(path)
              << "; mivo-app folders add DIR keeps one.\n";
    return 0;
  }
  for (const KeptFolder& folder : folders)
    printSync(folder.path, syncFolder(library, folder, systemTime()), folder.items);
  std::cout << libraryHolds(path, library) << "\n";
  return 0;
}

}  // namespace mivo::app
