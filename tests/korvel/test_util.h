// SPDX-License-Identifier: BSD-3-Clause
// Helpers of korvel's tests: raw waveform texts, temporary files, and runs of
// the built program with its standard streams captured.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace korvel_test {

inline const std::string header =
    "Title: t.raw\nDate: unknown\nPlotname: Transient Analysis\nFlags: real\n"
    "Sckt. naming: from bottom to top\nNo. Variables: 2\nNo. Points: 0\nVariables:\n"
    "\t0\ttime\ttime\n\t1\tvout\tvoltage\nValues:\n";

// A raw waveform file as a voltage scope writes it.
inline std::string raw_text(const std::vector<double> &values) {
  std::string text = header;
  char line[128];
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::snprintf(line, sizeof line, "\t%zu\t%.15e\t%.15e\n", i, i * 1e-6, values[i]);
    text += line;
  }
  return text;
}

using test_program::read_file;

// A file under the test's temporary directory, removed at the end of the run.
inline std::string temp_file(const std::string &contents) {
  std::string path = test_program::temp_path("korvel_test_");
  test_program::write_file(path, contents);
  return path;
}

using run_result = test_program::result;

// How a run's process is set up besides its arguments and standard input.
struct run_setup {
  std::string argv0 = KORVEL_BIN;  // the program path it sees
  std::size_t address_space = 0;   // a limit of its address space in bytes, 0: none (POSIX only)
  // Standard output: captured when empty, else this file opened for writing
  // (the result's out stays empty), or closed when "-".
  std::string stdout_to;
};

// Runs the built korvel with args and the given standard input.
inline run_result run_korvel(const std::vector<std::string> &args, const std::string &input = "",
                             const run_setup &setup = {}) {
  test_program::setup s;
  s.argv0 = setup.argv0;
  s.address_space = setup.address_space;
  return test_program::run(KORVEL_BIN, args, input, s, setup.stdout_to);
}

// The values lines of one or more spectrum files: row, frequency, value and
// the phase column when there is one.
struct row {
  int index;
  double frequency, value, phase;
};

inline std::vector<row> rows_of(const std::string &spectrum) {
  std::vector<row> rows;
  std::istringstream in(spectrum);
  std::string line;
  while (std::getline(in, line)) {
    row r{};
    int fields = std::sscanf(line.c_str(), "%d\t%lf\t%lf\t%lf", &r.index, &r.frequency, &r.value, &r.phase);
    if (fields >= 3 && line[0] >= '0' && line[0] <= '9') rows.push_back(r);
  }
  return rows;
}

}  // namespace korvel_test
