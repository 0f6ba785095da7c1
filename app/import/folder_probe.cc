#include "app/import/folder_probe.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/import/folder_sync.h"

namespace mivo::app {
namespace {

// The answers, shared by the caller and the threads: a thread left behind
// still has them to write into.
struct Answers {
  explicit Answers(std::size_t count) : present(count) {}

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::optional<bool>> present;
  std::size_t left = present.size();
};

bool presentOrNot(const KeptFolder& folder) noexcept {
  try {
    return folderPresent(folder);
  } catch (...) {
    // Out of memory, say: not there to sync, as far as can be seen.
    return false;
  }
}

}  // namespace

std::vector<std::optional<bool>> probeFolders(const std::vector<KeptFolder>& folders,
                                              std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const auto answers = std::make_shared<Answers>(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto probe = [answers, folder = folders[i], i] {
      const bool present = presentOrNot(folder);
      const std::lock_guard lock(answers->mutex);
      answers->present[i] = present;
      --answers->left;
      answers->arrived.notify_all();
    };
    try {
      std::thread(probe).detach();
    } catch (const std::system_error&) {
      // No thread to be had: asked here, waiting as long as it takes.
      probe();
    }
  }
  std::unique_lock lock(answers->mutex);
  answers->arrived.wait_until(lock, deadline, [&] { return answers->left == 0; });
  return answers->present;
}

}  // namespace mivo::app
