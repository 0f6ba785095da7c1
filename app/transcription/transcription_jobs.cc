#include "app/transcription/transcription_jobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace mivo::app {
namespace {

bool holdsId(const std::map<std::string, std::string>& inHand, const std::string& id) {
  return std::any_of(inHand.begin(), inHand.end(),
                     [&](const auto& entry) { return entry.second == id; });
}

}  // namespace

TranscriptionJobs::TranscriptionJobs(const std::string& libraryPath, int concurrent, TimeSource now)
    : now_(std::move(now)) {
  for (int i = 0; i < std::max(concurrent, 1); ++i)
    libraries_.push_back(std::make_unique<ItemStore>(libraryPath));
  libraries_.front()->failRunning(kInterruptedFailure);
  Pipe stop = makePipe();
  if (!stop.read) throw std::runtime_error("cannot make a pipe");
  stopRead_ = std::move(stop.read);
  stopWrite_ = std::move(stop.write);
  for (auto& library : libraries_) threads_.emplace_back([this, &library] { runJobs(*library); });
}

TranscriptionJobs::~TranscriptionJobs() { stop(); }

void TranscriptionJobs::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  stopWrite_.reset();  // the read end turns readable: running commands are killed
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  try {
    // The jobs killed above, those that never got their turn, and those
    // started since.
    libraries_.front()->failRunning(kInterruptedFailure);
  } catch (const Error&) {
    // Marked failed at the next start instead.
  }
  {
    const std::lock_guard lock(mutex_);
    waiting_.clear();
    inHand_.clear();
  }
  changed_.notify_all();
}

std::string TranscriptionJobs::startFile(ItemStore& library, const std::string& path,
                                         const TranscriptionSettings& settings) {
  Item item;
  item.kind = Kind::transcript;
  item.title = std::filesystem::path(path).filename().string();
  item.source = path;
  return start(library, Job{"file:" + path, {}, path, false, settings}, std::move(item));
}

std::string TranscriptionJobs::startVideo(ItemStore& library, const std::string& video,
                                          const TranscriptionSettings& settings) {
  Item item;
  item.kind = Kind::transcript;
  item.title = "YouTube video " + video;
  item.source = youTubeWatchLink(video);
  Job job{"video:" + video, {}, item.source, true, settings};
  return start(library, std::move(job), std::move(item));
}

std::string TranscriptionJobs::start(ItemStore& library, Job job, Item item) {
  {
    // Held while the transcript is added, so two calls for one recording
    // cannot both start a job.
    const std::lock_guard lock(mutex_);
    const auto found = inHand_.find(job.key);
    if (found != inHand_.end()) return found->second;
    item.date = now_();
    item.state = "running";
    job.id = library.add({std::move(item)}).front();
    if (stopping_) return job.id;  // never run: stop() marks it failed
    inHand_[job.key] = job.id;
    waiting_.push_back(job);
  }
  changed_.notify_all();
  return job.id;
}

bool TranscriptionJobs::waitFor(const std::string& id, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, wait, [&] { return !holdsId(inHand_, id); });
}

void TranscriptionJobs::runJobs(ItemStore& library) {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    const Transcription result = job.video ? fetchVideo(job.source, job.settings, stopRead_.get())
                                           : transcribe(job.source, job.settings, stopRead_.get());
    recordResult(library, job, result);
    {
      const std::lock_guard lock(mutex_);
      inHand_.erase(job.key);
    }
    changed_.notify_all();
  }
}

void TranscriptionJobs::recordResult(ItemStore& library, const Job& job,
                                     const Transcription& result) {
  try {
    std::optional<Item> item = library.find(job.id);
    if (!item) return;  // replaced or removed meanwhile
    item->state = result.done ? "done" : "failed";
    item->text = result.text;
    item->failure = result.failure;
    library.add({std::move(*item)});
  } catch (const Error&) {
    // Still "running" in the file: marked failed when the app stops or starts.
  }
}

}  // namespace mivo::app
