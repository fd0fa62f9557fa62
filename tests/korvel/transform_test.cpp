// SPDX-License-Identifier: BSD-3-Clause
// The transform against a direct DFT in long double, known bins, and what fft
// sets for the writer.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "korvel.h"

namespace {

using cld = std::complex<long double>;

// Long double digits keep the reference's own rounding far below the single-precision error that
// the bounds allow for.
constexpr long double pi = 3.141592653589793238462643383279502884L;

// Z_l = sum over k of z_k exp(+2 pi i sign k l / count).
std::vector<cld> dft(const std::vector<cld> &z, int sign) {
  const int count = static_cast<int>(z.size());
  std::vector<cld> root(z.size()), out(z.size());
  // The roots are tabulated once and picked by k l mod count, since they repeat after count steps:
  // with count = 4, k = l = 3 takes root[9 % 4] = root[1]. So each angle stays within one turn.
  for (int t = 0; t < count; ++t) root[t] = std::polar(1.0L, sign * 2 * pi * t / count);
  for (int l = 0; l < count; ++l)
    for (int k = 0; k < count; ++k) out[l] += z[k] * root[(static_cast<long long>(k) * l) % count];
  return out;
}

std::vector<float> random_samples(int count, unsigned seed) {
  // The caller's seed fixes the sequence, so a failing length can be run again on the same
  // samples.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> x(static_cast<std::size_t>(count));
  for (float &v : x) v = u(rng);
  return x;
}

// Single-precision rounding grows with log2 of the length; the bound is a
// multiple of that on the root of the summed squares.
double error_bound(int count, const std::vector<float> &x) {
  double energy = 0;
  for (float v : x) energy += static_cast<double>(v) * v;
  // By Parseval's theorem the squared outputs sum to energy * count, so the root bounds any one
  // output. The + 1.0 keeps the logarithm from vanishing at count 1, and 1e-30 keeps the bound
  // above zero for all-zero input.
  return 4e-7 * std::log2(count + 1.0) * std::sqrt(energy * count) + 1e-30;
}

TEST(Four1, MatchesTheDirectTransform) {
  for (int nc = 1; nc <= 512; nc *= 2) {
    for (int sign : {+1, -1}) {
      std::vector<float> data = random_samples(2 * nc, static_cast<unsigned>(nc + sign));
      std::vector<cld> z(static_cast<std::size_t>(nc));
      for (int k = 0; k < nc; ++k) z[k] = cld(data[2 * k], data[2 * k + 1]);
      auto want = dft(z, sign);
      // The reference and the bound must be taken from the input first, because four1 overwrites
      // data with the spectrum, again as real and imaginary parts in turn.
      double bound = error_bound(nc, data);
      korvel::four1(data.data(), nc, sign);
      for (int l = 0; l < nc; ++l) {
        EXPECT_NEAR(data[2 * l], static_cast<double>(want[l].real()), bound) << nc << " " << sign << " " << l;
        EXPECT_NEAR(data[2 * l + 1], static_cast<double>(want[l].imag()), bound) << nc << " " << sign << " " << l;
      }
    }
  }
}

TEST(Realft, PackedSpectrumOfTheDirectTransform) {
  for (int N = 2; N <= 4096; N *= 2) {
    std::vector<float> data = random_samples(N, static_cast<unsigned>(N));
    std::vector<cld> x(data.begin(), data.end());
    auto F = dft(x, +1);
    double bound = error_bound(N, data);
    // The second argument counts pairs of floats, not samples. For real input F[0] and F[N / 2]
    // have no imaginary part, so they share the first pair; the bins above N / 2 are conjugates of
    // those below and are not stored.
    korvel::realft(data.data(), N / 2, +1);
    EXPECT_NEAR(data[0], static_cast<double>(F[0].real()), bound) << N;
    EXPECT_NEAR(data[1], static_cast<double>(F[N / 2].real()), bound) << N;
    for (int k = 1; k < N / 2; ++k) {
      EXPECT_NEAR(data[2 * k], static_cast<double>(F[k].real()), bound) << N << " bin " << k;
      EXPECT_NEAR(data[2 * k + 1], static_cast<double>(F[k].imag()), bound) << N << " bin " << k;
    }
  }
}

TEST(Realft, TwoPoints) {
  float data[2] = {3, 5};
  korvel::realft(data, 1, +1);
  EXPECT_EQ(data[0], 8);
  EXPECT_EQ(data[1], -2);
}

class Fft : public testing::Test {
 protected:
  std::vector<float> buffer;
  void SetUp() override {
    // State in korvel is global, so it is reset on both sides of each test. The fixture owns the
    // storage and c only points into it, which is why TearDown clears c before buffer is
    // destroyed.
    korvel::reset_state();
    buffer.assign(korvel::len + 2, 0);
    korvel::c = buffer.data();
  }
  void TearDown() override {
    korvel::reset_state();
    korvel::c = nullptr;
  }
  // Sets what fft takes as input: n, the samples in c, and rsum, summed from the values already
  // rounded to float. The rest of the buffer keeps its old contents, and x must fit in it, as
  // nothing here checks.
  void load(const std::vector<double> &x) {
    korvel::n = static_cast<int>(x.size());
    korvel::rsum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      korvel::c[i] = static_cast<float>(x[i]);
      korvel::rsum += korvel::c[i];
    }
  }
};

