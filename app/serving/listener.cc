#include "app/serving/listener.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "app/error.h"
#include "app/store/item_store.h"
#include "app/store/log.h"
#include "app/tools/tool_replies.h"
#include "app/transcription/transcription_jobs.h"
#include "library/agent_tools.h"
#include "library/agent_wire.h"
#include "library/platform_descriptors.h"
#include "library/platform_socket.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

// How much of a client's name and of a tool's name a call's line shows.
constexpr std::size_t kLoggedNameLimit = 60;

// Allocations of this many bytes and more are mapped on their own.
constexpr int kMappedFrom = 1024 * 1024;

// `name` cut short for a call's line, between whole characters.
std::string_view loggedName(std::string_view name) {
  return name.substr(0, utf8Boundary(name, std::min(name.size(), kLoggedNameLimit)));
}

// Writes a call's line: "CLIENT" TOOL OUTCOME MS ms. No argument is ever
// shown. A fault of the app is an error, a reply that did not go out a
// warning.
void logCall(const Log& log, std::string_view client, std::string_view tool,
             std::string_view outcome, std::chrono::steady_clock::duration took) {
  const LogLevel level = outcome.starts_with("internal fault") ? LogLevel::error
                         : outcome == "reply not delivered" || outcome == "not answered: stopping"
                             ? LogLevel::warning
                             : LogLevel::info;
  log.write(level, "\"" + std::string(loggedName(client)) + "\" " + std::string(loggedName(tool)) +
                       " " + std::string(outcome) + " " +
                       std::to_string(
                           std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                       " ms");
}

using Clock = std::chrono::steady_clock;

// While accept() finds no descriptor left, the listener is left alone this
// long, so that the loop waits for descriptors to free up instead of spinning.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// After a stop, the calls in hand get this long to be answered and their
// replies to go out.
constexpr auto kStopGrace = std::chrono::milliseconds(500);

// A connection whose request has arrived: whom and what it is for, for the
// log, from the request's decoding on.
struct Call {
  FileDescriptor connection;
  Clock::time_point accepted;
  std::string client = "?", tool = "?";

  void log(const Log& log, std::string_view outcome) const {
    logCall(log, client, tool, outcome, Clock::now() - accepted);
  }
};

// What a worker takes: a request to answer, or a call whose wait for a job
// is over.
struct Work {
  Call call;
  std::optional<std::string> line;  // nullopt: the peer is of another user
  std::optional<JobWait> waited;
  // A search may take seconds; every other call (a listing, one item, a
  // status) takes milliseconds. A request that names the search tool
  // anywhere counts as one.
  bool search = false;
};

// A call waiting for a transcription job, held by the event loop.
struct Parked {
  Call call;
  JobWait wait;
};

// A reply the client did not take at once, written by the event loop as
// the client reads.
struct Sending {
  Call call;
  std::string line;
  std::size_t sent = 0;
  std::string outcome;
  Clock::time_point deadline;
  bool done = false;
};

// Requests read and not yet taken by a worker, and how many a worker is
// answering.
class Queue {
 public:
  void push(Work work) {
    work.search =
        work.line && work.line->find(AgentTools::names::searchLibrary) != std::string::npos;
    {
      const std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(work));
    }
    // All: the worker kept for quick calls may not take this one.
    ready_.notify_all();
  }
  // The first call waiting, or with `quickOnly` the first that is no search;
  // nullopt once closed, and what is still waiting then is dropped. The
  // worker calls done() after it has answered what it took.
  std::optional<Work> pop(bool quickOnly) {
    std::unique_lock lock(mutex_);
    auto next = waiting_.end();
    ready_.wait(lock, [&] {
      if (closed_) return true;
      next = quickOnly ? std::find_if(waiting_.begin(), waiting_.end(),
                                      [](const Work& work) { return !work.search; })
                       : waiting_.begin();
      return next != waiting_.end();
    });
    if (closed_) return std::nullopt;
    Work taken = std::move(*next);
    waiting_.erase(next);
    ++answering_;
    return taken;
  }
  void done() {
    const std::lock_guard lock(mutex_);
    --answering_;
  }
  bool idle() {
    const std::lock_guard lock(mutex_);
    return waiting_.empty() && answering_ == 0;
  }
  void close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      waiting_.clear();
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Work> waiting_;
  int answering_ = 0;
  bool closed_ = false;
};

