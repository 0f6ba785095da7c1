#include "app/transcription/transcription_jobs.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/transcription/unsaved_results.h"

namespace mivo::app {

struct JobTicket {
  JobProgress progress;  // guarded by the jobs' mutex
};

namespace {

using Clock = std::chrono::steady_clock;

// Saves of one result tried at once, each waiting JobWrites::busyWait.
constexpr int kSaveAttempts = 3;
// How often results that could not be saved are tried again.
constexpr auto kSaveAgainEvery = std::chrono::seconds(30);
// What a call that asks for a job is answered once the adding has stopped.
constexpr char kRefused[] =
    "Mivo could not start the transcription: a fault of the app stopped its transcription jobs.";
// How long a job's transcript may wait to be added while another program
// holds the library, from when the call asked for the job: as long as a
// call once waited for the library itself.
constexpr auto kAddWait = std::chrono::minutes(2);

std::shared_ptr<JobTicket> settledTicket(std::string id, std::string error = {}) {
  auto ticket = std::make_shared<JobTicket>();
  const bool written = error.empty();
  ticket->progress = {std::move(id), written, true, std::move(error)};
  return ticket;
}

bool heldBy(const std::map<std::string, std::shared_ptr<JobTicket>>& inHand,
            const std::string& id) {
  return std::any_of(inHand.begin(), inHand.end(),
                     [&](const auto& entry) { return entry.second->progress.id == id; });
}

// The job's transcript as the job ended.
Item outcomeOf(Item item, const Transcription& result) {
  item.state = result.done ? TranscriptState::done : TranscriptState::failed;
  item.text = result.text;
  item.failure = result.failure;
  return item;
}

int millisecondsOf(Clock::duration duration) {
  return static_cast<int>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
}

}  // namespace

TranscriptionJobs::TranscriptionJobs(const std::string& libraryPath, int concurrent, TimeSource now,
                                     JobWrites writes)
    : libraryPath_(libraryPath),
      now_(std::move(now)),
      writes_(std::move(writes)),
      log_{writes_.logFd} {
  Pipe stopPipe = makePipe();
  if (!stopPipe.read)
    throw Error(std::string("cannot make the pipe that stops transcription jobs: ") +
                std::strerror(errno));
  stopRead_ = std::move(stopPipe.read);
  stopWrite_ = std::move(stopPipe.write);
  changes_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!changes_)
    throw Error(std::string("cannot make the descriptor that tells of transcription jobs: ") +
                std::strerror(errno));
  for (int i = 0; i <= std::max(concurrent, 1); ++i) {
    libraries_.push_back(std::make_unique<ItemStore>(libraryPath));
    // An import holds the library for as long as it takes; a finished job
    // waits for it rather than losing its text, but not past a stop.
    libraries_.back()->setBusyTimeout(static_cast<int>(writes_.busyWait.count()));
    libraries_.back()->stopWaitsOn(stopRead_.get());
    libraries_.back()->stopWaitsOn(writes_.stop);
  }
  saveRecovered(*libraries_.front());
  libraries_.front()->failRunning(kInterruptedFailure);
  try {
    threads_.emplace_back([this] {
      // A fault that escapes the adding leaves no thread to add a job's
      // transcript: the calls waiting for one not added yet are answered
      // that it could not start, and so is every call that asks for a job
      // from then on. The jobs added before run and are saved as usual.
      if (!runGuarded(log_, "adding transcription jobs",
                      [this] { addTranscripts(*libraries_.front()); }))
        runGuarded(log_, "adding transcription jobs", [this] { refuseJobs(); });
    });
    for (std::size_t i = 1; i < libraries_.size(); ++i)
      threads_.emplace_back([this, i] {
        // A job's own fault ends that job failed (runJobs()); one outside it
        // ends this job thread, and the others run the jobs on. A job it
        // held stays running until the stop marks it failed, and the calls
        // waiting for it are answered, still running, when their wait runs
        // out.
        runGuarded(log_, "a transcription job thread", [this, i] { runJobs(*libraries_[i]); });
      });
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
    for (Job& job : asked_) {
      job.ticket->progress.settled = true;
      job.ticket->progress.error = "Mivo stopped before the transcription started.";
      inHand_.erase(job.key);
    }
    asked_.clear();
  }
  changed_.notify_all();
  // The read end turns readable: running commands are killed, and waits for
  // the library end at once from here on.
  stopWrite_.reset();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();

