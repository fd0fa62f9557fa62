// SPDX-License-Identifier: BSD-3-Clause
#include "format.h"

#include "float_chars.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace korvel {

char *put_int(char *p, int v) { return std::to_chars(p, p + number_room, v).ptr; }

char *put_e6(char *p, double v) {
  // printf spells the non-finite values in lower case with the sign of the
  // value, nan included; written by hand so they don't depend on to_chars.
  if (!std::isfinite(v)) {
    if (std::signbit(v)) *p++ = '-';
    std::memcpy(p, std::isnan(v) ? "nan" : "inf", 3);
    return p + 3;
  }
  return put_double(p, p + number_room, v, std::chars_format::scientific, 6);
}

}  // namespace korvel