// What the workers hand back to the event loop: calls to park and replies
// to finish sending. Each handing wakes the loop through an eventfd.
class Mailbox {
 public:
  Mailbox() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!wake_)
      throw Error(std::string("cannot make the workers' eventfd: ") + std::strerror(errno));
  }
  int fd() const { return wake_.get(); }
  void park(Parked parked) {
    {
      const std::lock_guard lock(mutex_);
      parked_.push_back(std::move(parked));
    }
    wake();
  }
  void send(Sending sending) {
    {
      const std::lock_guard lock(mutex_);
      sending_.push_back(std::move(sending));
    }
    wake();
  }
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  }
  // Once the loop is draining, it waits for the last call to be answered,
  // and is woken after each.
  void drain() { draining_ = true; }
  void answered() {
    if (draining_) wake();
  }
  // Moves what was handed over into the loop's own lists, and clears the wake.
  void take(std::vector<Parked>& parked, std::vector<Sending>& sending) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(wake_.get(), &count, sizeof count);
    const std::lock_guard lock(mutex_);
    std::move(parked_.begin(), parked_.end(), std::back_inserter(parked));
    std::move(sending_.begin(), sending_.end(), std::back_inserter(sending));
    parked_.clear();
    sending_.clear();
  }
  bool empty() {
    const std::lock_guard lock(mutex_);
    return parked_.empty() && sending_.empty();
  }

 private:
  FileDescriptor wake_;
  std::atomic<bool> draining_{false};
  std::mutex mutex_;
  std::vector<Parked> parked_;
  std::vector<Sending> sending_;
};

// A connection whose request line is still arriving.
struct Pending {
  FileDescriptor connection;
  std::string bytes;
  Clock::time_point accepted;
  bool done = false;
};

int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  // Rounded up, so that poll() does not wake just before `when`.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

enum class Sent { all, some, failed };

