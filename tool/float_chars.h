// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Floating-point to_chars with a precision, and from_chars, where the C++
// library has them (libstdc++ 11 on); before that (Debian 11's libstdc++ 10)
// snprintf and strtof, which give the same bytes and values in the C locale
// these programs run in: the standard defines to_chars with a precision as printf.
// VOSTRANE_NO_FLOAT_CHARS takes the fallback anywhere, for its tests.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvel {

inline char *put_double(char *p, char *end, double v, std::chars_format f, int precision) {
#if defined(__cpp_lib_to_chars) && !defined(VOSTRANE_NO_FLOAT_CHARS)
  return std::to_chars(p, end, v, f, precision).ptr;
#else
  const char *format = f == std::chars_format::scientific ? "%.*e" : f == std::chars_format::fixed ? "%.*f" : "%.*g";
  const int n = std::snprintf(p, static_cast<std::size_t>(end - p), format, precision, v);
  return n < 0 || n >= end - p ? end : p + n;
#endif
}

}  // namespace korvel
