// SPDX-License-Identifier: BSD-3-Clause
// The spectrum file: the keyword header of the spice3 ASCII raw layout, then
// one row per output bin, "%d\t%e\t%.6e" and with -p "\t%.6e" for the phase.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "format.h"
#include "korvel.h"
#include "os.h"

namespace korvel {

FILE *out_file = stdout;
int overflow_warned = 0;

namespace {

// Rows are formatted here and written in blocks; a row takes at most
// 4 numbers of number_room and their separators.
constexpr int out_size = 1 << 16;
char obuf[out_size];
int olen = 0;

// A spectrum that can't be written is lost: the run fails rather than end as
// if it had been written.
[[noreturn]] void write_failed(int error) {
  fail(2, "%s: can't write to standard output: %s\n", pname, std::strerror(error ? error : EIO));
}

void flush_out() {
  // A short write goes on with the rest; one that takes nothing fails.
  std::size_t done = 0;
  while (done < static_cast<std::size_t>(olen)) {
    errno = 0;
    const std::size_t n = std::fwrite(obuf + done, 1, static_cast<std::size_t>(olen) - done, out_file);
    if (n == 0) write_failed(os::write_error(out_file, errno));
    done += n;
  }
  olen = 0;
}

}  // namespace

void fft_out() {
  // Bin k is the pair c[2k], c[2k+1] for k from 0 to m/2; bins 0 and m/2 are real.
  c[m] = c[1];
  c[m + 1] = 0;
  c[1] = 0;

  char *p = obuf + olen;
  p += std::snprintf(p, static_cast<std::size_t>(out_size - olen),
                    "Title: korvel\nDate: unknown\nPlotname: Spectre Analysis\nFlags: real\n"
                    "Sckt. naming: from bottom to top\nNo. Variables: 2\nNo. Points: %d\n"
                    "Variables:\n\t0\tfrequency\tfrequency\n\t1\tvpsd\tvoltage\nValues:\n",
                    (m / 2) / decimation + 1);
  olen = static_cast<int>(p - obuf);

  const int width = smooth / decimation;
  for (int i = 0; i <= m; i += 2 * decimation) {
    if (olen > out_size - 4 * (number_room + 2)) flush_out();
    // The row's bins from i / 2 on; bins above m/2 count as zero.
    double power = 0;
    for (int k = i; k < i + 2 * smooth && k <= m; k += 2)
      power += (static_cast<double>(c[k]) * c[k] + static_cast<double>(c[k + 1]) * c[k + 1]) * norm * norm;
    power /= width;
    // Samples beyond single precision, or sums in the transform or the chunk
    // average that overflow it, leave inf or nan behind: said once a run, and
    // the rows are written as they are.
    if (!std::isfinite(power) && !overflow_warned) {
      std::fprintf(stderr, "%s: (warning) values beyond single precision: the spectrum holds inf or nan\n", pname);
      overflow_warned = 1;
    }
    p = obuf + olen;
    p = put_int(p, (i / 2) / decimation);
    *p++ = '\t';
    p = put_e6(p, i * fstep);
    *p++ = '\t';
    p = put_e6(p, Pflag ? power : std::sqrt(power));
    if (pflag) {
      *p++ = '\t';
      p = put_e6(p, std::atan2(static_cast<double>(c[i + 1]), static_cast<double>(c[i])));
    }
    *p++ = '\n';
    olen = static_cast<int>(p - obuf);
  }
  flush_out();
  errno = 0;
  if (std::fflush(out_file) != 0) write_failed(os::write_error(out_file, errno));
}

void close_out() {
  errno = 0;
  if (std::fclose(out_file) != 0) write_failed(errno);
}

}  // namespace korvel
