// What the fuzz targets share: a check that stops the run with a message, so
// that libFuzzer keeps the input that broke a property.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace mivo::fuzzing {

inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

inline std::string_view textOf(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// True when `line` is one line: not empty, its only line feed at its end.
inline bool isOneLine(std::string_view line) {
  return !line.empty() && line.find('\n') == line.size() - 1;
}

}  // namespace mivo::fuzzing
