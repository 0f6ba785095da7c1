#include "app/serving/listener.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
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
#include "app/tools/tool_replies.h"
#include "app/transcription/transcription_jobs.h"
#include "library/agent_wire.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

constexpr std::size_t kLoggedNameLimit = 60;

// Allocations of this many bytes and more are mapped on their own.
constexpr int kMappedFrom = 1024 * 1024;

class Log {
 public:
  explicit Log(int fd) : fd_(fd) {}
  // Writes one line; the client's name is shown without control characters
  // and cut short, and no argument is ever shown.
  void call(std::string_view client, std::string_view tool, std::string_view outcome,
            std::chrono::steady_clock::duration took) {
    const std::string when = formatLogTime(std::time(nullptr));
    std::string line =
        when + " \"" + printable(client) + "\" " + printable(tool) + " " + std::string(outcome) +
        " " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
        " ms\n";
    const std::lock_guard lock(mutex_);
    AgentWire::writeAll(line, fd_);
  }

 private:
  static std::string printable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, kLoggedNameLimit)) {
      const auto byte = static_cast<unsigned char>(c);
      out += byte < 0x20 || byte == 0x7f || c == '"' ? '?' : c;
    }
    return out;
  }

  int fd_;
  std::mutex mutex_;
};

using Clock = std::chrono::steady_clock;

// While accept() finds no descriptor left, the listener is left alone this
// long, so that the loop waits for descriptors to free up instead of spinning.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// After a stop, a reply still being written gets this long to go out.
constexpr auto kStopGrace = std::chrono::milliseconds(500);

// A complete request, ready for a worker.
struct Work {
  FileDescriptor connection;
  std::optional<std::string> line;  // nullopt: the peer is of another user
  Clock::time_point accepted;
};

// Requests read and not yet taken by a worker.
class Queue {
 public:
  void push(Work work) {
    {
      const std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(work));
    }
    ready_.notify_one();
  }
  // nullopt once closed; what is still waiting then is dropped.
  std::optional<Work> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !waiting_.empty(); });
    if (closed_) return std::nullopt;
    Work next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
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
  bool closed_ = false;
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

// Writes `bytes` to the non-blocking `fd`, waiting for room until
// `deadline`; once `stop` is readable, for at most kStopGrace more. False
// when the client has gone or did not take the bytes in time.
bool sendLine(std::string_view bytes, int fd, int stop, Clock::time_point deadline) {
  bool stopping = false;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
    if (::poll(fds, stopping ? 1 : 2, millisecondsUntil(deadline, now)) < 0 && errno != EINTR)
      return false;
    if (!stopping && fds[1].revents != 0) {
      stopping = true;
      deadline = std::min(deadline, Clock::now() + kStopGrace);
    }
  }
  return true;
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

// One connection's call while it is answered: whom and what it is for, for
// the log, and whether its reply has gone out.
class Answering {
 public:
  Answering(Work& work, int stop, Log& log, const ServeOptions& options)
      : work_(work), stop_(stop), log_(log), options_(options) {}

  void setCall(std::string_view client, std::string_view tool) {
    client_ = client;
    tool_ = tool;
  }

  // Sends `reply` and logs the call with `outcome`.
  void reply(AgentWire::Reply reply, std::string_view outcome) {
    replied_ = true;
    const std::optional<std::string> line = replyLine(std::move(reply));
    const bool sent = line && sendLine(*line, work_.connection.get(), stop_,
                                       Clock::now() + std::chrono::seconds(options_.replySeconds));
    log_.call(client_, tool_, sent ? outcome : "reply not delivered",
              Clock::now() - work_.accepted);
  }

  // For the worker's catch-all: a fault of the app itself (an exception
  // other than Error, which answer() turns into a reply) gets an error reply
  // that names it, unless the call's reply has gone out already, and a line
  // in the log that does not (what an exception says may quote an
  // argument). Call it inside the catch block. Never throws: should even
  // this fail, for want of memory, the connection closes unanswered.
  void fault() noexcept {
    try {
      if (replied_)
        log_.call(client_, tool_, "internal fault after the reply", Clock::now() - work_.accepted);
      else
        reply({"Mivo could not answer: " + faultMessage() + ".", true}, "internal fault");
    } catch (...) {
    }
  }

 private:
  Work& work_;
  int stop_;
  Log& log_;
  const ServeOptions& options_;
  std::string_view client_ = "?", tool_ = "?";
  bool replied_ = false;
};