  ItemStore& library = *libraries_.front();
  std::deque<Ended> ending;
  {
    const std::lock_guard lock(mutex_);
    ending.swap(ended_);
  }
  std::vector<Item> unsaved;
  std::string why;
  for (Ended& ended : ending) {
    Item outcome = outcomeOf(ended.job.item, ended.result);
    try {
      const std::string id = keep(library, outcome);
      const std::lock_guard lock(mutex_);
      ended.job.ticket->progress.id = id;
    } catch (...) {
      why = faultMessage();
      unsaved.push_back(std::move(outcome));
    }
  }
  if (!unsaved.empty()) {
    std::string ids;
    for (const Item& result : unsaved) ids += (ids.empty() ? "" : ", ") + result.id;
    const std::string which = "could not save the transcript " + ids + " before stopping (" + why;
    try {
      if (writes_.recoveryPath.empty()) throw Error("there is no file to keep it in");
      keepUnsaved(writes_.recoveryPath, libraryPath_, unsaved);
      log_.warning(which + "); kept in " + writes_.recoveryPath + " to be saved at the next start");
    } catch (...) {
      log_.error(which + "), nor keep it: " + faultMessage() + "; it is marked failed");
    }
  }
  try {
    // The jobs killed above, those that never got their turn, and those
    // started since.
    library.failRunning(kInterruptedFailure);
  } catch (...) {
    // Marked failed at the next start instead.
  }
  {
    const std::lock_guard lock(mutex_);
    for (const auto& entry : inHand_) entry.second->progress.settled = true;
    waiting_.clear();
    inHand_.clear();
  }
  changed_.notify_all();
  changed();
}

std::shared_ptr<JobTicket> TranscriptionJobs::startFile(ItemStore& library,
                                                        const std::string& given,
                                                        const TranscriptionSettings& settings) {
  // "/x/./a.wav", "/x//a.wav" and a link to it are one file, with one path.
  const std::string path = canonicalPath(given);
  Item item;
  item.title = std::filesystem::path(path).filename().string();
  item.source = path;
  item.madeWith = transcriptMaker(settings, false);
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    item.sourceSize = info.st_size;
    item.sourceModified = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
    item.sourceDevice = static_cast<std::int64_t>(info.st_dev);
    item.sourceInode = static_cast<std::int64_t>(info.st_ino);
  }
  std::optional<Item> previous = library.findFile(path, 0);
  if (previous && previous->state == TranscriptState::done && item.sourceSize &&
      previous->sourceSize == item.sourceSize && previous->sourceModified == item.sourceModified &&
      previous->madeWith == item.madeWith)
    return settledTicket(previous->id);
  // The same file, unchanged, under another path (a hard link, say).
  if (const std::optional<Item> same = library.findSameFile(item, 0);
      same && same->madeWith == item.madeWith)
    return settledTicket(same->id);
  // A file transcribed before, changed since, by other commands, or failed,
  // keeps its one item.
  if (previous) item.id = previous->id;
  return start(library, Job{"file:" + path, false, settings, std::move(item), {}, {}});
}

std::shared_ptr<JobTicket> TranscriptionJobs::startVideo(ItemStore& library,
                                                         const std::string& video,
                                                         const TranscriptionSettings& settings) {
  Item item;
  item.title = "YouTube video " + video;
  item.source = youTubeWatchLink(video);
  item.madeWith = transcriptMaker(settings, true);
  // A video whose transcript failed or was made by other commands keeps its
  // one item.
  if (std::optional<Item> previous = library.findVideo(video, 0)) item.id = previous->id;
  return start(library, Job{"video:" + video, true, settings, std::move(item), {}, {}});
}

