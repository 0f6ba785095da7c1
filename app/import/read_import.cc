#include "app/import/read_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "app/error.h"
#include "app/import/import_form.h"
#include "library/file_descriptor.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

std::string fileText(const std::string& path) {
  // One read into a string of the file's size: an import file may be many
  // megabytes, which a stream would copy twice while growing its buffer.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw Error(path + ": cannot be read");
  struct stat info {};
  std::string text;
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode))
    text.resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (true) {
    if (got == text.size()) text.resize(std::max<std::size_t>(4096, text.size() * 2));
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(path + ": cannot be read");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

std::string lowercaseExtension(const std::string& path) {
  return asciiLowerCase(std::filesystem::path(path).extension().string());
}

bool isBlank(std::string_view content) {
  return content.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

bool isCaptions(const std::string& ext) { return ext == ".vtt" || ext == ".srt"; }

// The files a folder walk reads; any other file there is passed over.
bool isImportForm(const std::string& ext) {
  return ext == ".json" || ext == ".md" || ext == ".markdown" || ext == ".txt" || isCaptions(ext);
}

// The file's one item, unless it holds more text than an item may.
std::vector<Item> oneItem(Item item, const std::string& path) {
  if (const auto fault = sizeFault(item)) throw Error(path + ": " + *fault);
  std::vector<Item> items;
  items.push_back(std::move(item));
  return items;
}

// The items of one file, or nullopt when it holds nothing at all.
std::optional<std::vector<Item>> readFile(const std::string& path, const TextImport& options) {
  std::string content = fileText(path);
  if (isBlank(content)) return std::nullopt;
  const std::string ext = lowercaseExtension(path);
  if (ext == ".json" && !options.kind) return itemsFromJSON(content, path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw Error(path + ": cannot be read");
  if (isCaptions(ext)) {
    const std::vector<Caption> captions =
        ext == ".vtt" ? readWebVTT(content, path) : readSubRip(content, path);
    return oneItem(itemFromCaptions(captions, path, options, info.st_mtime), path);
  }
  TextImport textOptions = options;
  if (!textOptions.kind && (ext == ".md" || ext == ".markdown")) textOptions.kind = Kind::note;
  // The text moves into the item, not copied: it may be tens of megabytes.
  return oneItem(itemFromText(std::move(content), path, textOptions, info.st_mtime), path);
}

// The files under `folder` a walk reads, in name order, and how many it
// passes over.
void walkFolder(const std::filesystem::path& folder, std::vector<std::string>& files,
                std::size_t& passedOver) {
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    entries.push_back(*it);
  if (error) throw Error(folder.string() + ": cannot be read: " + error.message());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    if (entry.path().filename().string().starts_with('.')) continue;
    if (entry.is_directory(error)) {
      if (!entry.is_symlink(error)) walkFolder(entry.path(), files, passedOver);
    } else if (isImportForm(lowercaseExtension(entry.path().string()))) {
      files.push_back(entry.path().string());
    } else {
      ++passedOver;
    }
  }
}

}  // namespace

std::vector<Item> importFile(const std::string& path, const TextImport& options) {
  auto items = readFile(path, options);
  if (!items) throw Error(path + ": is empty, so it holds nothing to import");
  return std::move(*items);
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
      take(importFile(path, options));
      continue;
    }
    std::vector<std::string> files;
    walkFolder(path, files, read.skipped);
    for (const std::string& file : files) {
      if (auto items = readFile(file, options))
        take(std::move(*items));
      else
        ++read.skipped;
    }
  }
  return read;
}

}  // namespace mivo::app
