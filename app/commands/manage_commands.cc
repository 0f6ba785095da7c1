// list, show, delete and export: the library's items from the command line.
// show and export print the JSON import form, so what they print can be
// edited and imported again.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>

#include "app/commands/command.h"
#include "app/import/import_form.h"
#include "app/store/item_store.h"
#include "app/store/local_time.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

// Every kind --kind names; all kinds when none is given.
std::vector<Kind> kindsOrAll(const Command& command) {
  std::vector<Kind> kinds = kindOption(command);
  if (kinds.empty()) kinds.assign(kAllKinds.begin(), kAllKinds.end());
  return kinds;
}

// --limit: any positive whole number. The bound of 50 is for AI apps,
// whose replies are read by a model; a person may list all.
int limitOption(const Command& command) {
  const auto given = command.options.find("--limit");
  if (given == command.options.end()) return AgentTools::kLimitDefault;
  const std::string& text = given->second;
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  // More than an int holds is more than any library holds.
  const int limit = !digits           ? 0
                    : text.size() > 9 ? std::numeric_limits<int>::max()
                                      : std::stoi(text);
  if (limit < 1)
    throw usageError("--limit takes a positive whole number; \"" + visibleText(text) +
                     "\" is not one");
  return limit;
}

// Items in the import form, one to a line: `{"items":[` and `]}` on lines
// of their own, so that a diff of two exports shows the items that differ.
std::string importDocument(const std::vector<Item>& items) {
  if (items.empty()) return "{\"items\":[]}\n";
  std::string out = "{\"items\":[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",\n";
    importForm(items[i]).encode(out, JSONValue::Slash::plain);
  }
  return out + "\n]}\n";
}

}  // namespace

int listCommand(const Command& command) {
  if (!command.operands.empty()) throw usageError("takes no operands");
  Filter filter;
  filter.kinds = kindsOrAll(command);
  filter.after = dateOption(command, "--after");
  filter.before = dateOption(command, "--before");
  filter.limit = limitOption(command);
  ItemStore library(existingLibrary(command, "mivo-app import"));
  for (const Hit& hit : library.recent(filter)) {
    std::string kind(kindName(hit.kind));
    kind.resize(std::string_view("transcript").size(), ' ');
    std::cout << visibleText(hit.id) << "  " << kind << "  " << formatDateTime(hit.date) << "  "
              << visibleText(hit.title);
    // A transcription job's transcript says how it stands until it is done.
    if (hit.state != TranscriptState::done) std::cout << "  (" << stateName(hit.state) << ")";
    std::cout << "\n";
  }
  return 0;
}

int showCommand(const Command& command) {
  if (command.operands.size() != 1) throw usageError("name one id");
  ItemStore library(existingLibrary(command, "mivo-app import"));
  const std::optional<Item> item = library.find(command.operands[0]);
  if (!item) throw Error("no item has the id " + command.operands[0]);
  std::cout << importDocument({*item});
  if (item->state == TranscriptState::running)
    std::cerr << "mivo-app: this transcript is still being transcribed\n";
  else if (item->state == TranscriptState::failed)
    std::cerr << "mivo-app: this transcript failed: " << visibleText(item->failure) << "\n";
  return 0;
}

int deleteCommand(const Command& command) {
  if (command.operands.empty()) throw usageError("name the ids to delete");
  const std::string path = existingLibrary(command, "mivo-app import");
  std::vector<std::string> ids;
  for (const std::string& id : command.operands)
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  ItemStore library(path);
  library.remove(ids);
  std::cout << "Deleted " << ids.size() << (ids.size() == 1 ? " item" : " items") << "; "
            << libraryHolds(path, library) << "\n";
  return 0;
}

int exportCommand(const Command& command) {
  if (!command.operands.empty()) throw usageError("takes no operands");
  const std::vector<Kind> kinds = kindsOrAll(command);
  ItemStore library(existingLibrary(command, "mivo-app import"));
  std::vector<Item> items = library.all(kinds);
  // A transcript still running or failed is a job's record, not text the
  // import form can hold.
  const auto jobs = std::remove_if(items.begin(), items.end(), [](const Item& item) {
    return item.state != TranscriptState::done;
  });
  const auto left = static_cast<std::size_t>(items.end() - jobs);
  items.erase(jobs, items.end());
  std::cout << importDocument(items);
  if (left > 0)
    std::cerr << "mivo-app: left out " << left
              << (left == 1 ? " transcript that is" : " transcripts that are")
              << " still running or failed\n";
  return 0;
}

}  // namespace mivo::app
