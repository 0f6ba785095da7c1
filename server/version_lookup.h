// The server's own version, read from the Info.plist of the app bundle that
// holds the executable (X.app/Contents/MacOS/mivo-mcp reads
// X.app/Contents/Info.plist).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace mivo::server {

// The largest Info.plist read. A bundle's Info.plist is a few kilobytes;
// libplist's readers recurse once per nesting level, so a larger file can nest
// deep enough to overflow the stack (a 3 MB file of nested arrays does). The
// deepest nesting that fits in 64 KiB, about 13,100 binary arrays (or 9,300
// unclosed XML ones), takes libplist about 1.2 MB of stack: well within the
// 8 MB a main thread gets, while every real Info.plist fits many times over.
inline constexpr std::size_t kInfoPlistLimit = 64 * 1024;

// The string under "CFBundleShortVersionString" in the Info.plist two folders
// above the executable, taken as it is. `executable` is the running
// executable's location, whose symbolic links are resolved first; when it is
// nullopt or empty, `argument0` (the path the process was started by,
// relative to the current folder, links not resolved) stands in. Returns "0"
// when both are nullopt or empty, when the file is missing, larger than
// kInfoPlistLimit or not an XML or
// binary property list with a dictionary at the top, or when the key is
// missing or holds anything but a UTF-8 string. Never fails otherwise.
std::string versionLookup(std::optional<std::string> executable,
                          std::optional<std::string> argument0);

// versionLookup() for this process: the executable as the system names it
// (Platform::executablePath()), argv[0] as the fallback.
std::string currentVersion(int argc, char** argv);

}  // namespace mivo::server
