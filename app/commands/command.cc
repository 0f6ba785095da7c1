#include "app/commands/command.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <variant>

#include "app/commands/default_paths.h"
#include "app/commands/socket_check.h"
#include "app/error.h"
#include "app/store/local_time.h"
#include "app/store/owned_file.h"
#include "library/agent_wire.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

constexpr std::string_view kUsagePrefix = "usage: mivo-app ";

// A parse that ends in the subcommand's help rather than a command.
struct HelpAsked {};
// Wrong usage, and what was wrong.
struct WrongUsage {
  std::string problem;
};

int usage(std::string_view command, const std::string& problem) {
  std::cerr << "mivo-app: " << command << ": " << visibleText(problem) << "; see mivo-app "
            << command << " --help\n";
  return 2;
}

int fail(const std::string& message) {
  std::cerr << "mivo-app: " << visibleText(message) << "\n";
  return 1;
}

void printUsageLines(std::ostream& out, std::string_view usage) {
  bool first = true;
  while (!usage.empty()) {
    const std::size_t end = std::min(usage.find('\n'), usage.size());
    out << (first ? kUsagePrefix : std::string(kUsagePrefix.size(), ' ')) << usage.substr(0, end)
        << "\n";
    usage.remove_prefix(std::min(end + 1, usage.size()));
    first = false;
  }
}

void printOverview(std::span<const Subcommand> subcommands) {
  std::cout << "usage: mivo-app COMMAND [OPTION...] [ARGUMENT...]\n"
               "       mivo-app --help | --version\n"
               "Keeps a library of dictations, voice notes, meetings and transcripts and\n"
               "answers mivo-mcp's tool calls from it.\n\nCommands:\n";
  std::size_t width = 0;
  for (const Subcommand& subcommand : subcommands) width = std::max(width, subcommand.name.size());
  for (const Subcommand& subcommand : subcommands)
    std::cout << "  " << subcommand.name << std::string(width + 2 - subcommand.name.size(), ' ')
              << subcommand.summary << "\n";
  std::cout << "\n\"mivo-app COMMAND --help\" tells more about each.\n";
}

void printHelp(const Subcommand& subcommand) {
  printUsageLines(std::cout, subcommand.usage);
  // The summary reads as a sentence here, as an entry in the overview.
  std::string sentence(subcommand.summary);
  if (!sentence.empty()) sentence[0] = static_cast<char>(std::toupper(sentence[0]));
  std::cout << sentence << ".\n";
  if (!subcommand.details.empty()) std::cout << "\n" << subcommand.details;
}

// Whether the row lists `name`, and whether it takes a value there.
std::optional<bool> optionTakesValue(const Subcommand& subcommand, std::string_view name) {
  std::string_view list = subcommand.options;
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(' '), list.size());
    std::string_view option = list.substr(0, end);
    list.remove_prefix(std::min(end + 1, list.size()));
    const bool valued = option.ends_with('=');
    if (valued) option.remove_suffix(1);
    if (option == name) return valued;
  }
  return std::nullopt;
}

// Options are "--name value" or "--name=value"; "--" ends them, and every
// other argument is an operand. --help anywhere wins over a mistake before it.
std::variant<Command, HelpAsked, WrongUsage> parse(const Subcommand& subcommand, int argc,
                                                   char** argv) {
  Command command{std::string(subcommand.name), {}, false, {}, {}};
  bool optionsEnded = false;
  std::optional<WrongUsage> wrong;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || !(arg.starts_with("--") || arg == "-h")) {
      command.operands.push_back(arg);
      continue;
    }
    if (arg == "--help" || arg == "-h") return HelpAsked{};
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const std::optional<bool> valued = optionTakesValue(subcommand, name);
    if (!valued) {
      if (!wrong) wrong = WrongUsage{"no option " + name};
      continue;
    }
    if (!*valued) {
      if (equals != std::string::npos && !wrong) wrong = WrongUsage{name + " takes no value"};
      if (name == "--background") command.background = true;
      continue;
    }
    if (equals != std::string::npos) {
      command.options[name] = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      command.options[name] = argv[++i];
    } else {
      if (!wrong) wrong = WrongUsage{name + " needs a value"};
      continue;
    }
    command.optionList.emplace_back(name, command.options[name]);
  }
  if (wrong) return *wrong;
  return command;
}

}  // namespace

