#include "app/transcription/unsaved_results.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/error.h"
#include "app/store/owned_file.h"
#include "library/agent_wire.h"
#include "library/file_descriptor.h"
#include "library/json_value.h"

namespace mivo::app {
namespace {

[[noreturn]] void failed(const std::string& what, const std::string& path) {
  throw Error("cannot " + what + " " + path + ": " + std::strerror(errno));
}

std::string nameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string lineOf(const std::string& library, const Item& result) {
  return JSONValue::object({
                               {"library", JSONValue::string(library)},
                               {"id", JSONValue::string(result.id)},
                               {"title", JSONValue::string(result.title)},
                               {"source", JSONValue::string(result.source)},
                               {"date", JSONValue::number(static_cast<double>(result.date))},
                               {"state", JSONValue::string(std::string(stateName(result.state)))},
                               {"text", JSONValue::string(result.text)},
                               {"failure", JSONValue::string(result.failure)},
                           })
      .line();
}

// The line's library and result; throws Error when it is not one.
std::pair<std::string, Item> resultOf(std::string_view line, const std::string& path) {
  const std::optional<JSONValue> value = JSONValue::parse(line);
  const auto text = [&](const char* key) -> std::string {
    const JSONValue* member = value ? value->member(key) : nullptr;
    const auto string = member ? member->stringValue() : std::nullopt;
    if (!string) throw Error("the file " + path + " holds a line that is not a kept result");
    return std::string(*string);
  };
  Item result;
  result.kind = Kind::transcript;
  result.id = text("id");
  result.title = text("title");
  result.source = text("source");
  result.text = text("text");
  result.failure = text("failure");
  const std::optional<TranscriptState> state = stateNamed(text("state"));
  const JSONValue* date = value->member("date");
  if (!state || date == nullptr || !date->intValue())
    throw Error("the file " + path + " holds a line that is not a kept result");
  result.state = *state;
  result.date = *date->intValue();
  return {text("library"), std::move(result)};
}

// Every line of the file, or none when there is none.
std::vector<std::string> linesOf(const std::string& path) {
  const FileDescriptor folder = openOwnedFolderOf(path, false);
  if (!folder) return {};
  const FileDescriptor file = openOwnedFileIn(folder, path, O_RDONLY);
  if (!file) return {};
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; (n = ::read(file.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed("read", path);
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
    if (end > start) lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

void keepUnsaved(const std::string& path, const std::string& library,
                 const std::vector<Item>& results) {
  if (results.empty()) return;
  const FileDescriptor folder = openOwnedFolderOf(path, true);
  const FileDescriptor file = openOwnedFileIn(folder, path, O_WRONLY | O_CREAT | O_APPEND);
  std::string lines;
  for (const Item& result : results) lines += lineOf(library, result);
  if (!AgentWire::writeAll(lines, file.get()) || ::fsync(file.get()) != 0) failed("write", path);
}

std::vector<Item> unsavedResults(const std::string& path, const std::string& library) {
  std::vector<Item> results;
  for (const std::string& line : linesOf(path)) {
    auto [kept, result] = resultOf(line, path);
    if (kept == library) results.push_back(std::move(result));
  }
  return results;
}

void replaceUnsaved(const std::string& path, const std::string& library,
                    const std::vector<Item>& left) {
  std::string lines;
  for (const std::string& line : linesOf(path))
    if (resultOf(line, path).first != library) lines += line + "\n";
  for (const Item& result : left) lines += lineOf(library, result);
  const FileDescriptor folder = openOwnedFolderOf(path, false);
  if (!folder) return;
  const std::string name = nameOf(path);
  if (lines.empty()) {
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) failed("remove", path);
    return;
  }
  // A new file put in place whole: a stop halfway leaves the old one.
  const std::string next = name + ".new";
  ::unlinkat(folder.get(), next.c_str(), 0);
  const FileDescriptor file =
      openOwnedFileIn(folder, path + ".new", O_WRONLY | O_CREAT | O_EXCL | O_TRUNC);
  if (!AgentWire::writeAll(lines, file.get()) || ::fsync(file.get()) != 0) failed("write", path);
  if (::renameat(folder.get(), next.c_str(), folder.get(), name.c_str()) != 0)
    failed("replace", path);
}

}  // namespace mivo::app
