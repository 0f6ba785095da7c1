// Prints what mivo-app's manual page quotes from the code, as CMake set()
// lines, so that the page takes its bounds, defaults and date forms from the
// constants the program itself uses.
#include <iostream>

#include "app/store/item.h"
#include "app/store/local_time.h"
#include "app/transcription/transcription_settings.h"
#include "library/agent_tools.h"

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
}
