// Decimal text to the nearest double, where the standard library may lack
// the call for it: std::from_chars for floating point came to libc++ only in
// release 20, years after libstdc++ had it.
#pragma once

#include <charconv>

namespace mivo {

// std::from_chars(first, last, value) with its default (general) format.
// Without it, strtod_l() in the "C" locale stands in, whose decimal point no
// setlocale() moves: the same nearest double, a zero or subnormal for a
// number too small, and result_out_of_range only for one too large. Meant
// for text already checked to be a plain decimal number (strtod_l() would
// also read "inf", hexadecimal and leading spaces).
#if defined(__cpp_lib_to_chars)
inline std::from_chars_result readDouble(const char* first, const char* last, double& value) {
  return std::from_chars(first, last, value);
}
#else
std::from_chars_result readDouble(const char* first, const char* last, double& value);
#endif

}  // namespace mivo
