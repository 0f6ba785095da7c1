// The command line of mivo-app: one parsed command and the subcommands that
// run it. A subcommand returns the process's exit status when it did its
// work (0; status answers 1 when no app would be reached), and throws Error
// when it did not: runCommandLine() alone says why and picks the status.
// Only serve, once its log is set up, tells in the log why it ended and
// returns 1.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/error.h"
#include "app/store/item_store.h"

namespace mivo::app {

struct Command {
  std::string name;
  std::map<std::string, std::string> options;  // "--kind" -> "note"
  bool background = false;
  std::vector<std::string> operands;
  // Every option in the order given, repeats included ("--kind" twice).
  std::vector<std::pair<std::string, std::string>> optionList;
};

// One subcommand: a row of subcommands(), which is all that `mivo-app
// --help`, `mivo-app NAME --help`, the option parser and the shell
// completion know of it.
struct Subcommand {
  std::string_view name;
  // What follows "mivo-app " in the usage, one form per line; a line that
  // starts with a space continues the form above it. Each option that takes
  // a value is shown with it, "--library FILE", and the completion offers
  // what the value's name says: files for FILE, kinds for KIND.
  std::string_view usage;
  // One line for `mivo-app --help`.
  std::string_view summary;
  // The options it takes, separated by spaces; "--library=" takes a value,
  // "--background" does not. --help and -h are always understood.
  std::string_view options;
  // The rest of `mivo-app NAME --help`: what the operands and options mean.
  // Built at start-up, so that bounds and date forms come from the code that
  // enforces them.
  std::string details;
  int (*run)(const Command& command);
};

// Every subcommand of mivo-app, in the order `mivo-app --help` lists them
// (subcommands.cc).
std::span<const Subcommand> subcommands();

// Runs the command line: --help, -h and --version (on standard output,
// status 0), the subcommand named in argv[1] with the options its row
// allows, and whatever is thrown out of it: an Error of Source::usage as
// wrong usage, "mivo-app: NAME: PROBLEM; see mivo-app NAME --help" (status
// 2), any other exception as a failure, "mivo-app: MESSAGE" (status 1); each
// on one line of standard error. Returns the exit status.
int runCommandLine(std::span<const Subcommand> subcommands, int argc, char** argv);

// The version of mivo-app: the project's, as CMake was given it.
std::string_view projectVersion();

// An Error of Source::usage: `problem` is answered as wrong usage.
inline Error usageError(const std::string& problem) { return Error(problem, Error::Source::usage); }

// The date the option `name` ("--after") gives, nullopt when it is not
// given. Throws an Error of Source::usage, naming the date forms, for a date
// written wrong.
std::optional<std::int64_t> dateOption(const Command& command, const std::string& name);
// The kinds the --kind options name, in the order given (a kind given twice
// where it was given last, so a command that takes one kind takes the
// last); empty when none is given. Throws an Error of Source::usage, naming
// the kinds, for a name that is no kind's.
std::vector<Kind> kindOption(const Command& command);

// The library a command works on, and why that one.
struct LibraryChoice {
  std::string path;
  // In words that follow the path: "given with --library".
  std::string why;
  bool served = false;  // the library of the app answering on the socket
};
// --library when given; else the library that the app answering on
// mivo-mcp's socket serves, when one answers (it is asked only then); else
// the default library of this environment.
LibraryChoice chooseLibrary(const Command& command);
// chooseLibrary()'s path, for the commands that read or change items. When
// it is the running app's library, one line on standard error names it:
// the person may have meant another.
std::string libraryPath(const Command& command);
// libraryPath() when a library is there; else throws Error saying that
// none is, and that `maker` ("mivo-app import") makes one.
std::string existingLibrary(const Command& command, std::string_view maker);
// --library when given, else the default library: the one serve serves.
std::string givenOrDefaultLibrary(const Command& command);
// Opens the library at `path`, making it (and its folder, and any missing
// above it, by makeOwnedFolder()) when it is not there yet, and saying so on
// standard error when `announce` is set. Throws Error when it cannot be
// opened or its folder made.
std::unique_ptr<ItemStore> openOrMakeLibrary(const std::string& path, bool announce);

// "1 item", "7 items".
std::string itemCount(std::int64_t count);
// "PATH holds 7 items.": what the library at `path` holds after a command's
// change, the path escaped for the terminal.
std::string libraryHolds(const std::string& path, ItemStore& library);

// Prints Settings → Integrations and the transcription settings of `library`.
void printLibrarySettings(ItemStore& library);

int serveCommand(const Command& command);
int importCommand(const Command& command);
int settingsCommand(const Command& command);
int statusCommand(const Command& command);
// How to register mivo-mcp with an AI app (connect_command.cc).
int connectCommand(const Command& command);
int stopCommand(const Command& command);
// The library's items from the command line (manage_commands.cc).
int listCommand(const Command& command);
int showCommand(const Command& command);
int deleteCommand(const Command& command);
int exportCommand(const Command& command);
// The kept folders (folders_command.cc).
int foldersCommand(const Command& command);
int syncCommand(const Command& command);
// Prints the library's kept folders, one line each, under "Kept folders".
void printKeptFolders(ItemStore& library);

}  // namespace mivo::app