std::shared_ptr<JobTicket> TranscriptionJobs::start(ItemStore& library, Job job) {
  std::shared_ptr<JobTicket> ticket;
  {
    // Held while the transcript's id is chosen, so two calls for one
    // recording cannot both start a job, nor two jobs take one id.
    const std::lock_guard lock(mutex_);
    const auto found = inHand_.find(job.key);
    if (found != inHand_.end()) return found->second;
    if (stopping_)
      return settledTicket({}, "Mivo is stopping, so it did not start the transcription.");
    if (refused_) return settledTicket({}, kRefused);
    job.item.kind = Kind::transcript;
    job.item.date = now_();
    job.item.state = TranscriptState::running;
    if (job.item.id.empty() || heldBy(inHand_, job.item.id))
      job.item.id = freeId(library, job.item);
    ticket = std::make_shared<JobTicket>();
    ticket->progress.id = job.item.id;
    job.ticket = ticket;
    job.asked = Clock::now();
    inHand_[job.key] = ticket;
    asked_.push_back(std::move(job));
  }
  changed_.notify_all();
  return ticket;
}

std::string TranscriptionJobs::freeId(ItemStore& library, const Item& item) {
  for (int salt = 0;; ++salt) {
    std::string id = makeId(item, salt);
    if (!heldBy(inHand_, id) && !library.find(id)) return id;
  }
}

std::shared_ptr<JobTicket> TranscriptionJobs::jobOf(const std::string& id) {
  const std::lock_guard lock(mutex_);
  for (const auto& entry : inHand_)
    if (entry.second->progress.id == id) return entry.second;
  return settledTicket(id);
}

JobProgress TranscriptionJobs::progress(const JobTicket& ticket) {
  const std::lock_guard lock(mutex_);
  return ticket.progress;
}

void TranscriptionJobs::addTranscripts(ItemStore& library) {
  while (true) {
    std::vector<Job> adding;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !asked_.empty(); });
      if (stopping_) return;
      adding.assign(std::make_move_iterator(asked_.begin()), std::make_move_iterator(asked_.end()));
      asked_.clear();
    }
    // All at once: while another program holds the library, one wait for
    // them all, none longer than kAddWait from when it was asked.
    library.setBusyTimeout(millisecondsOf(kAddWait - (Clock::now() - adding.front().asked)));
    std::vector<Item> items;
    for (const Job& job : adding) items.push_back(job.item);
    std::string error;
    try {
      library.add(std::move(items));
    } catch (...) {
      error = faultMessage();
      log_.error("could not add the transcripts of " + std::to_string(adding.size()) +
                 " transcription jobs: " + error);
    }
    {
      const std::lock_guard lock(mutex_);
      for (Job& job : adding) {
        if (!error.empty()) {
          job.ticket->progress.settled = true;
          job.ticket->progress.error = "Mivo could not start the transcription: " + error + ".";
          inHand_.erase(job.key);
          continue;
        }
        // Added while stopping: never run, marked failed by stop().
        job.ticket->progress.written = true;
        waiting_.push_back(std::move(job));
      }
    }
    changed_.notify_all();
    changed();
  }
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
      result = job.video ? fetchVideo(job.item.source, job.settings, stopRead_.get())
                         : transcribe(job.item.source, job.settings, stopRead_.get());
    } catch (...) {
      // Only a fault of the app itself gets here: the job ends failed, and
      // the thread goes on with the next one.
      const std::string fault = faultMessage();
      log_.error("the transcription " + job.item.id + " failed: " + fault);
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
    const Item outcome = outcomeOf(ended.job.item, ended.result);
    std::string error, id;
    const auto save = [&](std::chrono::milliseconds wait) {
      library.setBusyTimeout(static_cast<int>(wait.count()));
      try {
        id = keep(library, outcome);
      } catch (...) {
        // A fault of the app itself is kept and tried again like a busy library.
        error = faultMessage();
      }
      return !id.empty();
    };
    // Once without waiting, so that a long wait for another program's write
    // lock is told of as it begins.
    bool saved = save(std::chrono::milliseconds(0));
    if (!saved && !ended.delayed)
      log_.warning("waiting to save the transcript " + outcome.id + ": " + error);
    for (int attempt = 0; attempt < attempts && !saved; ++attempt) saved = save(writes_.busyWait);
    if (!saved && !ended.delayed)
      log_.warning("could not save the transcript " + outcome.id + " (" + error +
                   "); trying again later");
    {
      const std::lock_guard lock(mutex_);
      // Either way its waiters no longer wait; a result kept for later
      // leaves the transcript running, and its job in hand.
      ended.job.ticket->progress.settled = true;
      if (saved) {
        ended.job.ticket->progress.id = id;
        inHand_.erase(ended.job.key);
      } else {
        ended.delayed = true;
        ended_.push_back(std::move(ended));
      }
    }
    changed_.notify_all();
    changed();
  }
}

