// The app's end of the link: a Unix-domain socket that accepts one
// connection per tool call and answers it from the item store, several at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/store/item_store.h"
#include "app/store/local_time.h"
#include "app/transcription/transcription_jobs.h"

namespace mivo::app {

struct ServeOptions {
  TimeSource now = systemTime;  // the tools' "now"
  int logFd = 2;                // one line per call: time, client, tool, outcome, ms
  int receiveSeconds = 30;      // how long a connection may take to send its request
  // What the app says of itself when asked (kStatusRequest).
  std::string library, version;
};

// Answers connections on `listener` until `stop` becomes readable (a byte
// written to it, or its other end closed), then finishes the calls in hand
// and returns. Each of `stores` is one worker's connection to the store, so
// their number is the number of calls answered at once; `jobs` (may be null:
// then nothing is transcribed) runs the transcriptions. Each connection: the
// peer must be of this user (or root), then one request line, one reply
// line, close. A request that does not decode gets an error reply, and a
// reply too long for mivo-mcp to read is cut short. Before returning, the
// jobs are stopped (still running ones marked failed), so that calls
// waiting for them are answered at once.
void serve(int listener, int stop, const std::vector<std::unique_ptr<ItemStore>>& stores,
           TranscriptionJobs* jobs, const ServeOptions& options);

}  // namespace mivo::app
