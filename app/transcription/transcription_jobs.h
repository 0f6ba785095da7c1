// Transcription jobs, run in the background while the app keeps answering.
// A job is a transcript item from the moment it starts: "running", then
// "done" with its text or "failed" with the reason. Jobs survive neither a
// stop nor a crash: when the app starts, and when it stops, every transcript
// still running is marked failed with kInterruptedFailure.
//
// The callers never wait here. A call that starts a job gets a ticket at
// once; the job's transcript is written by the jobs' own connection to the
// library, so that a call never waits for another program's write lock, and
// the event loop learns of every step through changes() and answers the
// calls waiting for the job.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/store/item_store.h"
#include "app/store/local_time.h"
#include "app/store/log.h"
#include "app/transcription/transcriber.h"
#include "library/file_descriptor.h"

namespace mivo::app {

// How the jobs save their results into a library that another program (an
// import of a large file, say) may hold for minutes.
struct JobWrites {
  // How long one save waits for the library; kSaveAttempts saves are tried
  // before the result is kept to be saved later.
  std::chrono::milliseconds busyWait = std::chrono::minutes(5);
  // The log's descriptor: where a result not saved at once, and every fault
  // of a job, is told of.
  int logFd = STDERR_FILENO;
  // Where the results that could not be saved by the time the app stops are
  // kept (unsaved_results.h), to be saved at the next start. Empty: they are
  // lost, and logged.
  std::string recoveryPath;
  // Readable once the app stops (as serve()'s `stop`): ends the waits for
  // the library of the constructor, and of the jobs, at once.
  int stop = -1;
};

// Where a job stands, for a call that waits for it.
struct JobProgress {
  // The job's transcript: once `written`, in the library. After the job
  // ended, the item its outcome went into (another one when its own was
  // changed meanwhile).
  std::string id;
  bool written = false;
  // Nothing more to wait for: the job ended, its result is kept to be saved
  // later, or it never started (then `error` says why).
  bool settled = false;
  std::string error;
};

// What a call holds of the job it waits for; read it with progress().
struct JobTicket;

// One per serving app; every member may be called from any thread. A fault
// of the app itself (an exception other than Error) while a job runs ends
// that job failed and is logged; the job threads go on. One outside a job
// is logged and ends its thread (see the constructor's threads for what
// follows): none ends the app.
class TranscriptionJobs {
 public:
  // Opens a library connection for each of the `concurrent` job threads and
  // one that adds the jobs' transcripts, saves what the last run left in
  // writes.recoveryPath, and marks what the library still holds as running
  // failed. Throws Error when the library cannot be opened or written, or
  // the threads or the descriptors that stop them and tell of changes
  // cannot be made.
  TranscriptionJobs(const std::string& libraryPath, int concurrent, TimeSource now,
                    JobWrites writes = {});
  // stop(). Never throws.
  ~TranscriptionJobs();
  TranscriptionJobs(const TranscriptionJobs&) = delete;
  TranscriptionJobs& operator=(const TranscriptionJobs&) = delete;

  // Starts transcribing the recording at `path` (a full path to a readable
  // file, taken as canonicalPath() spells it), unless a job for that same
  // path is in hand (its ticket is returned), or the library holds a
  // finished transcript of it, or of the same file (device and inode) under
  // another path, made when the file had its present size and modification
  // time by the transcriber `settings` name (transcriptMaker()) (a settled
  // ticket with its id). The new transcript (its title the file's name, its
  // source the path) takes the place of an earlier transcript of that path
  // (with its id), so a file has one. `library` (the caller's connection) is
  // only read. Jobs beyond
  // `concurrent` wait their turn, as running.
  std::shared_ptr<JobTicket> startFile(ItemStore& library, const std::string& path,
                                       const TranscriptionSettings& settings);
  // The same for a YouTube video (its id), through the video fetcher; a
  // transcript of it already in the library is replaced.
  std::shared_ptr<JobTicket> startVideo(ItemStore& library, const std::string& video,
                                        const TranscriptionSettings& settings);
  // The job in hand whose transcript is `id`; when there is none, a settled
  // ticket of that id.
  std::shared_ptr<JobTicket> jobOf(const std::string& id);

  JobProgress progress(const JobTicket& ticket);
  // Readable after a job's progress has changed; reading it (8 bytes) makes
  // it unreadable again. For the one event loop that answers the callers.
  int changes() const { return changes_.get(); }

  // Kills the commands of the jobs in hand, ends the waits for the library,
  // waits for the job threads, saves the results not yet saved, keeps those
  // it cannot save at once in the recovery file, marks every transcript
  // still running failed and settles every ticket, so callers waiting for a
  // job are answered before the app stops. Waits for no other program. A job
  // started afterwards is never run. May be called again; never throws.
  void stop();

 private:
  struct Job {
    std::string key;  // "file:" path or "video:" id: one job per key at a time
    bool video = false;
    TranscriptionSettings settings;
    Item item;  // its transcript, as written when it starts
    std::shared_ptr<JobTicket> ticket;
    std::chrono::steady_clock::time_point asked;
  };

  // A job that ended, and its result not yet in the library.
  struct Ended {
    Job job;
    Transcription result;
    bool delayed = false;  // a save failed: its waiters no longer wait
  };

  std::shared_ptr<JobTicket> start(ItemStore& library, Job job);
  // A made id for `item` that names no item of the library and no job in
  // hand. Call with mutex_ held.
  std::string freeId(ItemStore& library, const Item& item);
  void addTranscripts(ItemStore& library);
  void runJobs(ItemStore& library);
  // Saves the results waiting in ended_ through `library`, each tried
  // `attempts` times; what still fails stays there, and the job in hand.
  void saveEnded(ItemStore& library, int attempts);
  // Writes `ended` (a job's transcript with its outcome) into its own
  // transcript or, when that changed meanwhile, into a new one; returns the
  // id of the item that holds it. Throws Error.
  std::string keep(ItemStore& library, Item ended);
  // Saves what the recovery file keeps for this library.
  void saveRecovered(ItemStore& library);
  // Once the adding has stopped for a fault: answers the calls for jobs
  // not added, and every later one, that the transcription could not start.
  void refuseJobs();
  void changed();

  std::string libraryPath_;
  TimeSource now_;
  JobWrites writes_;
  Log log_;
  // The first adds the jobs' transcripts; each of the others runs jobs.
  std::vector<std::unique_ptr<ItemStore>> libraries_;
  // Readable once the jobs must stop: the commands and the waits for the
  // library watch it.
  FileDescriptor stopRead_, stopWrite_;
  FileDescriptor changes_;  // an eventfd
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> asked_;                                     // their transcripts not yet added
  std::deque<Job> waiting_;                                   // added, waiting for a job thread
  std::map<std::string, std::shared_ptr<JobTicket>> inHand_;  // by key, until its result is saved
  std::deque<Ended> ended_;  // results to save; not those being saved
  bool stopping_ = false;
  bool refused_ = false;  // refuseJobs() was called
  std::vector<std::thread> threads_;
};

}  // namespace mivo::app
