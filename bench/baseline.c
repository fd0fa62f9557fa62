// SPDX-License-Identifier: BSD-3-Clause
/* baseline [-n NN] FILE: what korvel does, written the plain stdio way, to
 * measure against: fscanf per record, the same single-precision transform
 * (radix-2 with recurrence twiddles), printf per row. No window, no options
 * beyond the chunk size of the averaged chunk mode. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Reads the third column of a raw text file, transforms it and prints one magnitude row per
// frequency bin. main() either takes the input as one block or averages half-overlapping chunks of
// NN values; both ways go through realft(), which runs four1() on the values taken as complex
// pairs, and end in write_spectrum(). That last step relies on the packed layout realft() leaves,
// with the highest bin's real part in slot 1.
static void four1(float *data, int nc) { /* data[k - 1] is value k */
  int N = 2 * nc, j = 1;
  for (int i = 1; i < N; i += 2) {
    // Each pair is swapped once, when its bit-reversed index is the larger; a second swap would
    // undo the first.
    if (j > i) {
      float t = data[j - 1]; data[j - 1] = data[i - 1]; data[i - 1] = t;
      t = data[j]; data[j] = data[i]; data[i] = t;
    }
    int h = nc;
    while (h >= 2 && j > h) { j -= h; h /= 2; }
    j += h;
  }
  for (int span = 2; N > span; span *= 2) {
    int stride = 2 * span;
    // alpha is cos(theta) - 1 by the half-angle identity, which keeps its digits when theta is
    // small.
    double theta = 6.283185307179586 / span, s = sin(theta / 2), alpha = -2 * s * s, beta = sin(theta);
    double cr = 1, ci = 0;
    for (int q = 1; q < span; q += 2) {
      for (int i = q; i <= N; i += stride) {
        float *a = &data[i - 1], *b = &data[i + span - 1];
        float tr = (float)(cr * b[0] - ci * b[1]), ti = (float)(cr * b[1] + ci * b[0]);
        b[0] = a[0] - tr; b[1] = a[1] - ti; a[0] += tr; a[1] += ti;
      }
      double old = cr;
      cr = cr * alpha - ci * beta + cr;
      ci = ci * alpha + old * beta + ci;
    }
  }
}

static void realft(float *data, int nh) {
  double theta = 3.141592653589793 / nh;
  four1(data, nh);
  double s = sin(theta / 2), alpha = -2 * s * s, beta = sin(theta), cr = 1 + alpha, ci = beta;
  // Pairs mirrored around the middle are combined: with nh = 8, i = 2 takes values 3, 4 and 15,
  // 16. The first pair is handled after the loop.
  for (int i = 2; i <= nh / 2; ++i) {
    int p1 = 2 * i - 1, p2 = 2 * i, p3 = 2 * nh + 3 - p2, p4 = p3 + 1;
    float *d1 = &data[p1 - 1], *d2 = &data[p2 - 1], *d3 = &data[p3 - 1], *d4 = &data[p4 - 1];
    float ar = 0.5f * (*d1 + *d3), ai = 0.5f * (*d2 - *d4), br = 0.5f * (*d2 + *d4), bi = -0.5f * (*d1 - *d3);
    *d1 = (float)(ar + cr * br - ci * bi);
    *d2 = (float)(ai + cr * bi + ci * br);
    *d3 = (float)(ar - cr * br + ci * bi);
    *d4 = (float)(-ai + cr * bi + ci * br);
    double old = cr;
    cr = cr * alpha - ci * beta + cr;
    ci = ci * alpha + old * beta + ci;
  }
  float first = data[0];
  data[0] = first + data[1];
  data[1] = first - data[1];
}

static void write_spectrum(float *c, int m, double norm) {
  // The highest bin gets a pair of its own past the data, so c needs m + 2 floats.
  c[m] = c[1]; c[m + 1] = 0; c[1] = 0;
  printf("Title: korvel\nDate: unknown\nPlotname: Spectre Analysis\nFlags: real\n"
         "Sckt. naming: from bottom to top\nNo. Variables: 2\nNo. Points: %d\n"
         "Variables:\n\t0\tfrequency\tfrequency\n\t1\tvpsd\tvoltage\nValues:\n", m / 2 + 1);
  for (int i = 0; i <= m; i += 2) {
    double p = ((double)c[i] * c[i] + (double)c[i + 1] * c[i + 1]) * norm * norm;
    printf("%d\t%e\t%.6e\n", i / 2, 0.0, sqrt(p));
  }
}

static int length_for(int count) {
  int m = 2;
  while (m < count) m *= 2;
  return m;
}

int main(int argc, char **argv) {
  int NN = 0;
  if (argc == 4 && strcmp(argv[1], "-n") == 0) NN = atoi(argv[2]);
  FILE *f = fopen(argv[argc - 1], "r");
  if (!f) return 2;
  char line[1024];
  for (int i = 0; i < 11 && fgets(line, sizeof line, f); ++i) {}
  const int len = 16384;
  float *c = calloc(len + 2, sizeof(float));
  float v;
  if (!NN) {
    int n = 0;
    while (n < len && fscanf(f, "%*d\t%*f\t%f", &v) == 1) c[n++] = v;
    if (!n) return 2;
    int m = length_for(n);
    realft(c, m / 2);
    write_spectrum(c, m, sqrt(2.0 / ((double)n * m)));
    return 0;
  }
  int m = length_for(NN), H = NN / 2, nchunks = 0;
  float *sums = calloc(m, sizeof(float)), *overlap = calloc(m / 2, sizeof(float));
  int got = 0;
  while (got < H && fscanf(f, "%*d\t%*f\t%f", &overlap[got]) == 1) ++got;
  for (int ended = got < H; !ended;) {
    int n = H;
    memcpy(c, overlap, H * sizeof(float));
    for (int k = 0; n < NN; ++k, ++n) {
      // A new value goes to overlap as well as c, because it opens the next chunk; a chunk the
      // input can't fill is dropped.
      if (fscanf(f, "%*d\t%*f\t%f", &overlap[k]) != 1) { ended = 1; break; }
      c[n] = overlap[k];
    }
    if (ended) break;
    memset(c + NN, 0, (m - NN) * sizeof(float));
    realft(c, m / 2);
    // Real and imaginary parts are summed, not power, so the average still has the packed layout.
    for (int k = 0; k < m; ++k) sums[k] += c[k];
    ++nchunks;
  }
  if (!nchunks) return 2;
  for (int k = 0; k < m; ++k) c[k] = sums[k] / nchunks;
  write_spectrum(c, m, sqrt(2.0 / ((double)NN * m)));
  return 0;
}
