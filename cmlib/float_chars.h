#pragma once
// Floating-point to_chars where the C++ library has it (libstdc++ 11 on);
// before that (Debian 11's libstdc++ 10) snprintf, which gives the same bytes
// in the C locale: to_chars with a precision is specified as printf, and the
// shortest form is the first precision that reads back as the same double.
// VOSTRANE_NO_FLOAT_CHARS takes the fallback anywhere, for its tests.
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace vostrane {

inline char* put_double(char* p, char* end, double v, std::chars_format f, int precision)
{
#if defined(__cpp_lib_to_chars) && !defined(VOSTRANE_NO_FLOAT_CHARS)
    return std::to_chars(p, end, v, f, precision).ptr;
#else
    const char* spec = f == std::chars_format::scientific ? "%.*e" : f == std::chars_format::fixed ? "%.*f" : "%.*g";
    const int n = std::snprintf(p, static_cast<std::size_t>(end - p), spec, precision, v);
    return n < 0 || n >= end - p ? end : p + n;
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
    return p + n;
#endif
}

}  // namespace vostrane
