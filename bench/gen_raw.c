// SPDX-License-Identifier: BSD-3-Clause
/* gen_raw POINTS FILE: a raw waveform file as a voltage scope writes it, for
 * the benchmark: a 0.5 V sine on bin 20 of 1024 plus gaussian noise of 0.1 V,
 * 1 us apart, from a fixed seed, so every run writes the same bytes. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static uint64_t state = 0x6b6f7276656cULL;

static double uniform(void) { /* xorshift64*, 53 bits in (0, 1) */
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return ((state * 0x2545F4914F6CDD1DULL >> 11) + 0.5) / 9007199254740992.0;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: gen_raw POINTS FILE\n");
    return 1;
  }
  long points = atol(argv[1]);
  FILE *f = fopen(argv[2], "w");
  if (!f) {
    perror(argv[2]);
    return 1;
  }
  fprintf(f, "Title: %s\nDate: unknown\nPlotname: Transient Analysis\nFlags: real\n", argv[2]);
  fprintf(f, "Sckt. naming: from bottom to top\nNo. Variables: 2\nNo. Points: %.0f\nVariables:\n", (double)points);
  fprintf(f, "\t0\ttime\ttime\n\t1\tvout\tvoltage\nValues:\n");
  const double pi = 3.141592653589793;
  for (long i = 0; i < points; ++i) {
    double noise = sqrt(-2 * log(uniform())) * cos(2 * pi * uniform());
    double v = 0.5 * sin(2 * pi * 20 * (i % 1024) / 1024.0) + 0.1 * noise;
    fprintf(f, "\t%.0f\t%.15e\t%.15e\n", (double)i, i * 1e-6, v);
  }
  return fclose(f) != 0;
}