std::string_view projectVersion() { return MIVO_VERSION; }

int runCommandLine(std::span<const Subcommand> subcommands, int argc, char** argv) {
  const std::string first = argc < 2 ? "" : argv[1];
  if (first == "--help" || first == "-h") {
    printOverview(subcommands);
    return 0;
  }
  if (first == "--version") {
    std::cout << "mivo-app " << projectVersion() << "\n";
    return 0;
  }
  const auto subcommand = std::find_if(subcommands.begin(), subcommands.end(),
                                       [&](const Subcommand& s) { return s.name == first; });
  if (subcommand == subcommands.end()) {
    std::cerr << "mivo-app: "
              << (first.empty() ? "no command given"
                                : (first.starts_with('-') ? "no option " : "no command named ") +
                                      visibleText(first))
              << "; see mivo-app --help\n";
    return 2;
  }
  auto parsed = parse(*subcommand, argc, argv);
  if (std::holds_alternative<HelpAsked>(parsed)) {
    printHelp(*subcommand);
    return 0;
  }
  if (const auto* wrong = std::get_if<WrongUsage>(&parsed))
    return usage(subcommand->name, wrong->problem);
  try {
    return subcommand->run(std::get<Command>(parsed));
  } catch (const Error& error) {
    if (error.source == Error::Source::usage) return usage(subcommand->name, error.what());
    return fail(error.what());
  } catch (...) {
    return fail(faultMessage());
  }
}

std::optional<std::int64_t> dateOption(const Command& command, const std::string& name) {
  const auto given = command.options.find(name);
  if (given == command.options.end()) return std::nullopt;
  const auto date = parseTimestamp(given->second);
  if (!date)
    throw usageError(name + " takes " + std::string(kDateForms) + "; \"" + given->second +
                     "\" is not one");
  return date;
}

std::vector<Kind> kindOption(const Command& command) {
  std::vector<Kind> kinds;
  for (const auto& [name, value] : command.optionList) {
    if (name != "--kind") continue;
    const std::optional<Kind> kind = kindNamed(value);
    if (!kind) throw usageError("no kind named " + value + "; use " + quotedKindNames());
    std::erase(kinds, *kind);
    kinds.push_back(*kind);
  }
  return kinds;
}

LibraryChoice chooseLibrary(const Command& command) {
  const auto given = command.options.find("--library");
  if (given != command.options.end()) return {given->second, "given with --library", false};
  const auto environment = AgentWire::currentEnvironment();
  const std::string socket = AgentWire::socketPath(environment);
  if (const SocketCheck check = checkSocket(socket); check.app)
    return {check.app->library, "the library the app on " + socket + " serves", true};
  return {defaultLibraryPath(environment), "the default library; no app serves on " + socket,
          false};
}

std::string libraryPath(const Command& command) {
  const LibraryChoice choice = chooseLibrary(command);
  if (choice.served)
    std::cerr << "mivo-app: " << visibleText(choice.why) << ": " << visibleText(choice.path)
              << "\n";
  return choice.path;
}

std::string existingLibrary(const Command& command, std::string_view maker) {
  const std::string path = libraryPath(command);
  std::error_code error;
  if (!std::filesystem::exists(path, error))
    throw Error(path + ": no library there yet (" + std::string(maker) + " makes one)");
  return path;
}

std::string givenOrDefaultLibrary(const Command& command) {
  const auto given = command.options.find("--library");
  if (given != command.options.end()) return given->second;
  return defaultLibraryPath(AgentWire::currentEnvironment());
}

std::unique_ptr<ItemStore> openOrMakeLibrary(const std::string& path, bool announce) {
  std::error_code error;
  const bool missing = !std::filesystem::exists(path, error) && !error;
  if (missing) makeOwnedFolder(std::filesystem::path(path).parent_path().string());
  auto library = std::make_unique<ItemStore>(path);
  if (missing && announce)
    std::cerr << "mivo-app: created an empty library at " << visibleText(path) << "\n";
  return library;
}

std::string itemCount(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " item" : " items");
}

std::string libraryHolds(const std::string& path, ItemStore& library) {
  return visibleText(path) + " holds " + itemCount(library.count()) + ".";
}

}  // namespace mivo::app
