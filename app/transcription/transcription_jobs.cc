#include "app/transcription/transcription_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace mivo::app {
namespace {

// Saves of one result tried at once, each waiting JobWrites::busyWait.
constexpr int kSaveAttempts = 3;
// How often results that could not be saved are tried again.
constexpr auto kSaveAgainEvery = std::chrono::seconds(30);

bool holdsId(const std::map<std::string, std::string>& inHand, const std::string& id) {
  return std::any_of(inHand.begin(), inHand.end(),
                     [&](const auto& entry) { return entry.second == id; });
}

// Writes a job's outcome into its transcript. Throws Error.
void save(ItemStore& library, const std::string& id, const Transcription& result) {
  std::optional<Item> item = library.find(id);
  if (!item) return;  // removed meanwhile
  item->state = result.done ? TranscriptState::done : TranscriptState::failed;
  item->text = result.text;
  item->failure = result.failure;
  library.add({std::move(*item)});
}

}  // namespace

TranscriptionJobs::TranscriptionJobs(const std::string& libraryPath, int concurrent, TimeSource now,
                                     JobWrites writes)
    : now_(std::move(now)), writes_(writes) {
  for (int i = 0; i < std::max(concurrent, 1); ++i) {
    libraries_.push_back(std::make_unique<ItemStore>(libraryPath));
    // An import holds the library for as long as it takes; a finished job
    // waits for it rather than losing its text.
    libraries_.back()->setBusyTimeout(static_cast<int>(writes_.busyWait.count()));
  }
  libraries_.front()->failRunning(kInterruptedFailure);
  Pipe stopPipe = makePipe();
  if (!stopPipe.read)
    throw Error(std::string("cannot make the pipe that stops transcription jobs: ") +
                std::strerror(errno));
  stopRead_ = std::move(stopPipe.read);
  stopWrite_ = std::move(stopPipe.write);
  try {
    for (auto& library : libraries_) threads_.emplace_back([this, &library] { runJobs(*library); });
  } catch (const std::system_error& error) {
    // The destructor does not run for a constructor that throws: the threads
    // already started are joined here.
    stop();
    throw Error(std::string("cannot start a thread for transcription jobs: ") + error.what());
  }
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
  saveEnded(*libraries_.front(), 1);
  {
    const std::lock_guard lock(mutex_);
    for (const Ended& ended : ended_)
      log("gave up saving the transcript " + ended.job.id + "; it is marked failed");
    ended_.clear();
  }
  try {
    // The jobs killed above, those that never got their turn, and those
    // started since.
    libraries_.front()->failRunning(kInterruptedFailure);
  } catch (...) {
    // Marked failed at the next start instead.
  }
  {
    const std::lock_guard lock(mutex_);
    waiting_.clear();
    inHand_.clear();
  }
  changed_.notify_all();
}

std::string TranscriptionJobs::startFile(ItemStore& library, const std::string& given,
                                         const TranscriptionSettings& settings) {
  // "/x/./a.wav", "/x//a.wav" and a link to it are one file, with one path.
  const std::string path = canonicalPath(given);
  Item item;
  item.kind = Kind::transcript;
  item.title = std::filesystem::path(path).filename().string();
  item.source = path;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    item.sourceSize = info.st_size;
    item.sourceModified = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
    item.sourceDevice = static_cast<std::int64_t>(info.st_dev);
    item.sourceInode = static_cast<std::int64_t>(info.st_ino);
  }
  std::optional<Item> previous = library.findFile(path, 0);
  if (previous && previous->state == TranscriptState::done && item.sourceSize &&
      previous->sourceSize == item.sourceSize && previous->sourceModified == item.sourceModified)
    return previous->id;
  // The same file, unchanged, under another path (a hard link, say).
  if (const std::optional<Item> same = library.findSameFile(item, 0)) return same->id;
  // A file transcribed before, changed since or failed, keeps its one item.
  if (previous) item.id = previous->id;
  return start(library, Job{"file:" + path, {}, path, false, settings}, std::move(item));
}

std::string TranscriptionJobs::startVideo(ItemStore& library, const std::string& video,
                                          const TranscriptionSettings& settings) {
  Item item;
  item.kind = Kind::transcript;
  item.title = "YouTube video " + video;
  item.source = youTubeWatchLink(video);
  // A video whose transcript failed keeps its one item.
  if (std::optional<Item> previous = library.findVideo(video, 0)) item.id = previous->id;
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
    item.state = TranscriptState::running;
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
  return changed_.wait_for(lock, wait, [&] {
    return !holdsId(inHand_, id) ||
           std::any_of(ended_.begin(), ended_.end(),
                       [&](const Ended& ended) { return ended.job.id == id && ended.delayed; });
  });
}

void TranscriptionJobs::runJobs(ItemStore& library) {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      const auto ready = [this] { return stopping_ || !waiting_.empty(); };
      if (ended_.empty())
        changed_.wait(lock, ready);
      else
        changed_.wait_for(lock, kSaveAgainEvery, ready);
      if (stopping_) return;
      if (waiting_.empty()) {
        lock.unlock();
        saveEnded(library, 1);
        continue;
      }
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    Transcription result;
    try {
      result = job.video ? fetchVideo(job.source, job.settings, stopRead_.get())
                         : transcribe(job.source, job.settings, stopRead_.get());
    } catch (...) {
      // Only a fault of the app itself gets here: the job ends failed, and
      // the thread goes on with the next one.
      const std::string fault = faultMessage();
      log("the transcription " + job.id + " failed: " + fault);
      result = {false, {}, "Mivo could not finish the transcription: " + fault + "."};
    }
    {
      const std::lock_guard lock(mutex_);
      ended_.push_back({std::move(job), std::move(result)});
    }
    saveEnded(library, kSaveAttempts);
  }
}

void TranscriptionJobs::saveEnded(ItemStore& library, int attempts) {
  std::deque<Ended> saving;
  {
    const std::lock_guard lock(mutex_);
    saving.swap(ended_);
  }
  for (Ended& ended : saving) {
    std::string error;
    bool saved = false;
    for (int attempt = 0; attempt < attempts && !saved; ++attempt) {
      try {
        save(library, ended.job.id, ended.result);
        saved = true;
      } catch (...) {
        // A fault of the app itself is kept and tried again like a busy library.
        error = faultMessage();
      }
    }
    if (!saved && !ended.delayed)
      log("could not save the transcript " + ended.job.id + " (" + error + "); trying again later");
    {
      const std::lock_guard lock(mutex_);
      if (saved) {
        inHand_.erase(ended.job.key);
      } else {
        ended.delayed = true;
        ended_.push_back(std::move(ended));
      }
    }
    changed_.notify_all();
  }
}

void TranscriptionJobs::log(const std::string& line) {
  const std::string text = "mivo-app: " + line + "\n";
  // Nothing to do when the log cannot be written.
  [[maybe_unused]] const ssize_t written = ::write(writes_.logFd, text.data(), text.size());
}

}  // namespace mivo::app
