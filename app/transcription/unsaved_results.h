// Transcription results the app could not save into the library before it
// stopped (another program held the library's write lock), kept in a file
// of the user's state folder until the next start saves them.
//
// The file holds one JSON object a line, one result each, for whichever
// library the app served:
//   {"library": path, "id": ..., "title": ..., "source": ..., "date": epoch
//    seconds, "state": "done" or "failed", "text": ..., "failure": ...}
// The file and its folder must be the user's own and writable by no one
// else; the file is made with mode 0600 and never opened through a symbolic
// link, since it holds the person's words.
#pragma once

#include <string>
#include <vector>

#include "app/store/item.h"

namespace mivo::app {

// Adds `results` (transcripts as their jobs ended) of the library at
// `library` to the file at `path`, making its folder, and any missing above
// it, with mode 0700. Throws Error saying why when the file cannot be
// written, or it or its folder is not the user's alone.
void keepUnsaved(const std::string& path, const std::string& library,
                 const std::vector<Item>& results);

// The results the file at `path` keeps for `library`, in the order they
// were kept; none when there is no file. Throws Error when it cannot be
// read, it or its folder is not the user's alone, or a line is not a result.
std::vector<Item> unsavedResults(const std::string& path, const std::string& library);

// Leaves in the file at `path`, of the results of `library`, only `left`
// (the others kept there untouched), replacing it whole; removes it when
// nothing is left. Throws Error when it cannot be rewritten.
void replaceUnsaved(const std::string& path, const std::string& library,
                    const std::vector<Item>& left);

}  // namespace mivo::app
