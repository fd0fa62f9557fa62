// SPDX-License-Identifier: BSD-3-Clause
// Window values and sums, and the removal of the least-squares line.
#include <gtest/gtest.h>

#include <vector>

#include "korvel.h"

namespace {

std::vector<double> values(korvel::window_fn w, int N) {
  // The window functions add each value they return to the global wsum, so it must start at zero
  // and each index be asked for just once; the callers then check wsum as the sum of this run.
  korvel::wsum = 0;
  std::vector<double> v;
  for (int i = 0; i < N; ++i) v.push_back(w(i, N));
  return v;
}

TEST(Window, ValuesOverEightPoints) {
  struct {
    korvel::window_fn window;
    std::vector<double> want;
  } cases[] = {
      {korvel::win_bartlett, {0, 2 / 7., 4 / 7., 6 / 7., 6 / 7., 4 / 7., 2 / 7., 0}},
      {korvel::win_parzen, {2 / 9., 4 / 9., 6 / 9., 8 / 9., 8 / 9., 6 / 9., 4 / 9., 2 / 9.}},
      {korvel::win_square, {1, 1, 1, 1, 1, 1, 1, 1}},
      {korvel::win_welch, {32 / 81., 1 - 25 / 81., 1 - 9 / 81., 1 - 1 / 81., 1 - 1 / 81., 1 - 9 / 81., 1 - 25 / 81., 32 / 81.}},
  };
  // Bartlett divides the distance from the middle, 3.5, by 3.5 and so reaches 0 at the ends;
  // Parzen and Welch divide by 4.5 and do not. At i = 0 Parzen gives 1 - 7/9 = 2/9 and Welch 1 -
  // 49/81 = 32/81.
  for (auto &k : cases) {
    auto v = values(k.window, 8);
    double sum = 0;
    for (int i = 0; i < 8; ++i) {
      EXPECT_NEAR(v[i], k.want[i], 1e-15) << i;
      sum += k.want[i];
    }
    EXPECT_NEAR(korvel::wsum, sum, 1e-14);
  }
}

TEST(Window, SumsAndEnds) {
  struct {
    korvel::window_fn window;
    int N;
    double sum, tolerance, end;
  } cases[] = {
      {korvel::win_bartlett, 8, 24 / 7., 1e-14, 0},     {korvel::win_hanning, 8, 3.5, 1e-14, 0},
      {korvel::win_hamming, 8, 3.86, 1e-14, 0.08},      {korvel::win_hanning, 1024, 511.5, 1e-9, 0},
      {korvel::win_hamming, 1024, 552.5, 1e-9, 0.08},   {korvel::win_blackman, 1024, 429.66, 1e-9, 0},
      {korvel::win_square, 1024, 1024, 0, 1},           {korvel::win_blackman_harris, 1024, 367.00131, 1e-9, 0.00006},
  };
  // For the cosine windows, each cosine term sums to 1 over N points that include both ends.
  // Hamming over 8 points thus gives 0.54 * 8 - 0.46 = 3.86.
  for (auto &k : cases) {
    auto v = values(k.window, k.N);
    EXPECT_NEAR(korvel::wsum, k.sum, k.tolerance + 1e-12) << k.N;
    EXPECT_NEAR(v.front(), k.end, 1e-15);
    EXPECT_NEAR(v.back(), k.end, 1e-15);
    for (int i = 0; i < k.N; ++i) ASSERT_NEAR(v[i], v[k.N - 1 - i], 1e-12) << "symmetric at " << i;
  }
}

TEST(Detrend, RemovesTheLineAndWarnsOfASteepOne) {
  struct {
    std::vector<float> x;
    bool warns;
  } cases[] = {
      {{-1.5f, -0.5f, 0.5f, 1.5f}, true},            // slope 1 after the mean
      {{-0.015f, -0.005f, 0.005f, 0.015f}, false},   // slope 0.01
      {{0}, false},                                  // one sample: t = 0.5, b = 0
      {{-0.06f, 0, 0.06f}, true},  // odd count: b = 0.12 / 2.75
  };
  // The warning starts with pname, so it is set before the texts are compared.
  korvel::pname = "korvel";
  for (auto &k : cases) {
    testing::internal::CaptureStderr();
    korvel::detrend(k.x.data(), static_cast<int>(k.x.size()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, k.warns ? "korvel: (warning) possibly significant trend in input series\n" : "");
    // Three samples are left out because their fitted slope, 0.12 / 2.75 = 0.044, is below the
    // true 0.06 and a remainder stays.
    if (k.x.size() != 3) {
      for (float v : k.x) EXPECT_NEAR(v, 0, 1e-7);
    }
  }
  float none[1] = {5};
  // A count of zero must leave the array untouched.
  korvel::detrend(none, 0);
  EXPECT_EQ(none[0], 5);
}

// For an odd count the offsets sit half a sample off the middle, so the slope
// comes out as Sxy / Sxx with t = i - H + 0.5.
TEST(Detrend, OddCountUsesTheHalfSampleOffsets) {
  float x[3] = {-1, 0, 1};
  // The slope 8/11 sets off the warning; capturing it keeps it out of the test's output.
  testing::internal::CaptureStderr();
  korvel::detrend(x, 3);
  testing::internal::GetCapturedStderr();
  // t = -0.5, 0.5, 1.5: Sxx = 2.75, Sxy = 2; b = 8/11, a = -b.
  const double b = 8.0 / 11;
  // The line in terms of the index is a + b i, so the ends keep -3/11 and 3/11 while the middle
  // stays 0.
  EXPECT_FLOAT_EQ(x[0], static_cast<float>(-1 + b));
  EXPECT_FLOAT_EQ(x[1], static_cast<float>(0 - (-b + b)));
  EXPECT_FLOAT_EQ(x[2], static_cast<float>(1 - (-b + 2 * b)));
}

}  // namespace
