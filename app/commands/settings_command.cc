#include <iostream>

#include "app/commands/command.h"
#include "app/store/item_store.h"
#include "app/transcription/transcription_settings.h"

namespace mivo::app {
namespace {

void printIntegrations(ItemStore& library, const std::string& path) {
  const Integrations settings = library.integrations();
  std::cout << "Settings in " << path << "\n";
  std::cout << "Integrations\n";
  std::cout << "  AI app access: " << (settings.access ? "on" : "off") << "\n";
  for (Kind kind : kAllKinds)
    std::cout << "  " << kindSettingLabel(kind) << " (" << kindName(kind)
              << "): " << (settings.allows(kind) ? "on" : "off") << "\n";
}

}  // namespace

int settingsCommand(const Command& command) {
  if (command.operands.size() % 2 != 0) return usage();
  const std::string path = libraryPath(command);
  makeLibraryFolder(path);
  ItemStore library(path);
  Integrations settings = library.integrations();
  TranscriptionSettings transcription = transcriptionSettings(library);
  for (std::size_t i = 0; i < command.operands.size(); i += 2) {
    const std::string& name = command.operands[i];
    const std::string& value = command.operands[i + 1];
    if (isTranscriptionSetting(name)) {
      changeTranscriptionSetting(transcription, name, value);
      continue;
    }
    if (value != "on" && value != "off") return fail("say on or off for " + name);
    if (name == "access") {
      settings.access = value == "on";
    } else if (const auto kind = kindNamed(name)) {
      settings.kinds[static_cast<std::size_t>(*kind)] = value == "on";
    } else {
      return fail("no setting named " + name +
                  "; use access, dictation, note, meeting, transcript, transcriber, "
                  "video-fetcher, wait or time-limit");
    }
  }
  if (!command.operands.empty()) {
    library.setIntegrations(settings);
    setTranscriptionSettings(library, transcription);
  }
  printIntegrations(library, path);
  std::cout << describeTranscriptionSettings(transcriptionSettings(library));
  return 0;
}

}  // namespace mivo::app
