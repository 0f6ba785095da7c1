// The app's one error type.
//
// Every fault the app reports, to a caller in a reply or to the person on
// standard error, is a message that says what went wrong, written for the
// reader. Whatever finds the fault throws it; the one place that answers
// (answer() for a tool call, runCommandLine() for a command) turns it into
// the reply or the message. One exception type for every layer, rather than
// result variants in some and exceptions in others, because each fault ends
// the work in hand and is reported only at the top: nothing between needs to
// pass it on by hand. `source` tells a failure of the item store, which a
// reply introduces as such, and a command line written wrong, which is
// answered with the usage line, from a refused request or input.
//
// Anything else thrown is a fault of the app itself (std::bad_alloc, a
// broken invariant). Each boundary, a call a worker answers, a job, and
// runCommandLine(), has one catch-all that reports it with faultMessage()
// and goes on or exits cleanly; and every thread runs its whole work inside
// runGuarded() (store/log.h), which logs what escapes and ends the thread's
// work: nothing escapes a thread.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace mivo::app {

struct Error : std::runtime_error {
  enum class Source {
    refused,  // the request, an argument, a setting or a file was not acceptable
    store,    // the item store could not be opened, read or written
    usage,    // a command's option or operand was written wrong (status 2)
  };
  explicit Error(const std::string& message, Source from = Source::refused)
      : std::runtime_error(message), source(from) {}
  Source source;
};

// What the exception being handled says of itself, for a catch-all: an
// Error's message as it is, anything else as "internal fault (WHAT)". Call
// it only inside a catch block.
inline std::string faultMessage() {
  try {
    throw;
  } catch (const Error& error) {
    return error.what();
  } catch (const std::exception& fault) {
    return std::string("internal fault (") + fault.what() + ")";
  } catch (...) {
    return "internal fault (an exception of no standard type)";
  }
}

}  // namespace mivo::app
