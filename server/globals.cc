#include "server/globals.h"

namespace mivo::server {

const std::vector<std::string> supportedVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};
std::string clientName = "An AI app";
std::string appVersion = "0";

}  // namespace mivo::server
