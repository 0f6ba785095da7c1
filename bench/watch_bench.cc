// How long a saved note takes to show in search while mivo-app serves: a
// kept folder of --notes notes, then --saves saves, one at a time, each of a
// note with a word no other holds; after each, search_library is asked for
// the word every few milliseconds until it finds the note. Prints the
// median and the worst delay from the save to the answer that finds it.
//   mivo_watch_bench [--app PATH] [--notes N] [--saves N]
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "library/agent_wire.h"
#include "library/json_value.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs a shell command line and returns what it wrote; throws when it fails.
std::string run(const std::string& commandLine) {
  FILE* pipe = ::popen(commandLine.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + commandLine);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (::pclose(pipe) != 0) throw std::runtime_error(commandLine + " failed");
  return out;
}

bool finds(const std::string& word, const std::string& socket) {
  const auto arguments = mivo::JSONValue::parse(R"({"query":")" + word + "\"}");
  const auto outcome =
      mivo::AgentWire::send({"Benchmark", "search_library", *arguments}, socket, 10);
  const auto* reply = std::get_if<mivo::AgentWire::Reply>(&outcome);
  return reply != nullptr && reply->text.find("(id ") != std::string::npos;
}

void writeNote(const std::string& path, int number, const std::string& word) {
  std::ofstream(path) << "# Note " << number << "\n\nNotes on the plan for the " << word
                      << " review, and the budget.\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string app = "build/app/mivo-app";
  int notes = 1000, saves = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--app") app = argv[i + 1];
    if (option == "--notes") notes = std::stoi(argv[i + 1]);
    if (option == "--saves") saves = std::stoi(argv[i + 1]);
  }
  app = std::filesystem::absolute(app).string();
  char pattern[] = "/tmp/mivo-watch-bench-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string folder = dir + "/notes", library = dir + "/library.sqlite";
  const std::string socket = dir + "/agent.sock";
  ::setenv("MIVO_MCP_SOCKET", socket.c_str(), 1);
  std::filesystem::create_directories(folder);
  // Notes written an hour ago: a file changed in the last seconds is read
  // again by the next sync (its time is not trusted yet), which would make
  // the app's first sync read every note.
  const auto anHourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < notes; ++i) {
    const std::string path = folder + "/note" + std::to_string(i) + ".md";
    writeNote(path, i, "w" + std::to_string(i) + "x");
    std::filesystem::last_write_time(path, anHourAgo);
  }
  run(app + " folders add --library " + library + " " + folder + " >/dev/null 2>&1");
  const pid_t pid = std::stoi(
      run(app + " serve --background --library " + library + " --log " + dir + "/app.log"));

  std::vector<double> delays;
  for (int i = 0; i < saves; ++i) {
    const int number = i % notes;
    const std::string word = "saved" + std::to_string(i) + "x";
    const auto saved = Clock::now();
    writeNote(folder + "/note" + std::to_string(number) + ".md", number, word);
    while (!finds(word, socket)) {
      if (Clock::now() - saved > std::chrono::seconds(30)) {
        std::cerr << "save " << i << " not found after 30 s\n";
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - saved).count());
  }
  // Waits for the app to end before its folder goes.
  const int gone = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ::kill(pid, SIGTERM);
  pollfd exited{gone, POLLIN, 0};
  if (gone >= 0) ::poll(&exited, 1, 10'000);
  std::sort(delays.begin(), delays.end());
  std::printf("%d saves in a folder of %d notes: save to search, median %.0f ms, worst %.0f ms\n",
              saves, notes, delays[delays.size() / 2], delays.back());
  std::filesystem::remove_all(dir);
  return 0;
}
