// SPDX-License-Identifier: BSD-3-Clause
// The chunk modes: overlapping chunks of nflag samples, each transformed on its
// own; -N writes one spectrum file per chunk, -n one file of their average.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "korvel.h"
#include "reader.h"

namespace korvel {
namespace {

// Per-float sums of the packed spectra (m values), and the records of the
// chunk in progress (m / 2 values), whose first H start the next chunk. They
// and the sample buffer c (m + 2 values here: a chunk's transform and the
// Nyquist pair behind it) live until the process ends.
float *sums;
float *overlap;

float *zeroed(int count) { return static_cast<float *>(std::calloc(static_cast<std::size_t>(count), sizeof(float))); }

}  // namespace

void chunk_loop() {
  const int NN = nflag;
  const int H = NN / 2;
  m = transform_length(NN);
  if (wflag && window_vanishes(m)) fail(1, "%s: the window sums to zero over a %d-point transform\n", pname, m);

  c = zeroed(m + 2);
  sums = zeroed(m);
  overlap = zeroed(m / 2);
  if (!c || !sums || !overlap) fail(2, "%s: insufficient memory\n", pname);

  // Once a record can't be read the series has ended; nothing more is read.
  bool ended = false;
  for (int k = 0; k < H && !ended; ++k) ended = !read_record(&overlap[k]);

  while (!ended) {
    n = 0;
    rsum = 0;
    for (; n < H; ++n) {
      c[n] = overlap[n];
      if (zflag) rsum += c[n];
    }
    for (int k = 0; n < NN; ++k, ++n) {
      if (!read_record(&overlap[k])) {
        ended = true;
        break;
      }
      c[n] = overlap[k];
      if (zflag) rsum += c[n];
    }
    if (ended) break;  // the incomplete chunk is dropped
    for (int k = NN; k < m; ++k) c[k] = 0;
    fft();
    if (Nflag) {
      fft_out();
    } else if (Pflag) {
      for (int k = 0; k < m; ++k) sums[k] += c[k] * c[k];
    } else {
      for (int k = 0; k < m; ++k) sums[k] += c[k];
    }
    ++nchunks;
  }

  if (nchunks == 0) fail(2, "%s: input series is too short\n", pname);
  if (!Nflag) {
    // With -P the mean of the squared components, whose root the writer squares
    // again; without it the mean of the components.
    for (int k = 0; k < m; ++k)
      c[k] = Pflag ? static_cast<float>(std::sqrt(static_cast<double>(sums[k]) / nchunks)) : sums[k] / nchunks;
    fft_out();
  }
  close_out();
  std::exit(0);
}

}  // namespace korvel
