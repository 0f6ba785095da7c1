/*
 * Starts a child program with posix_spawn and links its standard input, output and error to this
 * process through pipes. The constructor works out which descriptor each of the child's numbers
 * gets, builds the argument list and the environment, then spawns the child. Its own pipe ends go
 * into input_, output_ and errors_. finish() drives those ends with poll() until output and error
 * have both ended, then calls wait(), which reaps the child and clears pid_. A Process that has
 * not been waited for is killed and reaped when it is destroyed or assigned over.
 */
#include "testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

// The C library's environment array, which environmentWith() uses as the base of the child's
// environment.
extern char** environ;

namespace mivo::testkit {
namespace {

// Throws with whatever errno the failing call left, so it must run before anything else can change
// errno.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// This process's environment with `changes` made.
std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // An entry is dropped when its name, the text before the first '=', is a key in changes,
    // whether that change sets the name or removes it; an entry with no '=' is compared whole,
    // since find gives npos and substr then takes everything.
    if (!changes.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
  }
  // Set values are appended after the kept entries, and nullopt ones were only used to drop
  // entries above; e.g. PATH=/bin with {PATH: nullopt, A: "1"} leaves only A=1 of those names.
  for (const auto& [name, value] : changes)
    if (value) entries.push_back(name + "=" + *value);
  return entries;
}

// Builds the null-terminated char* array posix_spawn expects; the pointers point into `strings`,
// so that vector must stay alive and unchanged until the spawn.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Process::Process(const Launch& launch) {
  if (launch.argv.empty()) throw std::invalid_argument("a launch without argv");
  // The child's ends of its pipes, open here until it has started.
  std::vector<FileDescriptor> childEnds;
  // Each standard stream that is not mapped in launch.descriptors gets its own pipe; a mapped
  // stream is the caller's business, and our end for it stays empty.
  std::map<int, int> targets = launch.descriptors;
  for (int target : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (targets.contains(target)) continue;
    Pipe pipe = makePipe();
    if (!pipe.read) fail("cannot make a pipe");
    const bool isInput = target == STDIN_FILENO;
    // The child reads standard input, so it takes that pipe's read end and we keep the write end;
    // for output and error the ends are the other way round.
    FileDescriptor childEnd = std::move(isInput ? pipe.read : pipe.write);
    FileDescriptor& ourEnd = isInput ? input_ : target == STDOUT_FILENO ? output_ : errors_;
    ourEnd = std::move(isInput ? pipe.write : pipe.read);
    // Only the child's ends of standard input and output become non-blocking; standard error stays
    // blocking.
    if (launch.nonBlocking && target != STDERR_FILENO) ::fcntl(childEnd.get(), F_SETFL, O_NONBLOCK);
    // The child's end is the source for this target, and childEnds keeps it open until the
    // constructor returns, after the spawn has copied it.
    targets[target] = childEnd.get();
    childEnds.push_back(std::move(childEnd));
  }

  std::vector<std::string> words;
  // operator>> splits the wrapper at whitespace, so an unset or blank variable leaves words empty
  // and the program runs unwrapped.
  if (const char* wrapper = launch.underWrapper ? std::getenv("MIVO_SERVER_WRAPPER") : nullptr) {
    std::istringstream split(wrapper);
    for (std::string word; split >> word;) words.push_back(word);
  }
  const bool wrapped = !words.empty();
  std::string file = launch.program.empty() ? launch.argv[0] : launch.program;
  if (wrapped) {
    // Wrapped, the command line becomes the wrapper words, then the program file, then argv[1...],
    // and the wrapper's first word is the file run; e.g. wrapper "valgrind -q", program /x and
    // argv {a, b} give "valgrind -q /x b".
    words.push_back(file);
    words.insert(words.end(), launch.argv.begin() + 1, launch.argv.end());
    file = words[0];
  } else {
    words = launch.argv;
  }
  std::vector<char*> argv = pointersTo(words);
  std::vector<std::string> entries = environmentWith(launch.environment);
  std::vector<char*> envp = pointersTo(entries);

