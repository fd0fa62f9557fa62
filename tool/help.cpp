// SPDX-License-Identifier: BSD-3-Clause
#include <cstdio>

#include "korvel.h"
#include "os.h"

namespace korvel {

// Entry 0 is a format for the program name; the end marker is nullptr.
const char *const help_strings[] = {
    "usage: %s [ OPTIONS ...] INPUT-FILE\n",
    " where INPUT-FILE is the name of a text file containing a time series",
    " (use `-' to read the standard input), and OPTIONS may be any of:",
    " -f FREQ  Show the center frequency for each bin in the first column.  The",
    "          FREQ argument specifies the input sampling frequency;  the center",
    "          frequencies are given in the same units.",
    " -h       Print on-line help.",
    " -l LEN   Perform up to LEN-point transforms.  `fft' rounds n up to the next",
    "          higher power of two unless LEN is already a power of two.  If the",
    "          input series contains fewer than LEN samples, it is padded with",
    "          zeros up to the next higher power of two.  Any additional input",
    "          samples beyond the first LEN are not read.  Default: LEN = 16384.",
    " -n NN     Process the input in overlapping chunks of N samples and output",
    "          an averaged spectrum.  If used in combination with -P, the output",
    "          is the average of the individual squared magnitudes;  otherwise,",
    "          the output is derived from the averages of the real components and",
    "          of the imaginary components taken separately.  For best results,",
    "          NN should be a power of two.",
    " -N NN    Process the input in overlapping chunks of NN samples and output a",
    "          spectrum for each chunk.  For best results, NN should be a power",
    "          of two.",
    " -P       Generate a power spectrum (print squared magnitudes).",
    " -s N     Smooth the output by applying an N-point moving average to each bin.",
    " -S N     Smooth the output by summing sets of N consecutive bins.",
    " -w WINDOW",
    "          Apply the specified WINDOW to the input data.  WINDOW may be one",
    "          of: `Bartlett', `Blackman', `Blackman-Harris', `Hamming',",
    "          `Hanning', `Parzen', `Square', and `Welch'.",
    " -z       Zero-mean the input data.",
    " -Z       Detrend and zero-mean the input data.",
    nullptr,
};

void help() {
  // A prompt that goes to a file or a pipe can't be seen, and nobody would
  // know to answer it: only a terminal pages.
  const bool paged = os::is_terminal(stderr);
  std::fprintf(stderr, help_strings[0], pname);
  for (int i = 1; help_strings[i]; ++i) {
    std::fprintf(stderr, "%s\n", help_strings[i]);
    // One stop after the 24th line (entry 23): wait for Enter, then erase the
    // prompt line (cursor up, erase line).
    if (paged && i >= 2 && i % 23 == 0) {
      std::fputs("--More--", stderr);
      char answer[5];
      if (!std::fgets(answer, sizeof answer, stdin)) {
        // End of input or an error answers the prompt as well.
      }
      if (os::terminal_sequences(stderr)) std::fputs("\x1b[A\x1b[2K", stderr);
    }
  }
}

}  // namespace korvel
