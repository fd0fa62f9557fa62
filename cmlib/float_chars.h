// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Floating-point to_chars where the C++ library has it (libstdc++ 11 on);
// before that (Debian 11's libstdc++ 10) snprintf, which gives the same bytes
// in the C locale: the standard defines to_chars with a precision as printf, and the
// shortest form is the first precision that reads back as the same double.
// VOSTRANE_NO_FLOAT_CHARS takes the fallback anywhere, for its tests.
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vostrane {

#if !defined(__cpp_lib_to_chars) || defined(VOSTRANE_NO_FLOAT_CHARS)
// The host may have set a locale whose decimal point isn't '.': the text is
// the C locale's whatever the process's.
inline char* c_locale_point(char* p, int n)
{
    const char* point = std::localeconv()->decimal_point;
    if (n <= 0 || (point[0] == '.' && point[1] == 0)) return p + (n > 0 ? n : 0);
    char* at = static_cast<char*>(std::memchr(p, point[0], static_cast<std::size_t>(n)));
    if (at) {
        const std::size_t width = std::strlen(point);
        *at = '.';
        std::memmove(at + 1, at + width, static_cast<std::size_t>(p + n - (at + width)));
        n -= static_cast<int>(width - 1);
    }
    return p + n;
}
#endif

inline char* put_double(char* p, char* end, double v, std::chars_format f, int precision)
{
#if defined(__cpp_lib_to_chars) && !defined(VOSTRANE_NO_FLOAT_CHARS)
    return std::to_chars(p, end, v, f, precision).ptr;
#else
    const char* format = f == std::chars_format::scientific ? "%.*e" : f == std::chars_format::fixed ? "%.*f" : "%.*g";
    const int n = std::snprintf(p, static_cast<std::size_t>(end - p), format, precision, v);
    return n < 0 || n >= end - p ? end : c_locale_point(p, n);
#endif
}

inline char* put_shortest(char* p, char* end, double v)
{
#if defined(__cpp_lib_to_chars) && !defined(VOSTRANE_NO_FLOAT_CHARS)
    return std::to_chars(p, end, v).ptr;
#else
    int n = 0;
    for (int precision = 1; precision <= 17; ++precision) {
        n = std::snprintf(p, static_cast<std::size_t>(end - p), "%.*g", precision, v);
        if (n < 0 || n >= end - p) return end;
        if (std::strtod(p, nullptr) == v) break;
    }
    return c_locale_point(p, n);
#endif
}

}  // namespace vostrane
