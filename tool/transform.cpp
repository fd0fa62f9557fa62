// SPDX-License-Identifier: BSD-3-Clause
// The transform: F_k = sum over j of x_j * exp(+2*pi*i*j*k/m), no scale factor.
// Packed result in c[0 .. m-1]: c[0] = F_0, c[1] = F_(m/2) (Nyquist, real),
// c[2k], c[2k+1] = real and imaginary part of F_k for k from 1 to m/2 - 1.
// Samples and butterfly products are single precision; angles, the twiddle
// factor and its recurrence are double, and no table of sines is kept.
#include <cmath>
#include <utility>

#include "korvel.h"

namespace korvel {

void fft() {
  if (zflag) {
    rmean = rsum / n;
    for (int i = 0; i < n; ++i) c[i] = static_cast<float>(c[i] - rmean);
    if (zflag == 2) detrend(c, n);
  }
  m = transform_length(n);
  if (wflag) {
    wsum = 0;  // each window call adds its value
    for (int i = 0; i < m; ++i) c[i] = static_cast<float>(window(i, m) * c[i]);
  } else {
    wsum = m;
  }
  norm = std::sqrt(2 / (n * wsum));
  if (fflag) fstep = freq / (2.0 * m);
  realft(c, m / 2, +1);
}

// data holds 2 * nh values, which the algorithm numbers from 1: data[k - 1] is
// its value k. Only the forward direction (sign +1) is offered.
void realft(float *data, int nh, int) {
  const double theta = 3.141592653589793 / nh;
  four1(data, nh, +1);
  const double s = std::sin(theta / 2);
  const double alpha = -2 * s * s;
  const double beta = std::sin(theta);
  double cr = 1 + alpha, ci = beta;
  for (int i = 2; i <= nh / 2; ++i) {
    // Bin i - 1 at p1, p2 and its mirror bin nh - i + 1 at p3, p4.
    const int p1 = 2 * i - 1, p2 = 2 * i, p3 = 2 * nh + 3 - p2, p4 = p3 + 1;
    float &d1 = data[p1 - 1], &d2 = data[p2 - 1], &d3 = data[p3 - 1], &d4 = data[p4 - 1];
    const float ar = 0.5f * (d1 + d3);
    const float ai = 0.5f * (d2 - d4);
    const float br = 0.5f * (d2 + d4);
    const float bi = -0.5f * (d1 - d3);
    d1 = static_cast<float>(ar + cr * br - ci * bi);
    d2 = static_cast<float>(ai + cr * bi + ci * br);
    d3 = static_cast<float>(ar - cr * br + ci * bi);
    d4 = static_cast<float>(-ai + cr * bi + ci * br);
    const double old = cr;
    cr = cr * alpha - ci * beta + cr;
    ci = ci * alpha + old * beta + ci;
  }
  const float first = data[0];
  data[0] = first + data[1];
  data[1] = first - data[1];
}

// data holds nc complex values, real part first, which the algorithm numbers
// from 1: data[k - 1] is its value k. Result in natural order, no scale factor.
void four1(float *data, int nc, int sign) {
  const int N = 2 * nc;
  int j = 1;
  for (int i = 1; i < N; i += 2) {
    if (j > i) {
      std::swap(data[j - 1], data[i - 1]);
      std::swap(data[j], data[i]);
    }
    int h = nc;
    while (h >= 2 && j > h) {
      j -= h;
      h /= 2;
    }
    j += h;
  }
  for (int span = 2; N > span; span *= 2) {
    const int stride = 2 * span;
    const double theta = 6.283185307179586 / (sign * span);
    const double s = std::sin(theta / 2);
    const double alpha = -2 * s * s;
    const double beta = std::sin(theta);
    double cr = 1, ci = 0;
    for (int q = 1; q < span; q += 2) {
      for (int i = q; i <= N; i += stride) {
        float *a = &data[i - 1];
        float *b = &data[i + span - 1];
        const float tr = static_cast<float>(cr * b[0] - ci * b[1]);
        const float ti = static_cast<float>(cr * b[1] + ci * b[0]);
        b[0] = a[0] - tr;
        b[1] = a[1] - ti;
        a[0] += tr;
        a[1] += ti;
      }
      const double old = cr;
      cr = cr * alpha - ci * beta + cr;
      ci = ci * alpha + old * beta + ci;
    }
  }
}

}  // namespace korvel
