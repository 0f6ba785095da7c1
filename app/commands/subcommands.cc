// The table of mivo-app's subcommands: all that the option parser, `mivo-app
// --help`, `mivo-app NAME --help` and the shell completion know of each.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "app/commands/command.h"
#include "app/commands/registration.h"
#include "app/store/local_time.h"
#include "app/transcription/transcription_settings.h"
#include "library/agent_tools.h"

namespace mivo::app {
namespace {

using AgentTools::kLimitDefault;

// Help lines fit this many columns; an option's text starts at the second.
constexpr std::size_t kHelpWidth = 80;
constexpr std::size_t kOptionColumn = 16;

// One option's help for text that is not all written here: the option, then
// `text` broken at spaces (never inside "quotes") to fit kHelpWidth, each
// line after the first indented to kOptionColumn.
std::string optionHelp(std::string_view option, std::string_view text) {
  std::string out(option);
  out.resize(kOptionColumn, ' ');
  std::size_t column = kOptionColumn;
  bool lineEmpty = true;
  while (!text.empty()) {
    std::size_t end = 0;
    for (bool quoted = false; end < text.size() && (quoted || text[end] != ' '); ++end)
      if (text[end] == '"') quoted = !quoted;
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!lineEmpty && column + 1 + word.size() > kHelpWidth) {
      out += "\n" + std::string(kOptionColumn, ' ');
      column = kOptionColumn;
      lineEmpty = true;
    }
    if (!lineEmpty) out += ' ', ++column;
    out += word;
    column += word.size();
    lineEmpty = false;
  }
  return out + "\n";
}

// "0 to 170": a range of whole numbers as the help names it.
std::string range(int low, int high) { return std::to_string(low) + " to " + std::to_string(high); }

// One row per subcommand: its name, its usage, a one-line summary, the
// options it takes ("=" when they take a value), the rest of its help, and
// the function that runs it.
const Subcommand kSubcommands[] = {
    {"serve", "serve [--library FILE] [--background] [--log FILE]",
     "answer mivo-mcp's tool calls on the socket until stopped", "--library= --background --log=",
     "Listens where mivo-mcp looks: MIVO_MCP_SOCKET when set (a full path), else\n"
     "~/.local/share/Mivo/agent.sock. A --library file that is not there yet is\n"
     "made empty; a library is served by one app at a time. SIGINT or SIGTERM (or\n"
     "mivo-app stop) end it, and so does the library's file being deleted or\n"
     "replaced.\n\n"
     "--background    return once the app serves, printing its process id; it\n"
     "                then logs to a file, by default Mivo/mivo-app.log in\n"
     "                XDG_STATE_HOME (or ~/.local/state)\n"
     "--log FILE      write the call log and messages to FILE\n"
     "--library FILE  the library to serve; by default Mivo/library.sqlite in\n"
     "                XDG_DATA_HOME (or ~/.local/share)\n",
     serveCommand},
    {"import",
     "import [--library FILE] [--kind KIND] [--date DATE] [--title TITLE]\n"
     "       [--app APP] [--source PATH-OR-LINK] FILE...",
     "add the items in text, Markdown and JSON files to the library",
     "--library= --kind= --date= --title= --app= --source=",
     "A .json file holds one item, an array of them or {\"items\": [...]}; any other\n"
     "file is one item. A --library file that is not there yet is made empty.\n\n"
     "--library FILE  the library to add to; else the one the app on the socket\n"
     "                serves, else the default one (see mivo-app serve --help)\n"
     "--kind KIND     dictation, note, meeting or transcript (.md files are notes)\n" +
         optionHelp("--date DATE",
                    "the date; else a note's front matter's, or the file's modification "
                    "time. DATE is " +
                        std::string(kDateForms)) +
         optionHelp("--title TITLE",
                    "the title; else a note's front matter's or first heading, or the file's "
                    "name") +
         "--app APP       the app a dictation went to, or a meeting's call app\n"
         "--source PATH-OR-LINK  a transcript's source; else the file's path\n",
     importCommand},
    {"folders",
     "folders [--library FILE]\n"
     "folders add [--library FILE] [--kind KIND] [--ignore PATTERN]...\n"
     "            DIR\n"
     "folders remove [--library FILE] DIR",
     "list, keep or stop keeping folders the library follows", "--library= --kind= --ignore=",
     "A kept folder's Markdown, text and captions files are items of the library,\n"
     "kept in step with the files by mivo-app sync and, while the app serves, as\n"
     "soon as they change: new files are added, changed ones replace their items\n"
     "(keeping their ids) and the items of files gone leave. A folder that is\n"
     "missing (a disk not mounted) changes nothing until it is back. A kept\n"
     "folder may lie inside another: each file belongs to the innermost.\n\n"
     "add DIR         keep DIR, and sync it at once; a --library file that is not\n"
     "                there yet is made empty\n"
     "remove DIR      stop keeping DIR; the items of its files leave the library\n"
     "--kind KIND     with add: every file is an item of this kind (else .md files\n"
     "                are notes, .vtt and .srt transcripts, and .txt is skipped);\n"
     "                without it or with note, captions that name their speakers\n"
     "                are meetings, and a video's subtitles its transcript\n"
     "--ignore PATTERN\n" +
         optionHelp("",
                    "with add, again for each: pass over the paths that match, written as a "
                    "line of a .gitignore (\"Templates/\", \"*.tmp\", \"/Archive/**\"); so "
                    "do the lines of .mivoignore at the folder's top, and a notes app's excluded "
                    "files (.obsidian/app.json)") +
         "--library FILE  the library (see mivo-app serve --help)\n",
     foldersCommand},
    {"sync", "sync [--library FILE]", "bring the items of every kept folder in step with its files",
     "--library=",
     "Reads only the files whose size or modification time changed since the last\n"
     "sync, and names each file it skips once, counting it at the syncs after. A\n"
     "serving app syncs at its start and then whenever a file changes.\n",
     syncCommand},
    {"settings",
     "settings [--library FILE] [access on|off] [KIND on|off]\n"
     "         [transcriber COMMAND-LINE|none] [video-fetcher COMMAND-LINE|none]\n"
     "         [wait SECONDS] [time-limit SECONDS]...",
     "show or change the library's settings", "--library=",
     "Without --library, the settings of the library the running app serves, else\n"
     "of the default library. KIND is dictation, note, meeting or transcript. A\n"
     "COMMAND-LINE is one argument: words split at spaces, \"double quotes\" group,\n"
     "{file}, {url} and {out} are filled in, and no shell runs it.\n\n"
     "--library FILE  the library whose settings to show or change\n"
     "access on|off   whether AI apps may read the library at all\n"
     "KIND on|off     whether AI apps may read items of that kind\n"
     "transcriber     the command that transcribes a recording ({file})\n"
     "video-fetcher   the command that fetches a YouTube video ({url})\n" +
         optionHelp("wait", "seconds a call waits for its transcription (" +
                                range(0, kMaxWaitSeconds) + "; AI apps give up on a call after " +
                                std::to_string(kClientTimeoutSeconds) + " s)") +
         "time-limit      seconds one run of a command may take\n",
     settingsCommand},
    {"status", "status", "say where mivo-mcp looks for the app and whether one answers there", "",
     "Shows the socket mivo-mcp uses in this environment, the app that answers there\n"
     "(its process id, library and version) and that library's settings, and warns\n"
     "about settings that keep AI apps from reaching it. Exits with status 0 when a\n"
     "tool call would reach an app, 1 when it would not.\n",
     statusCommand},
    {"connect", "connect [--style STYLE]",
     "print what an AI app needs to start mivo-mcp, ready to paste", "--style=",
     "Prints how to register this install's mivo-mcp, by its absolute path, in each\n"
     "form AI apps read, each after its style's name and the files that hold it.\n"
     "The \"env\" with MIVO_MCP_SOCKET is there only when this environment sets a\n"
     "socket other than the default.\n\n" +
         optionHelp("--style STYLE", "print only this style's text, to paste or to save: " +
                                         registrationStyleNames()),
     connectCommand},
    {"stop", "stop", "stop the app that serves the socket", "",
     "Asks the app on mivo-mcp's socket for its process id, sends it SIGTERM and\n"
     "waits (up to 5 s) until it has gone. Exits with status 1 when no app serves\n"
     "there, and when that process is not a mivo-app holding the socket.\n",
     stopCommand},
    {"list", "list [--library FILE] [--kind KIND]... [--after DATE] [--before DATE] [--limit N]",
     "print the newest items, one line each", "--library= --kind= --after= --before= --limit=",
     "Prints id, kind, local date and title of the newest items, and \"(running)\" or\n"
     "\"(failed)\" for a transcription job's transcript. The library must exist.\n"
     "Without --library, list, show, delete and export read the library the app on\n"
     "the socket serves, else the default one.\n\n"
     "--kind KIND     only items of this kind; give it again for more kinds\n" +
         optionHelp("--after DATE",
                    "only items from this date on; DATE is " + std::string(kDateForms)) +
         "--before DATE   only items before this date\n" +
         optionHelp("--limit N", "how many at most, any positive number (" +
                                     std::to_string(kLimitDefault) + " by default)"),
     listCommand},
    {"show", "show [--library FILE] ID", "print one item in the JSON import form", "--library=",
     "Prints every field of the item, in the form import reads, so it can be edited\n"
     "and imported again.\n",
     showCommand},
    {"delete", "delete [--library FILE] ID...", "delete items", "--library=",
     "Deletes the items with their segments, lists and search entries. An unknown id\n"
     "deletes nothing and is named.\n",
     deleteCommand},
    {"export", "export [--library FILE] [--kind KIND]...",
     "write the library in the JSON import form to standard output", "--library= --kind=",
     "One item per line, oldest first. Importing an export into a new library and\n"
     "exporting that gives the same bytes. Transcripts still running or failed are\n"
     "left out.\n",
     exportCommand},
};

}  // namespace

std::span<const Subcommand> subcommands() { return kSubcommands; }

}  // namespace mivo::app