std::string TranscriptionJobs::keep(ItemStore& library, Item ended) {
  if (library.finishTranscript(ended, kInterruptedFailure)) return ended.id;
  // Edited, replaced or removed while the job ran: the person's item stays
  // as it is, and the job's outcome becomes a transcript of its own.
  const std::string own = ended.id;
  for (int salt = 0;; ++salt) {
    ended.id = makeId(ended, salt);
    const std::optional<Item> there = library.find(ended.id);
    if (there == ended) return ended.id;  // kept so before, by a run that then stopped
    bool held = false;
    {
      const std::lock_guard lock(mutex_);
      held = heldBy(inHand_, ended.id);
    }
    if (there || held) continue;
    library.add({ended});
    log_.info("the transcript " + own +
              " was changed or removed while its job ran; the job's outcome is kept as the "
              "transcript " +
              ended.id);
    return ended.id;
  }
}

void TranscriptionJobs::saveRecovered(ItemStore& library) {
  const std::string& path = writes_.recoveryPath;
  if (path.empty()) return;
  std::vector<Item> kept;
  try {
    kept = unsavedResults(path, libraryPath_);
  } catch (const Error& error) {
    log_.error(std::string("did not save the transcripts kept from the last run: ") + error.what());
    return;
  }
  if (kept.empty()) return;
  std::vector<Item> left;
  for (const Item& result : kept) {
    try {
      const std::string id = keep(library, result);
      log_.info("saved the transcript " + id + ", kept in " + path + " from the last run");
    } catch (...) {
      log_.warning("could not save the transcript " + result.id + " kept in " + path + " (" +
                   faultMessage() + "); it stays there");
      left.push_back(result);
    }
  }
  try {
    replaceUnsaved(path, libraryPath_, left);
  } catch (const Error& error) {
    log_.error(std::string("could not take the saved transcripts out of their file: ") +
               error.what());
  }
}

void TranscriptionJobs::refuseJobs() {
  {
    const std::lock_guard lock(mutex_);
    refused_ = true;
    // Those asked, and those the adding held when it stopped: none written.
    asked_.clear();
    for (auto it = inHand_.begin(); it != inHand_.end();) {
      JobProgress& progress = it->second->progress;
      if (progress.written || progress.settled) {
        ++it;
        continue;
      }
      progress.settled = true;
      progress.error = kRefused;
      it = inHand_.erase(it);
    }
  }
  changed_.notify_all();
  changed();
}

void TranscriptionJobs::changed() {
  const std::uint64_t one = 1;
  // Full only after 2^64 - 1 changes nobody read: nothing to do then.
  [[maybe_unused]] const ssize_t written = ::write(changes_.get(), &one, sizeof one);
}

}  // namespace mivo::app