// Writes what the non-blocking `fd` takes now of what is left of `sending`.
Sent sendSome(Sending& sending) {
  while (sending.sent < sending.line.size()) {
    const ssize_t n = Platform::sendWithoutSignal(sending.call.connection.get(),
                                                  sending.line.data() + sending.sent,
                                                  sending.line.size() - sending.sent);
    if (n > 0) {
      sending.sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::some;
    return Sent::failed;
  }
  return Sent::all;
}

// The reply's line, shorter than the kLineLimit bytes that mivo-mcp reads: a
// longer text (a huge imported transcript, say) is cut, and says so.
std::optional<std::string> replyLine(AgentWire::Reply reply) {
  constexpr auto kLimit = static_cast<std::size_t>(AgentWire::kLineLimit);
  constexpr std::string_view kCutNote =
      "\n[Cut short: the rest is more than Mivo sends in one reply.]\n";
  auto encoded = AgentWire::encode(reply);
  std::size_t keep = reply.text.size();
  while (auto* line = std::get_if<std::string>(&encoded)) {
    if (line->size() < kLimit) return std::move(*line);
    // Escapes make a line longer than its text: keep the share that fits,
    // with room for the note, and cut again if the kept part escapes worse.
    keep = keep * (kLimit - 1024) / line->size();
    // The text is cut where it lies, and the line too long let go before
    // the next is made: a reply of megabytes is held twice at most.
    encoded = std::string();
    keep = utf8Boundary(reply.text, keep);
    reply.text.resize(keep);
    reply.text += kCutNote;
    encoded = AgentWire::encode(reply);
  }
  return std::nullopt;
}

// One worker's answer to one piece of work: the reply goes out now when the
// client takes it whole, else the event loop finishes sending it; a call
// that waits for a job goes to the event loop to be parked.
class Answering {
 public:
  Answering(Work& work, Mailbox& mailbox, const Log& log, const ServeOptions& options)
      : work_(work), mailbox_(mailbox), log_(log), options_(options) {}

  void setCall(std::string_view client, std::string_view tool) {
    work_.call.client = client;
    work_.call.tool = tool;
  }

  // Sends `reply` and logs the call with `outcome`, once it has gone out.
  void reply(AgentWire::Reply reply, std::string_view outcome) {
    handedOn_ = true;
    std::optional<std::string> line = replyLine(std::move(reply));
    if (!line) {
      work_.call.log(log_, "reply not delivered");
      return;
    }
    Sending sending{std::move(work_.call), std::move(*line), 0, std::string(outcome),
                    Clock::now() + std::chrono::seconds(options_.replySeconds)};
    switch (sendSome(sending)) {
      case Sent::all: sending.call.log(log_, outcome); return;
      case Sent::failed: sending.call.log(log_, "reply not delivered"); return;
      case Sent::some: mailbox_.send(std::move(sending)); return;
    }
  }

  // Sends a tool's reply, logged as "error" or "ok" as it says.
  void toolReply(AgentWire::Reply answered) {
    const bool isError = answered.isError;
    reply(std::move(answered), isError ? "error" : "ok");
  }

  void park(JobWait wait) {
    handedOn_ = true;
    mailbox_.park({std::move(work_.call), std::move(wait)});
  }

  // For the worker's catch-all: a fault of the app itself (an exception
  // other than Error, which answer() turns into a reply) gets an error reply
  // that names it, unless the call has been handed on already, and a line
  // in the log that does not (what an exception says may quote an
  // argument). Call it inside the catch block. Never throws: should even
  // this fail, for want of memory, the connection closes unanswered.
  void fault() noexcept {
    try {
      if (handedOn_)
        work_.call.log(log_, "internal fault after the reply");
      else
        reply({"Mivo could not answer: " + faultMessage() + ".", true}, "internal fault");
    } catch (...) {
    }
  }

 private:
  Work& work_;
  Mailbox& mailbox_;
  const Log& log_;
  const ServeOptions& options_;
  bool handedOn_ = false;
};

void answerWork(Work& work, ToolContext& context, Mailbox& mailbox, const Log& log,
                const ServeOptions& options) {
  Answering answering(work, mailbox, log, options);
  try {
    if (work.waited) {
      answering.toolReply(answerAfterWait(*work.waited, context));
      return;
    }
    if (!work.line) {
      answering.reply({"Mivo answers only AI apps of its own user.", true},
                      "refused: another user");
      return;
    }
    const auto request = AgentWire::decodeRequest(*work.line);
    if (auto* error = std::get_if<AgentWire::DecodingError>(&request)) {
      answering.reply({"Mivo could not read the request: " + error->message, true}, "bad request");
      return;
    }
    const auto& call = std::get<AgentWire::Request>(request);
    answering.setCall(call.client, call.tool);
    auto answered = answer(call, context);
    if (auto* wait = std::get_if<JobWait>(&answered)) {
      answering.park(std::move(*wait));
      return;
    }
    answering.toolReply(std::move(std::get<AgentWire::Reply>(answered)));
  } catch (...) {
    // The worker's one catch-all: it goes on with the next call.
    answering.fault();
  }
}

// Reads what `pending` has sent so far, without waiting. Hands it to `queue`
// once its line is complete (or the client has stopped sending, or the line
// has reached the limit: then what came is the request, as for
// AgentWire::readLine). Marks it done when it has left the pending ones.
void readRequest(Pending& pending, Queue& queue, const Log& log) {
  constexpr auto kLimit = static_cast<std::size_t>(AgentWire::kLineLimit);
  char buffer[AgentWire::kReadBufferSize];
  bool ended = false;
  while (pending.bytes.size() < kLimit) {
    const ssize_t n = ::recv(pending.connection.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      ended = true;
      break;
    }
    const auto count = static_cast<std::size_t>(n);
    if (const void* feed = std::memchr(buffer, '\n', count)) {
      pending.bytes.append(buffer,
                           static_cast<std::size_t>(static_cast<const char*>(feed) - buffer));
      break;
    }
    pending.bytes.append(buffer, count);
  }
  pending.done = true;
  if (ended && pending.bytes.empty()) {
    logCall(log, "?", "?", "no request", Clock::now() - pending.accepted);
    return;
  }
  if (pending.bytes.size() > kLimit) pending.bytes.resize(kLimit);
  queue.push({{std::move(pending.connection), pending.accepted}, std::move(pending.bytes), {}});
}

// The event loop: the listening socket, the connections whose request is
// still arriving, the calls parked until their job ends, and the replies
// still being written; and, once stopping, the calls in hand until they are
// answered or the grace runs out.
class Loop {
 public:
  Loop(int listener, int stop, const std::vector<std::unique_ptr<ItemStore>>& stores,
       TranscriptionJobs* jobs, const ServeOptions& options, const Log& log, Queue& queue,
       Mailbox& mailbox)
      : listener_(listener),
        stop_(stop),
        stores_(stores),
        jobs_(jobs),
        options_(options),
        log_(log),
        queue_(queue),
        mailbox_(mailbox) {}

  void run() {
    // After poll() says a connection waits, it may be gone by the accept().
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
    while (true) {
      const Clock::time_point now = Clock::now();
      wake_ = Clock::time_point::max();
      mailbox_.take(parked_, sending_);
      dropSlowRequests(now);
      resumeParked(now);
      dropSlowReaders(now);
      dropOverHeld();
      if (stopping_ &&
          ((parked_.empty() && sending_.empty() && queue_.idle() && mailbox_.empty()) ||
           now >= graceEnds_))
        break;
      if (!waitForEvents(now)) break;
    }
    for (const Sending& sending : sending_) sending.call.log(log_, "reply not delivered");
    for (const Parked& parked : parked_) parked.call.log(log_, "not answered: stopping");
  }

 private:
  void dropSlowRequests(Clock::time_point now) {
    const auto requestTime = std::chrono::seconds(options_.requestSeconds);
    for (Pending& connection : pending_) {
      if (now - connection.accepted >= requestTime) {
        logCall(log_, "?", "?", "request too slow", now - connection.accepted);
        connection.done = true;
      } else {
        wake_ = std::min(wake_, connection.accepted + requestTime);
      }
    }
    std::erase_if(pending_, [](const Pending& connection) { return connection.done; });
  }

  // Calls whose wait is over go back to the workers, to be answered.
  void resumeParked(Clock::time_point now) {
    std::erase_if(parked_, [&](Parked& parked) {
      if (!waitIsOver(parked.wait, *jobs_, now)) {
        if (jobs_->progress(*parked.wait.job).written) wake_ = std::min(wake_, parked.wait.until);
        return false;
      }
      queue_.push({std::move(parked.call), std::nullopt, std::move(parked.wait)});
      return true;
    });
  }

  void dropSlowReaders(Clock::time_point now) {
    std::erase_if(sending_, [&](Sending& sending) {
      const Clock::time_point deadline =
          stopping_ ? std::min(sending.deadline, graceEnds_) : sending.deadline;
      if (now < deadline) {
        wake_ = std::min(wake_, deadline);
        return false;
      }
      sending.call.log(log_, "reply not delivered");
      return true;
    });
  }

  // Replies held for clients that read slowly, or not at all, take at most
  // heldReplyBytes between them (a hundred clients that never read a reply
  // of megabytes held hundreds of them): the oldest go first.
  void dropOverHeld() {
    std::size_t held = 0;
    for (const Sending& sending : sending_) held += sending.line.size() - sending.sent;
    if (held <= options_.heldReplyBytes) return;
    for (Sending& sending : sending_) {
      if (held <= options_.heldReplyBytes) break;
      held -= sending.line.size() - sending.sent;
      sending.call.log(log_, "reply not delivered");
      sending.done = true;
    }
    std::erase_if(sending_, [](const Sending& sending) { return sending.done; });
  }

  // One poll() and what it found. False when the loop cannot go on.
  bool waitForEvents(Clock::time_point now) {
    const bool accepting = !stopping_ && now >= acceptFrom_;
    if (!stopping_ && !accepting) wake_ = std::min(wake_, acceptFrom_);
    if (stopping_) wake_ = std::min(wake_, graceEnds_);
    fds_.assign({{stopping_ ? -1 : stop_, POLLIN, 0},
                 {accepting ? listener_ : -1, POLLIN, 0},
                 {mailbox_.fd(), POLLIN, 0},
                 {jobs_ != nullptr ? jobs_->changes() : -1, POLLIN, 0}});
    constexpr std::size_t kFixed = 4;
    for (const Pending& connection : pending_)
      fds_.push_back({connection.connection.get(), POLLIN, 0});
    for (const Sending& sending : sending_)
      fds_.push_back({sending.call.connection.get(), POLLOUT, 0});
    const int timeout = wake_ == Clock::time_point::max() ? -1 : millisecondsUntil(wake_, now);
    if (::poll(fds_.data(), fds_.size(), timeout) < 0) return errno == EINTR;
    if (fds_[0].revents != 0) {
      beginStop();
      return true;
    }
    if (fds_[3].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t read = ::read(jobs_->changes(), &count, sizeof count);
    }
    // The connections first: fds_[kFixed + i] is pending_[i], then sending_,
    // until a new one is added.
    for (std::size_t i = 0; i < pending_.size(); ++i)
      if (fds_[kFixed + i].revents != 0) readRequest(pending_[i], queue_, log_);
    const std::size_t sendingAt = kFixed + pending_.size();
    for (std::size_t i = 0; i < sending_.size(); ++i) {
      Sending& sending = sending_[i];
      if (fds_[sendingAt + i].revents == 0) continue;
      const Sent sent = sendSome(sending);
      if (sent == Sent::some) continue;
      sending.call.log(log_, sent == Sent::all ? sending.outcome : "reply not delivered");
      sending.done = true;
    }
    std::erase_if(sending_, [](const Sending& sending) { return sending.done; });
    if (fds_[1].revents & POLLIN) {
      acceptAll();
    } else if (fds_[1].revents != 0) {
      // The listening socket failed: serving ends, as after a stop.
      beginStop();
    }
    return true;
  }

  void acceptAll() {
    const Clock::time_point now = Clock::now();
    while (true) {
      FileDescriptor connection(Platform::acceptConnection(listener_, true));
      if (!connection) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          acceptFrom_ = now + kAcceptPause;
        return;
      }
      // Checked before a byte is read: another user's request is never read.
      if (!AgentWire::peerIsTrusted(connection.get()))
        queue_.push({{std::move(connection), now}, std::nullopt, {}});
      else
        pending_.push_back({std::move(connection), {}, now});
    }
  }

  // Connections still sending their request are closed unanswered; the
  // calls in hand are answered within the grace.
  void beginStop() {
    stopping_ = true;
    mailbox_.drain();
    pending_.clear();
    // A long search would hold up the stop too: end the ones running.
    for (const auto& store : stores_) store->interrupt();
    // Every job ends, and with it every call waiting for one: they are
    // answered through the workers.
    if (jobs_ != nullptr) jobs_->stop();
    graceEnds_ = Clock::now() + kStopGrace;
  }

  int listener_, stop_;
  const std::vector<std::unique_ptr<ItemStore>>& stores_;
  TranscriptionJobs* jobs_;
  const ServeOptions& options_;
  const Log& log_;
  Queue& queue_;
  Mailbox& mailbox_;
  std::vector<Pending> pending_;
  std::vector<Parked> parked_;
  std::vector<Sending> sending_;
  std::vector<pollfd> fds_;
  Clock::time_point wake_{}, acceptFrom_{}, graceEnds_ = Clock::time_point::max();
  bool stopping_ = false;
};

}  // namespace

