// Prints what mivo-app's bash completion takes from the program, as CMake
// set() lines: the commands, each one's options, the kinds and connect's
// styles, from the tables that the option parser and the help read, so that
// no command or option is missing from the completion.
#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>

#include "app/commands/command.h"
#include "app/commands/registration.h"
#include "app/store/item.h"

namespace {

using namespace mivo::app;

// What an option's value is called in the usage ("FILE" after "--library
// "); empty when the usage does not show the option with a value.
std::string_view valueName(std::string_view usage, std::string_view option) {
  for (std::size_t at = usage.find(option); at != std::string_view::npos;
       at = usage.find(option, at + 1)) {
    std::string_view rest = usage.substr(at + option.size());
    if (!rest.starts_with(' ')) continue;
    rest.remove_prefix(1);
    return rest.substr(0, rest.find_first_of(" ]\n"));
  }
  return {};
}

}  // namespace

int main() {
  std::string commands, cases;
  for (const Subcommand& subcommand : subcommands()) {
    commands += (commands.empty() ? "" : " ") + std::string(subcommand.name);
    // "--library --log" and "--library=FILE --log=FILE": every option, and
    // each that takes a value with the name of its value.
    std::string names, valued;
    std::string_view list = subcommand.options;
    while (!list.empty()) {
      std::string_view option = list.substr(0, list.find(' '));
      list.remove_prefix(std::min(option.size() + 1, list.size()));
      const bool takesValue = option.ends_with('=');
      if (takesValue) option.remove_suffix(1);
      names += std::string(option) + " ";
      if (!takesValue) continue;
      const std::string_view value = valueName(subcommand.usage, option);
      if (value.empty()) {
        std::cerr << "completion_facts: the usage of " << subcommand.name << " does not show "
                  << option << " with its value\n";
        return 1;
      }
      valued += std::string(option) + "=" + std::string(value) + " ";
    }
    if (!valued.empty()) valued.pop_back();
    cases += (cases.empty() ? "" : "\n") + ("    " + std::string(subcommand.name)) + ") options='" +
             names + "--help' values='" + valued + "' ;;";
  }
  std::string kinds;
  for (const Kind kind : kAllKinds)
    kinds += (kinds.empty() ? "" : " ") + std::string(kindName(kind));
  std::string styles;
  for (const RegistrationStyle& style : registrationStyles())
    styles += (styles.empty() ? "" : " ") + std::string(style.name);
  std::cout << "set(MIVO_COMMANDS [==[" << commands << "]==])\n"
            << "set(MIVO_KINDS [==[" << kinds << "]==])\n"
            << "set(MIVO_STYLES [==[" << styles << "]==])\n"
            << "set(MIVO_COMMAND_OPTIONS [==[" << cases << "]==])\n";
}
