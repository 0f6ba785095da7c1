// The app's end of the link: a Unix-domain socket that accepts one
// connection per tool call and answers it from the library, several at once.
#pragma once

#include <string>

#include "app/store/local_time.h"

namespace mivo::app {

struct ServeOptions {
  std::string library;  // the SQLite file
  int workers = 8;      // calls answered at once, each with its own connection
  Clock now = systemClock();
  int logFd = 2;            // one line per call: time, client, tool, outcome, ms
  int receiveSeconds = 30;  // how long a connection may take to send its request
  int jobs = 2;             // transcription jobs run at once; more wait their turn
};

// Answers connections on `listener` until `stop` becomes readable (a byte
// written to it, or its other end closed), then finishes the calls in hand
// and returns. Opens the library once per worker before accepting anything;
// throws StoreError when it cannot. Each connection: the peer must be of
// this user (or root), then one request line, one reply line, close. A
// request that does not decode gets an error reply, and a reply too long
// for mivo-mcp to read is cut short. Transcription jobs run on threads of
// their own; those still running when serving ends are stopped and marked
// failed first, so that calls waiting for them are answered at once.
void serve(int listener, int stop, const ServeOptions& options);

}  // namespace mivo::app