  // Every descriptor is first copied above all the target numbers, so that
  // putting one in place never overwrites another still to be placed, and
  // one already at its number is still passed (dup2 onto itself would leave
  // its close-on-exec flag set).
  const int above = std::max(STDERR_FILENO, targets.rbegin()->first) + 1;
  std::vector<FileDescriptor> copies;
  for (const auto& [target, source] : targets) {
    // F_DUPFD_CLOEXEC takes the lowest free number at or above `above` and marks the copy
    // close-on-exec, so only the dup2 onto the target reaches the child; e.g. targets {0,1,2,5}
    // give above = 6.
    copies.emplace_back(::fcntl(source, F_DUPFD_CLOEXEC, above));
    if (!copies.back()) fail("cannot pass descriptor " + std::to_string(source));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // copies was filled in the same key order in which targets is walked here, so each copy pairs
  // with its own target.
  auto copy = copies.begin();
  for (const auto& [target, source] : targets)
    posix_spawn_file_actions_adddup2(&actions, (copy++)->get(), target);
  // A wrapper, or a program named only by argv[0], is looked up on PATH; an explicit program path
  // is run as given.
  const bool search = wrapped || launch.program.empty();
  const int error =
      search ? posix_spawnp(&pid_, file.c_str(), &actions, nullptr, argv.data(), envp.data())
             : posix_spawn(&pid_, file.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number rather than setting errno, so that number goes into the
  // system_error.
  if (error != 0) {
    pid_ = -1;
    throw std::system_error(error, std::generic_category(), "cannot start " + file);
  }
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      errors_(std::move(other.errors_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // Moving *this into a local Process makes that local's destructor kill and reap the old child
    // at the end of this block, and leaves *this empty, ready to take other's state.
    const Process ended(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    errors_ = std::move(other.errors_);
  }
  return *this;
}

Process::~Process() {
  // A Process that was moved from, waited for or never started has pid_ -1 and is left alone.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int Process::wait() {
  // Our end of standard input is closed first, so a child that reads until end of file can finish
  // instead of waiting for more input.
  input_.reset();
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Clearing pid_ keeps the destructor from killing or waiting a second time.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProcessRun finish(Process& process, std::string_view input,
                  std::optional<std::size_t> closeOutputAfter) {
  ::signal(SIGPIPE, SIG_IGN);
  FileDescriptor& in = process.input();
  FileDescriptor& out = process.output();
  FileDescriptor& err = process.errors();
  // Writes wait for room only in poll(), so a child that neither reads nor
  // ends its output cannot hold this process in a write.
  if (in) ::fcntl(in.get(), F_SETFL, O_NONBLOCK);
  // With nothing to write, the input is closed at once and the child sees end of file.
  if (input.empty()) in.reset();

  ProcessRun run;
  std::size_t written = 0;
  char buffer[65536];
  while (out || err) {
    // A closed descriptor has the number -1, which poll ignores, so this fixed array works as the
    // streams close one by one.
    pollfd fds[3] = {{in.get(), POLLOUT, 0}, {out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    // Any poll error other than EINTR ends the loop and goes straight to wait.
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in && fds[0].revents != 0) {
      const ssize_t n = ::write(in.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // EAGAIN means the pipe filled up after poll, so the rest is tried on a later round; e.g.
      // 100000 bytes taken 65536 at a time resume from offset 65536.
      if ((n < 0 && errno != EAGAIN) || written == input.size()) in.reset();
    }
    for (int i = 1; i < 3; ++i) {
      FileDescriptor& fd = i == 1 ? out : err;
      if (!fd || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      // End of file (zero) and a read error both close the stream.
      if (n <= 0) {
        fd.reset();
        continue;
      }
      (i == 1 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
      // run.out can pass the threshold by up to one read; e.g. with 10 and a 30-byte read it holds
      // all 30 bytes.
      if (i == 1 && closeOutputAfter && run.out.size() >= *closeOutputAfter) fd.reset();
    }
  }
  // Waiting only after both streams have ended means a child that writes more than a pipe holds is
  // not left stuck on a full pipe.
  run.status = process.wait();
  return run;
}

}  // namespace mivo::testkit
