// Transcription jobs, run in the background while the app keeps answering.
// A job is a transcript item from the moment it starts: "running", then
// "done" with its text or "failed" with the reason. Jobs survive neither a
// stop nor a crash: when the app starts, and when it stops, every transcript
// still running is marked failed with kInterruptedFailure.
#pragma once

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

// One per serving app; every member may be called from any thread.
class TranscriptionJobs {
 public:
  // Opens a library connection for each of the `concurrent` job threads and
  // marks what the library still holds as running failed. Throws
  // Error when the library cannot be opened or written.
  TranscriptionJobs(const std::string& libraryPath, int concurrent, TimeSource now);
  // stop(). Never throws.
  ~TranscriptionJobs();
  TranscriptionJobs(const TranscriptionJobs&) = delete;
  TranscriptionJobs& operator=(const TranscriptionJobs&) = delete;

  // Starts transcribing the recording at `path` (a full path to a readable
  // file), unless a job for that same path is in hand; either way returns
  // the id of the job's transcript. The new transcript (its title the file's
  // name, its source the path) is added through `library`, the caller's
  // connection. Jobs beyond `concurrent` wait their turn, as running.
  std::string startFile(ItemStore& library, const std::string& path,
                        const TranscriptionSettings& settings);
  // The same for a YouTube video (its id), through the video fetcher.
  std::string startVideo(ItemStore& library, const std::string& video,
                         const TranscriptionSettings& settings);

  // Waits at most `wait` while the job of transcript `id` is in hand; true
  // when it is not (finished, or never a job of this app).
  bool waitFor(const std::string& id, std::chrono::milliseconds wait);

  // Kills the commands of the jobs in hand, waits for the job threads, marks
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

  std::string start(ItemStore& library, Job job, Item item);
  void runJobs(ItemStore& library);
  // Writes the job's outcome into its transcript.
  void recordResult(ItemStore& library, const Job& job, const Transcription& result);

  TimeSource now_;
  std::vector<std::unique_ptr<ItemStore>> libraries_;
  // Readable once the jobs must stop: the commands watch it.
  FileDescriptor stopRead_, stopWrite_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> waiting_;
  std::map<std::string, std::string> inHand_;  // key -> transcript id, waiting or running
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace mivo::app
