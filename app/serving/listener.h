// The app's end of the link: a Unix-domain socket that accepts one
// connection per tool call and answers it from the item store, several at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/store/item_store.h"
#include "app/store/local_time.h"
#include "app/transcription/transcription_jobs.h"

namespace mivo::app {

struct ServeOptions {
  TimeSource now = systemTime;  // the tools' "now"
  int logFd = 2;                // the log: one line per call, its client, tool, outcome, ms
  int requestSeconds = 5;       // from accept, for the whole request line to arrive
  int replySeconds = 30;        // for a client to take its reply
  // The most bytes of replies held at once for clients still to take them;
  // past it, the oldest are dropped.
  std::size_t heldReplyBytes = 64u << 20;
  // What the app says of itself when asked (kStatusRequest).
  std::string library, version;
};

// Answers connections on `listener` (a listening stream socket, made
// non-blocking here) until `stop` becomes readable (a byte written to it,
// its other end closed, a signal pending on a signalfd), then returns within
// about a second whatever another program holds: connections still sending
// their request are closed, searches running are interrupted, the jobs are
// stopped (still running ones marked failed), and the calls in hand,
// those waiting for a job among them, get half a second to be answered and
// for their replies to go out. Each of `stores` is one worker's connection
// to the store, so their number is the number of calls answered at once
// (the last of several answers every call but searches, which may take
// seconds, so that quick calls never wait behind them);
// their waits for another program's write lock end with the stop. `jobs`
// (may be null: then nothing is transcribed) runs the transcriptions.
//
// Each connection: the peer must be of this user (or root), then one
// request line, which must arrive whole within requestSeconds of the
// accept, one reply line, close. The calling thread runs the event loop:
// it reads the request lines of every connection at once, holds the calls
// that wait for a transcription job until the job ends or their wait runs
// out, and finishes writing the replies a client did not take at once,
// within replySeconds. So clients that send or read slowly, or not at all,
// and calls waiting for a job, hold no worker: the workers only answer.
// A request that does not decode gets an error reply, and a reply too long
// for mivo-mcp to read is cut short. When accept() finds no descriptor
// left, accepting pauses for a moment instead of spinning.
//
// A fault of the app itself while a call is answered (an exception other
// than Error) gets an error reply that names it and is logged as "internal
// fault"; the worker goes on with the next call. Throws Error, serving
// nothing, when the workers' threads cannot be started.
void serve(int listener, int stop, const std::vector<std::unique_ptr<ItemStore>>& stores,
           TranscriptionJobs* jobs, const ServeOptions& options);

}  // namespace mivo::app
