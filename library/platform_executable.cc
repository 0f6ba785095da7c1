#include "library/platform_executable.h"

#include <filesystem>
#include <system_error>

namespace mivo::Platform {

std::optional<std::string> executablePath() {
  std::error_code error;
  // The kernel hands out the executable's path with every link resolved.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return std::nullopt;
  return self.string();
}

}  // namespace mivo::Platform
