#include <iostream>

#include "app/commands/command.h"
#include "app/store/item_import.h"
#include "app/store/item_store.h"
#include "app/store/local_time.h"

namespace mivo::app {

int importCommand(const Command& command) {
  if (command.operands.empty()) return usage(command, "name the files to import");
  TextImport options;
  for (const auto& [name, value] : command.options) {
    if (name == "--kind") {
      options.kind = kindNamed(value);
      if (!options.kind) return fail("no kind named " + value);
    } else if (name == "--date") {
      options.date = parseLocalTime(value);
      if (!options.date) return fail("--date takes \"YYYY-MM-DD\" or \"YYYY-MM-DD HH:MM\"");
    } else if (name == "--title") {
      options.title = value;
    } else if (name == "--app") {
      options.app = value;
    } else if (name == "--source") {
      options.source = value;
    }
  }
  std::vector<Item> items;
  for (const std::string& file : command.operands) {
    std::vector<Item> more = importFile(file, options);
    items.insert(items.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  const std::string path = libraryPath(command);
  const std::unique_ptr<ItemStore> library = openOrMakeLibrary(command);
  const std::vector<std::string> ids = library->add(std::move(items));
  std::cout << "Added " << ids.size() << (ids.size() == 1 ? " item" : " items") << " to " << path
            << "; it holds " << library->count() << " in all.\n";
  return 0;
}

}  // namespace mivo::app
