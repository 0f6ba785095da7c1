#include "app/import/file_types.h"

#include <algorithm>
#include <filesystem>

#include "app/import/captions.h"
#include "app/import/import_form.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

std::vector<Item> one(Item item) {
  std::vector<Item> items;
  items.push_back(std::move(item));
  return items;
}

std::vector<Item> textItem(std::string content, const std::string& path, const TextImport& options,
                           const FileTimes& times, std::vector<std::string>& faults) {
  return one(itemFromText(std::move(content), path, options, times, faults));
}

std::vector<Item> webVTTItem(std::string content, const std::string& path,
                             const TextImport& options, const FileTimes& times,
                             std::vector<std::string>&) {
  return one(itemFromCaptions(content, CaptionForm::webVTT, path, options, times));
}

std::vector<Item> subRipItem(std::string content, const std::string& path,
                             const TextImport& options, const FileTimes& times,
                             std::vector<std::string>&) {
  return one(itemFromCaptions(content, CaptionForm::subRip, path, options, times));
}

std::vector<Item> importFormItems(std::string content, const std::string& path, const TextImport&,
                                  const FileTimes&, std::vector<std::string>&) {
  return itemsFromJSON(content, path);
}

std::vector<Item> importLineItems(std::string content, const std::string& path, const TextImport&,
                                  const FileTimes&, std::vector<std::string>&) {
  return itemsFromJSONLines(content, path);
}

std::vector<FileType> buildFileTypes() {
  constexpr auto text = Encoding::text;
  constexpr auto binary = Encoding::binary;
  return {
      {"text", {".txt"}, FileForm::text, std::nullopt, text, textItem},
      {"Markdown", {".md", ".markdown"}, FileForm::text, Kind::note, text, textItem},
      {"captions", {".vtt"}, FileForm::captions, Kind::transcript, text, webVTTItem},
      {"captions", {".srt"}, FileForm::captions, Kind::transcript, text, subRipItem},
      {"JSON", {".json"}, FileForm::importForm, std::nullopt, text, importFormItems},
      {"JSON", {".jsonl", ".ndjson"}, FileForm::importLines, std::nullopt, text, importLineItems},
      {"MP3", {".mp3"}, FileForm::recording, Kind::transcript, binary, nullptr},
      {"M4A", {".m4a"}, FileForm::recording, Kind::transcript, binary, nullptr},
      {"WAV", {".wav"}, FileForm::recording, Kind::transcript, binary, nullptr},
      {"AIFF", {".aif", ".aiff"}, FileForm::recording, Kind::transcript, binary, nullptr},
      {"FLAC", {".flac"}, FileForm::recording, Kind::transcript, binary, nullptr},
      {"MP4", {".mp4"}, FileForm::recording, Kind::transcript, binary, nullptr},
      {"MOV", {".mov"}, FileForm::recording, Kind::transcript, binary, nullptr},
      // A drawing plugin keeps its shapes as JSON in a Markdown file, whose
      // only "text" is their labels under a heading of its own.
      {"drawing", {".excalidraw.md", ".canvas"}, FileForm::drawing, std::nullopt, text, nullptr},
  };
}

// What a file is read as when its name tells nothing, or a kind is given
// to a file of the import form.
const FileType& plainText() {
  static const FileType& type = *fileTypeOf("plain.txt");
  return type;
}

}  // namespace

const std::vector<FileType>& fileTypes() {
  static const std::vector<FileType> types = buildFileTypes();
  return types;
}

const FileType* fileTypeOf(std::string_view path) {
  const std::string name = asciiLowerCase(std::filesystem::path(path).filename().string());
  const FileType* found = nullptr;
  std::size_t longest = 0;
  for (const FileType& type : fileTypes())
    for (std::string_view extension : type.extensions)
      if (name.size() > extension.size() && name.ends_with(extension) &&
          extension.size() > longest) {
        found = &type;
        longest = extension.size();
      }
  return found;
}

const char* neverReadReason(const FileType& type) {
  return type.form == FileForm::drawing ? "is a drawing, not a note" : nullptr;
}

bool holdsOneItem(FileForm form) { return form == FileForm::text || form == FileForm::captions; }

bool needsKind(const FileType& type) { return holdsOneItem(type.form) && !type.kind; }

const FileType* folderFileType(std::string_view path, const std::optional<Kind>& kind) {
  const FileType* type = fileTypeOf(path);
  if (type == nullptr || type->form == FileForm::recording || neverReadReason(*type) != nullptr)
    return nullptr;
  if (!kind) return needsKind(*type) ? nullptr : type;
  return holdsOneItem(type->form) ? type : &plainText();
}

const FileType& namedFileType(std::string_view path, const std::optional<Kind>& kind) {
  const FileType* drawing = fileTypeOf(path);
  if (drawing != nullptr && neverReadReason(*drawing) != nullptr) return *drawing;
  const FileType* type = folderFileType(path, kind);
  return type != nullptr ? *type : plainText();
}

std::string fileTypeNames(std::initializer_list<FileForm> forms, std::string_view conjunction) {
  std::vector<std::string_view> names;
  for (const FileType& type : fileTypes())
    if (std::find(forms.begin(), forms.end(), type.form) != forms.end() &&
        std::find(names.begin(), names.end(), type.name) == names.end())
      names.push_back(type.name);
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " " + std::string(conjunction) + " " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace mivo::app
