// SPDX-License-Identifier: BSD-3-Clause
// Synthetic series of known figures: a sine with chosen harmonics, plus white
// Gaussian noise of known variance or a multitone "noise" whose every bin has
// a known power.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace sdfig_test {

constexpr double two_pi = 6.283185307179586;

// splitmix64: the same numbers on every machine and C++ library.
struct random_source {
  std::uint64_t state;
  double uniform() {  // (0, 1)
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
  }
  double normal() {  // Box-Muller, one value of the pair
    return std::sqrt(-2 * std::log(uniform())) * std::cos(two_pi * uniform());
  }
};

struct tone {
  double bin;        // frequency in bins of the n-point transform
  double amplitude;  // peak
};

// x_j = sum of the tones (random phases) + sigma * white Gaussian noise,
// differenced order times around the record (1 - z^-1)^order: noise whose
// every bin k holds 2 sigma^2 / n (2 sin(pi k / n))^(2 order) on average, the
// shaping of a sigma-delta loop of that order.
inline std::vector<double> tones_and_noise(int n, const std::vector<tone> &tones, double sigma, std::uint64_t seed,
                                           int order = 0) {
  random_source r{seed};
  std::vector<double> x(n, 0.0);
  for (const tone &t : tones) {
    const double phase = two_pi * r.uniform();
    for (int j = 0; j < n; ++j) x[j] += t.amplitude * std::cos(two_pi * t.bin * j / n + phase);
  }
  if (sigma > 0) {
    std::vector<double> e(n);
    for (double &v : e) v = sigma * r.normal();
    for (int o = 0; o < order; ++o) {
      const double wrap = e[n - 1];
      for (int j = n - 1; j > 0; --j) e[j] -= e[j - 1];
      e[0] -= wrap;
    }
    for (int j = 0; j < n; ++j) x[j] += e[j];
  }
  return x;
}

// The mean power of bin k of that noise.
inline double shaped_density(int n, double sigma, int order, int k) {
  return 2 * sigma * sigma / n * std::pow(2 * std::sin(3.141592653589793 * k / n), 2 * order);
}

// x_j = sum over k of amplitude[k] cos(2 pi k j / n + phase_k), random phases,
// bins k = 1 .. n/2 - 1 (amplitude[0] is not used): every bin of a
// rectangular-window spectrum of x holds exactly amplitude[k]^2 / 2. Made by a
// radix-2 transform in double, n a power of two.
inline std::vector<double> multitone(int n, const std::vector<double> &amplitude, std::uint64_t seed) {
  random_source r{seed};
  std::vector<std::complex<double>> z(n);
  for (int k = 1; k < n / 2 && k < static_cast<int>(amplitude.size()); ++k)
    z[k] = std::polar(amplitude[k], two_pi * r.uniform());
  for (int i = 1, j = 0; i < n; ++i) {  // bit reversal
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(z[i], z[j]);
  }
  for (int len = 2; len <= n; len <<= 1) {  // exponent +2 pi i j k / n
    const std::complex<double> step = std::polar(1.0, two_pi / len);
    for (int i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (int k = 0; k < len / 2; ++k, w *= step) {
        const std::complex<double> a = z[i + k], b = z[i + k + len / 2] * w;
        z[i + k] = a + b;
        z[i + k + len / 2] = a - b;
      }
    }
  }
  std::vector<double> x(n);
  for (int j = 0; j < n; ++j) x[j] = z[j].real();
  return x;
}

// A raw waveform file as a voltage scope writes it, one point per 1/fs.
inline std::string raw_text(const std::vector<double> &values, double fs) {
  std::string text =
      "Title: t.raw\nDate: unknown\nPlotname: Transient Analysis\nFlags: real\n"
      "Sckt. naming: from bottom to top\nNo. Variables: 2\nNo. Points: " +
      std::to_string(values.size()) + "\nVariables:\n\t0\ttime\ttime\n\t1\tvout\tvoltage\nValues:\n";
  char line[128];
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::snprintf(line, sizeof line, "\t%zu\t%.15e\t%.15e\n", i, i / fs, values[i]);
    text += line;
  }
  return text;
}

}  // namespace sdfig_test
