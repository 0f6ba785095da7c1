// Where the app keeps its files unless the command line says otherwise: the
// XDG base directories when they are absolute paths, else the home folder's
// defaults, the home folder found as the socket's default place finds it
// (AgentWire::homeFolder()).
#pragma once

#include <map>
#include <string>

namespace mivo::app {

// The library: "Mivo/library.sqlite" in XDG_DATA_HOME, else in the home
// folder's ".local/share".
std::string defaultLibraryPath(const std::map<std::string, std::string>& environment);

// A background app's log: "Mivo/mivo-app.log" in XDG_STATE_HOME, else in the
// home folder's ".local/state".
std::string defaultLogPath(const std::map<std::string, std::string>& environment);

// Transcription results the app could not save before it stopped, kept for
// the next start: "Mivo/unsaved-results.jsonl" beside the log.
std::string defaultRecoveryPath(const std::map<std::string, std::string>& environment);

}  // namespace mivo::app
