// SPDX-License-Identifier: BSD-3-Clause
// sdfig: the figures of a converter from a raw waveform file (transformed here
// with korvel's transform, periodic Hann window by default) or from korvel's
// power spectrum file. Everything but main is here, for the tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "figures.h"

namespace sdfig {

enum class report { text, json, csv };

struct options {
  settings fig;
  std::string input;        // a file name, or "-" for standard input
  std::string window;       // empty: periodic-Hann for a raw file; required for a spectrum file
  bool fs_given = false;    // -f
  bool needs_fs = false;    // an option in Hz: -B, -s or -k
  int points = 0;           // -n: the last this many samples of a raw file (0: the largest power of two)
  report format = report::text;
  std::string dbfs_path;    // -o: the spectrum per bin in dBFS
};

// The command line; throws failure (status 1) for a usage error. -h is
// handled by run.
options parse_options(const std::vector<std::string> &args);

// What the input holds: the third number of every values line (korvel's
// reader), and the step of the second column between the first two values
// lines (seconds in a raw waveform file, Hz in a spectrum file; 0 if unknown).
struct input {
  bool spectrum_file = false;  // korvel's: "Plotname: Spectre Analysis"
  std::vector<float> values;
  double step = 0;
};
input read_input(const std::string &path);  // throws failure (status 2)

// What the reports say about where the figures come from.
struct source {
  std::string name;       // the input argument
  std::string window;
  int points;             // transform size
  bool fs_known;          // false: frequencies in units of the sampling frequency
  double full_scale;
  double osr;             // 0: the band was given in Hz
};

std::string text_report(const figures &f, const source &src);
std::string json_report(const figures &f, const source &src);
std::string csv_report(const figures &f, const source &src);  // a header line and a values line

extern const char usage_text[];

// The whole program after the program name: writes the report to out, notes
// (a record that is not coherent, leakage) to err, and returns the exit
// status; throws failure for a stop.
int run(const std::vector<std::string> &args, std::FILE *out, std::FILE *err = stderr);

}  // namespace sdfig
