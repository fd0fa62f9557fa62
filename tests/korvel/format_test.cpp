// SPDX-License-Identifier: BSD-3-Clause
// The writer's number formatting against snprintf, on tricky values and on
// random bit patterns.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "format.h"

namespace {

// Compares the text from put_e6 and put_int with what snprintf prints, character for character.
// Doubles pass through two helpers, one for each side, and from_bits supplies bit patterns that
// are awkward to write as literals. The value returned by the writer bounds the string, so the
// tests rely on no terminating zero in its buffer.
std::string ours_e(double v) {
  char buf[korvel::number_room];
  return std::string(buf, korvel::put_e6(buf, v));
}

// glibc's printf; Windows' spells every nan without its sign, where korvel
// writes what Linux writes.
std::string printf_e(double v, const char *format) {
#ifdef _WIN32
  // The sign has to come from signbit, because every ordered comparison with a nan is false.
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
#endif
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

double from_bits(std::uint64_t bits) {
  double v;
  // Copies the pattern unchanged; a cast would convert the integer's numeric value instead.
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

TEST(Format, TrickyValuesAsPrintfWritesThem) {
  // Values just under 10 test whether rounding carries into a new digit and exponent:
  // 9.9999994999999 must stay 9.999999e+00. The two from_bits entries are nans with differing
  // signs and payloads.
  const double values[] = {0.0,
                           -0.0,
                           1,
                           -1,
                           9.9999995,
                           9.9999994999999,
                           0.5e-6,
                           1.0000005,
                           1.0000015,
                           2.5e-7,
                           123456789012345678.0,
                           1e100,
                           1e-100,
                           DBL_MAX,
                           -DBL_MAX,
                           DBL_MIN,
                           4.9406564584124654e-324,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN(),
                           from_bits(0x7ff0000000000001ULL),
                           from_bits(0xfff8000000000123ULL),
                           3.141592653589793,
                           1.5707963267948966,
                           999999.5,
                           9999995e-6};
  for (double v : values) {
    EXPECT_EQ(ours_e(v), printf_e(v, "%e")) << printf_e(v, "%a");
    EXPECT_EQ(ours_e(v), printf_e(v, "%.6e")) << printf_e(v, "%a");
  }
}

TEST(Format, RandomDoublesAsPrintfWritesThem) {
  // The fixed seed repeats the same values on each run, so a failure can be reproduced.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-1e6, 1e6);
  for (int i = 0; i < 200000; ++i) {
    // Odd rounds take any bit pattern, including nans and subnormals; even ones scale by 10^-20 to
    // 10^19. The cast comes before the subtraction because unsigned arithmetic would wrap below
    // zero.
    double v = (i % 2) ? from_bits(rng()) : u(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20);
    ASSERT_EQ(ours_e(v), printf_e(v, "%e")) << printf_e(v, "%a");
  }
}

TEST(Format, IntegersAsPrintfWritesThem) {
  std::mt19937 rng(3);
  // INT_MIN has no positive counterpart in int, and pairs such as 99 and 100 sit where the digit
  // count changes.
  std::vector<int> values = {0, 1, -1, 9, 10, 99, 100, INT_MAX, INT_MIN, 8192, 524288};
  for (int i = 0; i < 10000; ++i) values.push_back(static_cast<int>(rng()));
  for (int v : values) {
    char buf[korvel::number_room], want[32];
    std::snprintf(want, sizeof want, "%d", v);
    ASSERT_EQ(std::string(buf, korvel::put_int(buf, v)), want);
  }
}

}  // namespace
