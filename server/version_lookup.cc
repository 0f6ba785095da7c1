#include "server/version_lookup.h"

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ios>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "library/platform_executable.h"
#include "library/utf8.h"

namespace mivo::server {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVersionKey = "CFBundleShortVersionString";
constexpr std::string_view kNoVersion = "0";

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// Plain component arithmetic, as on the path's text: "." is dropped and ".."
// takes back the component before it, without asking the file system.
std::vector<std::string> components(const fs::path& absolute) {
  std::vector<std::string> parts;
  for (const fs::path& part : absolute.relative_path()) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    if (text == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(text);
  }
  return parts;
}

// Nullopt when a relative location cannot be placed: the current folder is
// unknown.
std::optional<fs::path> infoPlistBeside(const fs::path& executable) {
  fs::path absolute = executable;
  if (!absolute.is_absolute()) {
    std::error_code error;
    absolute = fs::current_path(error) / executable;
    if (error) return std::nullopt;
  }
  std::vector<std::string> parts = components(absolute);
  // The executable's own name, then the folder that holds it (MacOS).
  for (int i = 0; i < 2 && !parts.empty(); ++i) parts.pop_back();
  fs::path plist = "/";
  for (const std::string& part : parts) plist /= part;
  return plist / "Info.plist";
}

// Nullopt when the file cannot be read or holds more than kInfoPlistLimit
// bytes. One read of at most one byte past the limit tells the two apart, so
// a huge file costs no more than a small one.
std::optional<std::string> readInfoPlist(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kInfoPlistLimit + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kInfoPlistLimit) return std::nullopt;
  return bytes;
}

std::string versionIn(const fs::path& infoPlist) {
  const std::optional<std::string> bytes = readInfoPlist(infoPlist);
  if (!bytes || bytes->empty()) return std::string(kNoVersion);
  plist_t parsed = nullptr;
  plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &parsed);
  const Plist root(parsed);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::string(kNoVersion);
  const plist_t value = plist_dict_get_item(root.get(), kVersionKey);
  if (value == nullptr || plist_get_node_type(value) != PLIST_STRING)
    return std::string(kNoVersion);
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(value, &length);
  if (text == nullptr) return std::string(kNoVersion);
  std::string version(text, length);
  // A property list whose text is not UTF-8 is not a readable one.
  if (!isValidUtf8(version)) return std::string(kNoVersion);
  return version;
}

}  // namespace

std::string versionLookup(std::optional<std::string> executable,
                          std::optional<std::string> argument0) {
  fs::path location;
  if (executable && !executable->empty()) {
    std::error_code error;
    location = fs::canonical(*executable, error);
    // A location whose links cannot be resolved is still worth a try as given.
    if (error) location = *executable;
  } else if (argument0 && !argument0->empty()) {
    location = *argument0;
  } else {
    return std::string(kNoVersion);
  }
  const std::optional<fs::path> infoPlist = infoPlistBeside(location);
  return infoPlist ? versionIn(*infoPlist) : std::string(kNoVersion);
}

std::string currentVersion(int argc, char** argv) {
  std::optional<std::string> executable = Platform::executablePath();
  std::optional<std::string> argument0;
  if (argc > 0 && argv[0] != nullptr) argument0 = argv[0];
  return versionLookup(std::move(executable), std::move(argument0));
}

}  // namespace mivo::server
