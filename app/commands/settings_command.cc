#include <filesystem>
#include <iostream>

#include "app/commands/command.h"
#include "app/store/item_store.h"
#include "app/transcription/transcription_settings.h"
#include "library/utf8.h"

namespace mivo::app {

void printLibrarySettings(ItemStore& library) {
  const Integrations settings = library.integrations();
  std::cout << "Integrations\n";
  std::cout << "  AI app access: " << (settings.access ? "on" : "off") << "\n";
  for (Kind kind : kAllKinds)
    std::cout << "  " << kindSettingLabel(kind) << " (" << kindName(kind)
              << "): " << (settings.allows(kind) ? "on" : "off") << "\n";
  std::cout << describeTranscriptionSettings(transcriptionSettings(library));
}

int settingsCommand(const Command& command) {
  if (command.operands.size() % 2 != 0)
    throw usageError("\"" + command.operands.back() + "\" needs a value");
  // Every change is checked before a library is opened, or made: a line
  // written wrong changes nothing.
  TranscriptionSettings checked;
  for (std::size_t i = 0; i < command.operands.size(); i += 2) {
    const std::string& name = command.operands[i];
    const std::string& value = command.operands[i + 1];
    if (isTranscriptionSetting(name)) {
      changeTranscriptionSetting(checked, name, value);
      continue;
    }
    if (value != "on" && value != "off") throw usageError("say on or off for " + name);
    if (name != "access" && !kindNamed(name))
      throw usageError("no setting named " + name +
                       "; use access, dictation, note, meeting, transcript, transcriber, "
                       "video-fetcher, wait or time-limit");
  }

  // Which library, and why that one: the person may have meant another.
  const LibraryChoice choice = chooseLibrary(command);
  const std::string& path = choice.path;
  std::unique_ptr<ItemStore> library;
  if (command.options.contains("--library")) {
    std::error_code error;
    if (!std::filesystem::exists(path, error))
      throw Error("no library at " + path + " (mivo-app import or serve makes one)");
    library = std::make_unique<ItemStore>(path);
  } else {
    library = openOrMakeLibrary(path, false);
  }

  Integrations settings = library->integrations();
  TranscriptionSettings transcription = transcriptionSettings(*library);
  for (std::size_t i = 0; i < command.operands.size(); i += 2) {
    const std::string& name = command.operands[i];
    const bool on = command.operands[i + 1] == "on";
    if (isTranscriptionSetting(name))
      changeTranscriptionSetting(transcription, name, command.operands[i + 1]);
    else if (name == "access")
      settings.access = on;
    else
      settings.kinds[static_cast<std::size_t>(*kindNamed(name))] = on;
  }
  if (!command.operands.empty()) {
    library->setIntegrations(settings);
    setTranscriptionSettings(*library, transcription);
  }
  std::cout << "Settings in " << visibleText(path) << " (" << visibleText(choice.why) << ")\n";
  printLibrarySettings(*library);
  return 0;
}

}  // namespace mivo::app
