// Asking whether kept folders are there without waiting on a file system
// that does not answer (a network share whose server went away), for the
// commands that only describe the folders.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "app/store/item_store.h"

namespace mivo::app {

// folderPresent() of each of `folders`, in order, asked all at once, each on
// a thread of its own, and waited for at most `wait` in all: a folder whose
// file system has not answered by then is nullopt. The thread of such a
// folder is left to end when its file system answers; it holds a copy of
// the folder and its answer, nothing of the caller's.
std::vector<std::optional<bool>> probeFolders(const std::vector<KeptFolder>& folders,
                                              std::chrono::milliseconds wait);

}  // namespace mivo::app
