#include "app/serving/listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/store/item_store.h"
#include "app/tools/tool_replies.h"
#include "app/transcription/transcription_jobs.h"
#include "library/agent_wire.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

constexpr std::size_t kLoggedNameLimit = 60;

class Log {
 public:
  explicit Log(int fd) : fd_(fd) {}
  // Writes one line; the client's name is shown without control characters
  // and cut short, and no argument is ever shown.
  void call(std::string_view client, std::string_view tool, std::string_view outcome,
            std::chrono::steady_clock::duration took) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    std::string line =
        std::string(when) + " \"" + printable(client) + "\" " + printable(tool) + " " +
        std::string(outcome) + " " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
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

// Connections accepted and not yet taken by a worker.
class Queue {
 public:
  void push(FileDescriptor connection) {
    {
      const std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(connection));
    }
    ready_.notify_one();
  }
  // An empty descriptor once closed.
  FileDescriptor pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !waiting_.empty(); });
    if (closed_) return {};
    FileDescriptor next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
  }
  void close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<FileDescriptor> waiting_;
  bool closed_ = false;
};

// The reply's line, shorter than the kLineLimit bytes that mivo-mcp reads: a
// longer text (a huge imported transcript, say) is cut, and says so.
std::optional<std::string> replyLine(const AgentWire::Reply& reply) {
  constexpr auto kLimit = static_cast<std::size_t>(AgentWire::kLineLimit);
  auto encoded = AgentWire::encode(reply);
  AgentWire::Reply cut{{}, reply.isError};
  std::size_t keep = reply.text.size();
  while (auto* line = std::get_if<std::string>(&encoded)) {
    if (line->size() < kLimit) return std::move(*line);
    // Escapes make a line longer than its text: keep the share that fits,
    // with room for the note, and cut again if the kept part escapes worse.
    keep = keep * (kLimit - 1024) / line->size();
    keep = utf8Boundary(reply.text, keep);
    cut.text = reply.text.substr(0, keep) +
               "\n[Cut short: the rest is more than Mivo sends in one reply.]\n";
    encoded = AgentWire::encode(cut);
  }
  return std::nullopt;
}

void answerConnection(int fd, ToolContext& context, Log& log) {
  const auto started = std::chrono::steady_clock::now();
  auto sendAndLog = [&](std::string_view client, std::string_view tool,
                        const AgentWire::Reply& reply, std::string_view outcome) {
    const std::optional<std::string> line = replyLine(reply);
    const bool sent = line && AgentWire::writeAll(*line, fd);
    log.call(client, tool, sent ? outcome : "reply not delivered",
             std::chrono::steady_clock::now() - started);
  };
  if (!AgentWire::peerIsTrusted(fd)) {
    sendAndLog("?", "?", {"Mivo answers only AI apps of its own user.", true},
               "refused: another user");
    return;
  }
  const std::optional<std::string> line = AgentWire::readLine(fd, AgentWire::kLineLimit);
  if (!line) {
    log.call("?", "?", "no request", std::chrono::steady_clock::now() - started);
    return;
  }
  auto request = AgentWire::decodeRequest(*line);
  if (auto* error = std::get_if<AgentWire::DecodingError>(&request)) {
    sendAndLog("?", "?", {"Mivo could not read the request: " + error->message, true},
               "bad request");
    return;
  }
  const auto& call = std::get<AgentWire::Request>(request);
  const AgentWire::Reply reply = answer(call, context);
  sendAndLog(call.client, call.tool, reply, reply.isError ? "error" : "ok");
}

}  // namespace

void serve(int listener, int stop, const std::vector<std::unique_ptr<ItemStore>>& stores,
           TranscriptionJobs* jobs, const ServeOptions& options) {
  Log log(options.logFd);
  Queue queue;
  std::vector<std::thread> workers;
  for (const auto& store : stores) {
    workers.emplace_back([&queue, &log, &options, &store, jobs] {
      ToolContext context{*store, options.now, jobs, {}, {}, options.library, options.version};
      while (FileDescriptor connection = queue.pop()) {
        // A client that connects and says nothing holds only its worker, and
        // only for so long.
        timeval limit{options.receiveSeconds, 0};
        ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        answerConnection(connection.get(), context, log);
      }
    });
  }

  pollfd fds[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
  while (true) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents & POLLIN) {
      FileDescriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (connection) queue.push(std::move(connection));
    } else if (fds[0].revents != 0) {
      break;
    }
  }
  // A long search would hold up the stop too: end the ones running.
  for (const auto& store : stores) store->interrupt();
  // Before the workers are joined: one that waits for a job would otherwise
  // hold up the stop for as long as its wait.
  if (jobs != nullptr) jobs->stop();
  queue.close();
  for (std::thread& worker : workers) worker.join();
}

}  // namespace mivo::app
