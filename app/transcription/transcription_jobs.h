// Transcription jobs, run in the background while the app keeps answering.
// A job is a transcript item from the moment it starts: "running", then
// "done" with its text or "failed" with the reason. Jobs survive neither a
// stop nor a crash: when the app starts, and when it stops, every transcript
// still running is marked failed with kInterruptedFailure.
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
#include "app/transcription/transcriber.h"
#include "library/file_descriptor.h"

namespace mivo::app {

// How the jobs save their results into a library that another program (an
// import of a large file, say) may hold for minutes.
struct JobWrites {
  // How long one save waits for the library; kSaveAttempts saves are tried
  // before the result is kept to be saved later.
  std::chrono::milliseconds busyWait = std::chrono::minutes(5);
  // Where a result that could not be saved is told of, one line each.
  int logFd = STDERR_FILENO;
};

// One per serving app; every member may be called from any thread. A fault
// of the app itself (an exception other than Error) while a job runs ends
// that job failed and is logged; the job threads go on.
class TranscriptionJobs {
 public:
  // Opens a library connection for each of the `concurrent` job threads and
  // marks what the library still holds as running failed. Throws Error when
  // the library cannot be opened or written, or the threads or the pipe that
  // stops them cannot be made.
  TranscriptionJobs(const std::string& libraryPath, int concurrent, TimeSource now,
                    JobWrites writes = {});
  // stop(). Never throws.
  ~TranscriptionJobs();
  TranscriptionJobs(const TranscriptionJobs&) = delete;
  TranscriptionJobs& operator=(const TranscriptionJobs&) = delete;

  // Starts transcribing the recording at `path` (a full path to a readable
  // file, taken as canonicalPath() spells it), unless a job for that same
  // path is in hand, or the library holds a finished transcript of it, or
  // of the same file (device and inode) under another path, made when the
  // file had its present size and modification time; either way returns
  // the id of the job's transcript.
  // The new transcript (its title the file's name, its source the path) is
  // added through `library`, the caller's connection, in place of an earlier
  // transcript of that path (with its id), so a file has one. Jobs beyond
  // `concurrent` wait their turn, as running.
  std::string startFile(ItemStore& library, const std::string& path,
                        const TranscriptionSettings& settings);
  // The same for a YouTube video (its id), through the video fetcher; a
  // transcript of it already in the library is replaced.
  std::string startVideo(ItemStore& library, const std::string& video,
                         const TranscriptionSettings& settings);

  // Waits at most `wait` while the job of transcript `id` is in hand; true
  // when it is not (finished, or never a job of this app). A job that ended
  // but whose result could not yet be saved stays in hand, and no longer
  // holds its waiters: they read the library as it is.
  bool waitFor(const std::string& id, std::chrono::milliseconds wait);

  // Kills the commands of the jobs in hand, waits for the job threads, saves
  // the results not yet saved (marking failed those it still cannot), marks
  // every transcript still running failed and lets every waitFor() return,
  // so callers waiting for a job are answered before the app stops. A job
  // started afterwards is never run. May be called again; never throws.
  void stop();

 private:
  struct Job {
    std::string key;  // "file:" path or "video:" id: one job per key at a time
    std::string id;   // the transcript's
    std::string source;
    bool video = false;
    TranscriptionSettings settings;
  };

  // A job that ended, and its result not yet in the library.
  struct Ended {
    Job job;
    Transcription result;
    bool delayed = false;  // a save failed: its waiters no longer wait
  };

  std::string start(ItemStore& library, Job job, Item item);
  void runJobs(ItemStore& library);
  // Saves the results waiting in ended_ through `library`, each tried
  // `attempts` times; what still fails stays there, and the job in hand.
  void saveEnded(ItemStore& library, int attempts);
  void log(const std::string& line);

  TimeSource now_;
  JobWrites writes_;
  std::vector<std::unique_ptr<ItemStore>> libraries_;
  // Readable once the jobs must stop: the commands watch it.
  FileDescriptor stopRead_, stopWrite_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> waiting_;
  std::map<std::string, std::string> inHand_;  // key -> transcript id, until its result is saved
  std::deque<Ended> ended_;                    // results to save; not those being saved
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace mivo::app
