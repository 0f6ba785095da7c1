// Command lines the person sets up for the transcriber and the video fetcher,
// and how they become an argument vector. No shell takes part at any point:
// a command line is a list of words, the first of which names the program
// (looked up on PATH when it holds no "/").
//
// Written form, as `mivo-app settings` takes it: words are separated by
// spaces or tabs; a double quote starts a group that runs to the next double
// quote and may hold spaces and tabs; the quotes themselves are dropped, and
// a group may sit inside a word (-o"my file" is the one word -omy file).
// Nothing else is special: no backslash escapes, single quotes, $, ~, *, ;,
// | or redirections. A text that starts with "[" is instead read as a JSON
// array of strings, one per word, for words that must hold a double quote.
//
// Stored form, in the library's settings: the JSON array of the words.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/error.h"

namespace mivo::app {

using CommandWords = std::vector<std::string>;

// The words of a written command line. Throws an Error on an unclosed
// double quote, a JSON array that is not all strings, and a line without
// words.
CommandWords parseCommandLine(std::string_view text);

// The words written back so that parseCommandLine() gives them again: words
// holding spaces or tabs in double quotes, or the JSON array when a word
// holds a double quote or is empty.
std::string formatCommandLine(const CommandWords& words);

// The stored form and back; readStoredCommand() gives no words for text that
// is not a JSON array of strings.
std::string storedCommand(const CommandWords& words);
CommandWords readStoredCommand(std::string_view stored);

// A placeholder and the text it stands for, such as {"{file}", path}.
using Placeholder = std::pair<std::string_view, std::string_view>;

// Each word with every placeholder in it replaced by its text, in one pass
// from left to right, so text put in is never searched again and never split:
// there are as many words out as in.
CommandWords substitute(const CommandWords& words, const std::vector<Placeholder>& values);

// True when some word holds `placeholder`.
bool mentions(const CommandWords& words, std::string_view placeholder);

}  // namespace mivo::app
