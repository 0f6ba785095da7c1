#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "app/commands/command.h"
#include "app/import/read_import.h"
#include "app/store/item_store.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

// A progress line on standard error for imports that take a while, rewritten
// in place; nothing at all when standard error is not a terminal, so logs
// and tests see only the summary.
class Progress {
 public:
  Progress() : shown_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void show(std::size_t files, std::size_t written, std::size_t total) {
    if (!shown_) return;
    const auto now = Clock::now();
    // Quiet for the first second, then a few times a second at most.
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100))
      return;
    last_ = now;
    drawn_ = true;
    std::cerr << "\rRead " << files << (files == 1 ? " file" : " files");
    if (total > 0) std::cerr << ", wrote " << written << " of " << total << " items";
    std::cerr << std::flush;
  }
  // Ends the progress line, so that what follows starts on a line of its own.
  void finish() {
    if (drawn_) std::cerr << "\n";
    drawn_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_, drawn_ = false;
  Clock::time_point start_, last_;
};

// An import of large files makes hundreds of megabytes of small allocations
// (the parsed document, the items, SQLite's page cache), and the kernel's
// page faults on them, 4 KB at a time, cost about as much as the parsing. The
// heap is grown once by `bytes` and asked for 2 MB pages; the memory is
// kept, not handed back, for the rest of this short-lived process.
void growHeapInLargePages(std::size_t bytes) {
  constexpr std::size_t kLargePage = std::size_t{2} << 20;
  if (bytes < 8 * kLargePage) return;
  // Blocks below the mmap threshold come from the heap, which is not trimmed.
  constexpr std::size_t kBlock = std::size_t{16} << 20;
  ::mallopt(M_MMAP_THRESHOLD, 2 * kBlock);
  ::mallopt(M_TRIM_THRESHOLD, -1);
  const auto start = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  std::vector<void*> blocks;
  for (std::size_t grown = 0; grown < bytes; grown += kBlock) blocks.push_back(::malloc(kBlock));
  for (void* block : blocks) ::free(block);
  const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const std::uintptr_t from = (start + kLargePage - 1) & ~(kLargePage - 1);
  if (end > from) ::madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
}

}  // namespace

int importCommand(const Command& command) {
  if (command.operands.empty()) throw usageError("name the files to import");
  TextImport options;
  // Read first: of a wrong date and a wrong kind, the date is named.
  options.date = dateOption(command, "--date");
  if (const std::vector<Kind> kinds = kindOption(command); !kinds.empty())
    options.kind = kinds.back();
  for (const auto& [name, value] : command.options) {
    if (name == "--title") {
      options.title = value;
    } else if (name == "--app") {
      options.app = value;
    } else if (name == "--source") {
      options.source = value;
    }
  }
  std::size_t bytes = 0;
  for (const std::string& path : command.operands) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      bytes += static_cast<std::size_t>(info.st_size);
  }
  // What an import holds in memory comes to a few times its files' size.
  growHeapInLargePages(bytes * 8);
  // Every file is read before the library is touched, and the items go in
  // in one transaction: a file at fault imports nothing.
  Progress progress;
  ImportRead read = readImport(command.operands, options,
                               [&](const ImportRead& sofar) { progress.show(sofar.files, 0, 0); });
  const std::string path = libraryPath(command);
  const std::unique_ptr<ItemStore> library =
      openOrMakeLibrary(path, command.options.contains("--library"));
  AddCounts counts;
  const std::size_t total = read.items.size();
  library->add(std::move(read.items), &counts,
               [&](std::size_t written) { progress.show(read.files, written, total); });
  progress.finish();
  std::cout << "Added " << counts.added << (counts.added == 1 ? " item" : " items") << ", replaced "
            << counts.replaced << ", " << counts.unchanged << " unchanged, " << read.skipped.size()
            << " skipped; " << libraryHolds(path, *library) << "\n"
            << skippedLines(read.skipped) << misreadLines(read.misread);
  return 0;
}

}  // namespace mivo::app
