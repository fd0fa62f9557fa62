// SPDX-License-Identifier: BSD-3-Clause
// The eight windows of -w, symmetric about (N - 1) / 2, and the removal of the
// least-squares line. Window arithmetic is double; each call adds its value to
// wsum, which fft restarts for every transform.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "korvel.h"

namespace korvel {
namespace {

constexpr double two_pi = 6.283185307179586;

double add(double w) {
  wsum += w;
  return w;
}

struct window_entry {
  const char *name;
  window_fn function;
};

constexpr window_entry windows[] = {
    {"Bartlett", win_bartlett},
    {"Blackman", win_blackman},
    {"Blackman-Harris", win_blackman_harris},
    {"Hamming", win_hamming},
    {"Hann", win_hanning},
    {"Hanning", win_hanning},
    {"Parzen", win_parzen},
    {"Square", win_square},
    {"Rectangular", win_square},
    {"Dirichlet", win_square},
    {"Welch", win_welch},
};

}  // namespace

double win_bartlett(int i, int N) {
  double x = i * (2.0 / (N - 1));
  return add(x <= 1 ? x : 2 - x);
}

// Parzen and Welch divide by h + 1 = (N + 1) / 2, so they stay above 0 at the ends.
double win_parzen(int i, int N) {
  double h = (N - 1) * 0.5;
  double x = (i - h) / (h + 1);
  return add(x > 0 ? 1 - x : 1 + x);
}

double win_square(int, int) { return add(1); }

double win_welch(int i, int N) {
  double h = (N - 1) * 0.5;
  double x = (i - h) / (h + 1);
  return add(1 - x * x);
}

double win_hanning(int i, int N) { return add(0.5 - 0.5 * std::cos(i * (two_pi / (N - 1)))); }

double win_hamming(int i, int N) { return add(0.54 - 0.46 * std::cos(i * (two_pi / (N - 1)))); }

double win_blackman_harris(int i, int N) {
  double t = two_pi / (N - 1);
  return add(0.35875 - 0.48829 * std::cos(t * i) + 0.14128 * std::cos(2 * t * i) - 0.01168 * std::cos(3 * t * i));
}

double win_blackman(int i, int N) {
  double t = two_pi / (N - 1);
  return add(0.42 - 0.5 * std::cos(t * i) + 0.08 * std::cos(2 * t * i));
}

window_fn find_window(const char *name) {
  for (const window_entry &w : windows)
    if (std::strcmp(w.name, name) == 0) return w.function;
  return nullptr;
}

// Removes a + b*i from x[0 .. count-1]; b in sample values per sample.
void detrend(float *x, int count) {
  if (count <= 0) return;
  double S = 0;
  for (int i = 0; i < count; ++i) S += x[i];
  // Offsets from the middle; for an odd count half a sample off it.
  const int H = count / 2;
  double Sxx = 0, Sxy = 0;
  for (int i = 0; i < count; ++i) {
    double t = (i - H) + 0.5;
    Sxx += t * t;
    Sxy += t * x[i];
  }
  const double b = Sxy / Sxx;
  const double a = S / count - b * (count - 1) * 0.5;
  for (int i = 0; i < count; ++i) x[i] = static_cast<float>(x[i] - (a + b * i));
  if (b < -0.04 || b > 0.04) std::fprintf(stderr, "%s: (warning) possibly significant trend in input series\n", pname);
}

}  // namespace korvel
