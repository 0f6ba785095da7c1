#include "library/read_double.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

// Only where the standard library has no std::from_chars for a double.
#if !defined(__cpp_lib_to_chars)
namespace mivo {

std::from_chars_result readDouble(const char* first, const char* last, double& value) {
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string text(first, last);
  char* end = nullptr;
  errno = 0;
  const double d = ::strtod_l(text.c_str(), &end, cLocale);
  const char* stop = first + (end - text.c_str());
  if (stop == first) return {first, std::errc::invalid_argument};
  if (errno == ERANGE && std::isinf(d)) return {stop, std::errc::result_out_of_range};
  value = d;
  return {stop, std::errc()};
}

}  // namespace mivo
#endif
