// Prints what mivo-app's manual page quotes from the code, as CMake set()
// lines, so that the page takes its bounds, defaults and date forms from the
// constants the program itself uses, and connect's output from its code.
#include <iostream>
#include <string>
#include <string_view>

#include "app/commands/registration.h"
#include "app/store/item.h"
#include "app/store/local_time.h"
#include "app/transcription/transcription_settings.h"
#include "library/agent_tools.h"

namespace {

// `text` as roff shows it unchanged inside .EX: backslashes and hyphens
// escaped (a plain "-" may print as a hyphen that cannot be pasted into a
// command line), and a line that starts with a dot or an apostrophe kept from
// being read as a request.
std::string roff(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (const char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    lineStart = c == '\n';
  }
  return out;
}

}  // namespace

int main() {
  using namespace mivo::app;
  const TranscriptionSettings defaults;
  std::cout << "set(MIVO_MAX_WAIT_SECONDS " << kMaxWaitSeconds << ")\n"
            << "set(MIVO_CLIENT_TIMEOUT_SECONDS " << kClientTimeoutSeconds << ")\n"
            << "set(MIVO_DEFAULT_WAIT_SECONDS " << defaults.waitSeconds << ")\n"
            << "set(MIVO_DEFAULT_TIME_LIMIT_SECONDS " << defaults.timeLimitSeconds << ")\n"
            << "set(MIVO_MAX_TIME_LIMIT_SECONDS " << kMaxTimeLimitSeconds << ")\n"
            << "set(MIVO_LIMIT_MIN " << mivo::AgentTools::kLimitMin << ")\n"
            << "set(MIVO_LIMIT_MAX " << mivo::AgentTools::kLimitMax << ")\n"
            << "set(MIVO_LIMIT_DEFAULT " << mivo::AgentTools::kLimitDefault << ")\n"
            << "set(MIVO_DATE_FORMS [==[" << kDateForms << "]==])\n"
            << "set(MIVO_MAX_ITEM_TEXT_MIB " << (kMaxItemTextBytes >> 20) << ")\n";
  // What connect prints for the installed path and the default socket, as
  // the README shows it too; without the last line feed, which .EE follows.
  std::string listing = registrationListing({"/usr/bin/mivo-mcp", std::nullopt});
  listing.pop_back();
  std::cout << "set(MIVO_CONNECT_LISTING [==[" << roff(listing) << "]==])\n"
            << "set(MIVO_CONNECT_STYLES [==[" << roff(registrationStyleNames()) << "]==])\n";
}