void serve(int listener, int stop, const std::vector<std::unique_ptr<ItemStore>>& stores,
           TranscriptionJobs* jobs, const ServeOptions& options) {
  // A reply of megabytes is mapped, and handed back whole when it is freed.
  // Left to itself, glibc raises this threshold past the size of the first
  // such reply freed, and each worker's heap then keeps the largest replies
  // it has made, long after it sent them.
  ::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  const Log log{options.logFd};
  Queue queue;
  Mailbox mailbox;
  std::vector<std::thread> workers;
  try {
    for (const auto& store : stores) {
      // A wait for another program's write lock ends with the stop.
      store->stopWaitsOn(stop);
      // The last of several workers answers no searches: however many run,
      // a listing or one item's call is answered at once.
      const bool quickOnly = stores.size() > 1 && &store == &stores.back();
      workers.emplace_back([&queue, &mailbox, &log, &options, &store, jobs, quickOnly] {
        // Each call has a catch-all of its own (answerWork()'s), so only a
        // fault between calls gets here: it ends this worker, and the others
        // answer on. A call it had taken closes unanswered; a stop waits its
        // grace for it, and ends.
        runGuarded(log, "a worker", [&] {
          ToolContext context{*store, options.now, jobs, {}, {}, options.library, options.version};
          while (std::optional<Work> work = queue.pop(quickOnly)) {
            answerWork(*work, context, mailbox, log, options);
            queue.done();
            mailbox.answered();
          }
        });
      });
    }
  } catch (const std::system_error& error) {
    queue.close();
    for (std::thread& worker : workers) worker.join();
    throw Error(std::string("cannot start the workers: ") + error.what());
  }
  Loop(listener, stop, stores, jobs, options, log, queue, mailbox).run();
  queue.close();
  for (std::thread& worker : workers) worker.join();
}

}  // namespace mivo::app
