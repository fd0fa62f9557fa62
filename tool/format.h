// SPDX-License-Identifier: BSD-3-Clause
// Number formatting for the spectrum file, byte for byte what printf writes.
#pragma once

namespace korvel {

// Room that one formatted number needs, sign and exponent included.
inline constexpr int number_room = 32;

// As printf("%d"); writes at p and returns the end.
char *put_int(char *p, int v);
// As printf("%e") and printf("%.6e"): "-1.234567e+08", "0.000000e+00", "inf", "-nan".
char *put_e6(char *p, double v);

}  // namespace korvel