void answerConnection(Work& work, int stop, ToolContext& context, Log& log,
                      const ServeOptions& options) {
  Answering answering(work, stop, log, options);
  // Outside the try: the fault's log line names the call.
  std::variant<AgentWire::Request, AgentWire::DecodingError> request;
  try {
    if (!work.line) {
      answering.reply({"Mivo answers only AI apps of its own user.", true},
                      "refused: another user");
      return;
    }
    request = AgentWire::decodeRequest(*work.line);
    if (auto* error = std::get_if<AgentWire::DecodingError>(&request)) {
      answering.reply({"Mivo could not read the request: " + error->message, true}, "bad request");
      return;
    }
    const auto& call = std::get<AgentWire::Request>(request);
    answering.setCall(call.client, call.tool);
    AgentWire::Reply reply = answer(call, context);
    const bool isError = reply.isError;
    answering.reply(std::move(reply), isError ? "error" : "ok");
  } catch (...) {
    // The worker's one catch-all: it goes on with the next call.
    answering.fault();
  }
}

// Reads what `pending` has sent so far, without waiting. Hands it to `queue`
// once its line is complete (or the client has stopped sending, or the line
// has reached the limit: then what came is the request, as for
// AgentWire::readLine). Marks it done when it has left the pending ones.
void readRequest(Pending& pending, Queue& queue, Log& log) {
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
    log.call("?", "?", "no request", Clock::now() - pending.accepted);
    return;
  }
  if (pending.bytes.size() > kLimit) pending.bytes.resize(kLimit);
  queue.push({std::move(pending.connection), std::move(pending.bytes), pending.accepted});
}

}  // namespace

void serve(int listener, int stop, const std::vector<std::unique_ptr<ItemStore>>& stores,
           TranscriptionJobs* jobs, const ServeOptions& options) {
  // A reply of megabytes is mapped, and handed back whole when it is freed.
  // Left to itself, glibc raises this threshold past the size of the first
  // such reply freed, and each worker's heap then keeps the largest replies
  // it has made, long after it sent them.
  ::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  Log log(options.logFd);
  Queue queue;
  std::vector<std::thread> workers;
  try {
    for (const auto& store : stores) {
      workers.emplace_back([&queue, &log, &options, &store, jobs, stop] {
        ToolContext context{*store, options.now, jobs, {}, {}, options.library, options.version};
        while (std::optional<Work> work = queue.pop())
          answerConnection(*work, stop, context, log, options);
      });
    }
  } catch (const std::system_error& error) {
    queue.close();
    for (std::thread& worker : workers) worker.join();
    throw Error(std::string("cannot start the workers: ") + error.what());
  }

  // After poll() says a connection waits, it may be gone by the accept().
  ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
  const auto requestTime = std::chrono::seconds(options.requestSeconds);
  std::vector<Pending> pending;
  std::vector<pollfd> fds;
  Clock::time_point acceptFrom{};
  while (true) {
    Clock::time_point now = Clock::now();
    Clock::time_point wake = Clock::time_point::max();
    for (Pending& connection : pending) {
      if (now - connection.accepted >= requestTime) {
        log.call("?", "?", "request too slow", now - connection.accepted);
        connection.done = true;
      } else {
        wake = std::min(wake, connection.accepted + requestTime);
      }
    }
    std::erase_if(pending, [](const Pending& connection) { return connection.done; });

    const bool accepting = now >= acceptFrom;
    if (!accepting) wake = std::min(wake, acceptFrom);
    fds.assign({{stop, POLLIN, 0}, {accepting ? listener : -1, POLLIN, 0}});
    for (const Pending& connection : pending)
      fds.push_back({connection.connection.get(), POLLIN, 0});
    const int timeout = wake == Clock::time_point::max() ? -1 : millisecondsUntil(wake, now);
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    // Pending connections first: fds[i + 2] is pending[i] until a new one is added.
    for (std::size_t i = 0; i < pending.size(); ++i)
      if (fds[i + 2].revents != 0) readRequest(pending[i], queue, log);
    if (fds[1].revents & POLLIN) {
      now = Clock::now();
      while (true) {
        FileDescriptor connection(
            ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection) {
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            acceptFrom = now + kAcceptPause;
          break;
        }
        // Checked before a byte is read: another user's request is never read.
        if (!AgentWire::peerIsTrusted(connection.get()))
          queue.push({std::move(connection), std::nullopt, now});
        else
          pending.push_back({std::move(connection), {}, now});
      }
    } else if (fds[1].revents != 0) {
      break;
    }
  }
  // Connections still sending their request are closed unanswered.
  pending.clear();
  // A long search would hold up the stop too: end the ones running.
  for (const auto& store : stores) store->interrupt();
  // Wake the calls in hand, so that the stop is not held up by their waits:
  // one waiting for its transcription job is answered at once.
  if (jobs != nullptr) jobs->stop();
  queue.close();
  for (std::thread& worker : workers) worker.join();
}

}  // namespace mivo::app
