// Where the running program's executable is. Finding it is the one step of
// looking for files installed beside a program that each Unix does its own
// way, so it stands alone here: a port changes this pair of files only.
#pragma once

#include <optional>
#include <string>

namespace mivo::Platform {

// The running executable's absolute path with every symbolic link resolved;
// nullopt when the system does not say. Linux reads the link /proc/self/exe.
std::optional<std::string> executablePath();

}  // namespace mivo::Platform
