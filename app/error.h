// The app's one error type.
//
// Every fault the app reports, to a caller in a reply or to the person on
// standard error, is a message that says what went wrong, written for the
// reader. Whatever finds the fault throws it; the one place that answers
// (answer() for a tool call, main() for a command) turns it into the reply
// or the message. One exception type for every layer, rather than result
// variants in some and exceptions in others, because each fault ends the
// work in hand and is reported only at the top: nothing between needs to
// pass it on by hand. `source` tells a failure of the item store, which a
// reply introduces as such, from a refused request or input.
#pragma once

#include <stdexcept>
#include <string>

namespace mivo::app {

struct Error : std::runtime_error {
  enum class Source {
    refused,  // the request, an argument, a setting or a file was not acceptable
    store,    // the item store could not be opened, read or written
  };
  explicit Error(const std::string& message, Source source = Source::refused)
      : std::runtime_error(message), source(source) {}
  Source source;
};

}  // namespace mivo::app