// A cosine (sine) on bin k0 gives F_k0 = m/2 real (imaginary), the rest zero.
TEST_F(Fft, ToneOnABin) {
  struct {
    int m, k0;
    bool sine;
  } cases[] = {{1024, 1, false}, {1024, 100, false}, {1024, 511, true}, {64, 5, true}, {16384, 2000, false}};
  for (auto &k : cases) {
    std::vector<double> x;
    for (int j = 0; j < k.m; ++j) {
      double a = 2 * std::numbers::pi * k.k0 * j / k.m;
      x.push_back(k.sine ? std::sin(a) : std::cos(a));
    }
    // load writes only the first m floats, so without this the 64-point case would still have the
    // 1024-point spectrum behind its samples.
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    load(x);
    korvel::fft();
    ASSERT_EQ(korvel::m, k.m);
    double tol = 2e-5 * k.m;
    // Bin 0 is left out because c[0] and c[1] hold two different real bins, 0 and m / 2, and not
    // one complex value.
    for (int b = 1; b < k.m / 2; ++b) {
      double want_re = (b == k.k0 && !k.sine) ? k.m / 2.0 : 0, want_im = (b == k.k0 && k.sine) ? k.m / 2.0 : 0;
      ASSERT_NEAR(korvel::c[2 * b], want_re, tol) << k.m << " " << k.k0 << " bin " << b;
      ASSERT_NEAR(korvel::c[2 * b + 1], want_im, tol) << k.m << " " << k.k0 << " bin " << b;
    }
    // The writer's power of that bin, |F|^2 norm^2, is the mean square 0.5.
    double F = k.sine ? korvel::c[2 * k.k0 + 1] : korvel::c[2 * k.k0];
    // For m = 1024 the bin holds 512, so norm has to be sqrt(2) / 1024: 512^2 * 2 / 1024^2 = 0.5.
    EXPECT_NEAR(F * F * korvel::norm * korvel::norm, 0.5, 1e-5);
  }
}

TEST_F(Fft, ScaleFactorsOfAZeroFilledSeries) {
  // 1000 samples are filled up to m = 1024. The expected norm uses both lengths, the sample count
  // and wsum, while the added zeros leave bin 0 at 1000 * 0.25 = 250.
  load(std::vector<double>(1000, 0.25));
  korvel::fflag = 1;
  korvel::freq = 1e6;
  korvel::fft();
  EXPECT_EQ(korvel::m, 1024);
  EXPECT_EQ(korvel::wsum, 1024);
  EXPECT_DOUBLE_EQ(korvel::norm, std::sqrt(2.0 / (1000 * 1024)));
  EXPECT_DOUBLE_EQ(korvel::fstep, 1e6 / 2048);
  EXPECT_NEAR(korvel::c[0], 250, 1e-3);
}

TEST_F(Fft, ConstantSeries) {
  load(std::vector<double>(256, 1.5));
  korvel::fft();
  EXPECT_EQ(korvel::c[0], 256 * 1.5f);
  for (int i = 1; i < 256; ++i) EXPECT_NEAR(korvel::c[i], 0, 1e-4) << i;
  // The first fft replaced the samples in c, so they are loaded again. With zflag the mean 384 /
  // 256 = 1.5 is exact and is taken off each sample, hence the comparison with exactly 0.
  load(std::vector<double>(256, 1.5));
  korvel::zflag = 1;
  korvel::fft();
  EXPECT_DOUBLE_EQ(korvel::rmean, 1.5);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(korvel::c[i], 0) << i;
}

TEST_F(Fft, EveryTransformRestartsTheWindowSum) {
  korvel::wflag = 1;
  korvel::window = korvel::win_hanning;
  for (int pass = 0; pass < 2; ++pass) {
    load(std::vector<double>(1024, 1));
    korvel::fft();
    // The 1024 Hann values sum to (1024 - 1) / 2 = 511.5. A sum carried over from the first pass
    // would give 1023 in the second and shrink norm with it.
    EXPECT_NEAR(korvel::wsum, 511.5, 1e-9);
    EXPECT_DOUBLE_EQ(korvel::norm, std::sqrt(2 / (1024 * korvel::wsum)));
  }
}

TEST_F(Fft, TwoSamples) {
  load({3, 5});
  korvel::fft();
  EXPECT_EQ(korvel::m, 2);
  // The sum 3 + 5 and the difference 3 - 5 come back unscaled: norm is left for the reader of c to
  // apply.
  EXPECT_EQ(korvel::c[0], 8);
  EXPECT_EQ(korvel::c[1], -2);
}

}  // namespace
