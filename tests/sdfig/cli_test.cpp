// SPDX-License-Identifier: BSD-3-Clause
// The built program: its reports, its stops (one line, status 1 or 2, nothing
// on standard output), raw and spectrum files, standard input, the dBFS
// spectrum, and korvel's power spectrum of the same samples.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "figures.h"
#include "run_program.h"
#include "synthetic.h"

namespace {

using test_program::read_file;

std::string temp_path() { return test_program::temp_path("sdfig_test_"); }

std::string temp_file(const std::string &contents) {
  std::string path = temp_path();
  test_program::write_file(path, contents);
  return path;
}

using run_result = test_program::result;

// Runs program with args and the given standard input.
run_result run(const std::string &program, const std::vector<std::string> &args, const std::string &input = "") {
  return test_program::run(program, args, input);
}

run_result sdfig(const std::vector<std::string> &args, const std::string &input = "") {
  return run(SDFIG_BIN, args, input);
}

// A value of the JSON object; NAN for null or a missing key.
double json_value(const std::string &json, const std::string &key) {
  const std::string name = "\"" + key + "\": ";
  std::size_t at = json.find(name);
  if (at == std::string::npos || json.compare(at + name.size(), 4, "null") == 0) return NAN;
  return std::stod(json.substr(at + name.size()));
}

// -6.02 dBFS at bin 100 of 4096 (fs 1 MHz), HD3 at -60 dBc, noise 80 dB below the sine.
std::vector<double> test_series() {
  return sdfig_test::tones_and_noise(4096, {{100, 0.5}, {300, 0.0005}}, 0.5 / std::sqrt(2) * 1e-4, 9);
}

class Cli : public testing::Test {
 protected:
  void SetUp() override { raw = temp_file(sdfig_test::raw_text(test_series(), 1e6)); }
  void TearDown() override { std::remove(raw.c_str()); }
  std::string raw;
};

TEST_F(Cli, JsonHoldsEveryFigure) {
  run_result r = sdfig({"-r", "4", "-j", raw});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_EQ(r.out.front(), '{');
  for (const char *key : {"signal_dbfs", "noise_dbfs", "snr_db", "sndr_db", "sfdr_db", "thd_db", "hd2_dbc", "hd3_dbc",
                          "enob_bits", "slope_db_per_decade", "nbw_hz"})
    EXPECT_NE(r.out.find(std::string("\"") + key + "\": "), std::string::npos) << key;
  EXPECT_NEAR(json_value(r.out, "signal_dbfs"), -6.02, 0.01);
  EXPECT_NEAR(json_value(r.out, "snr_db"), 80 + 10 * std::log10(4), 1);  // a quarter of the noise is in the band
  EXPECT_NEAR(json_value(r.out, "hd3_dbc"), -60, 0.1);
  EXPECT_NEAR(json_value(r.out, "sfdr_db"), 60, 0.1);
  EXPECT_DOUBLE_EQ(json_value(r.out, "nbw_hz"), 1.5 * 1e6 / 4096);  // fs from the time column
  EXPECT_DOUBLE_EQ(json_value(r.out, "signal_hz"), 100 * 1e6 / 4096);
  EXPECT_DOUBLE_EQ(json_value(r.out, "band_hz"), 125000);
  EXPECT_LT(json_value(r.out, "hd2_dbc"), -95);  // no HD2: the noise of its bins
}

TEST_F(Cli, TextAndCsvSayTheSame) {
  run_result text = sdfig({"-r", "4", raw}), csv = sdfig({"-r", "4", "-c", raw}), json = sdfig({"-r", "4", "-j", raw});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("signal -6.02 dBFS at 24.4141 kHz"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("band 0 .. 125 kHz (OSR 4), full scale 1"), std::string::npos) << text.out;
  std::size_t hd3 = text.out.find("HD3 -");
  ASSERT_NE(hd3, std::string::npos) << text.out;
  EXPECT_NEAR(std::stod(text.out.substr(hd3 + 4)), -60, 0.1) << text.out;
  ASSERT_EQ(csv.status, 0);
  std::istringstream lines(csv.out);
  std::string header, row, extra;
  std::getline(lines, header);
  std::getline(lines, row);
  EXPECT_FALSE(std::getline(lines, extra));
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), std::count(row.begin(), row.end(), ','));
  EXPECT_EQ(header.rfind("signal_dbfs,noise_dbfs,snr_db,sndr_db,", 0), 0u) << header;
  // The CSV's SNR column is the JSON's.
  EXPECT_EQ(std::stod(row.substr(row.find(',', row.find(',') + 1) + 1)), json_value(json.out, "snr_db"));
}

TEST_F(Cli, StandardInputAndOptionsInHz) {
  run_result a = sdfig({"-B", "125000", "-s", "24414.0625", "-k", "125000:250000", "-j", "-"}, read_file(raw));
  run_result b = sdfig({"-r", "4", "-j", raw});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_DOUBLE_EQ(json_value(a.out, "snr_db"), json_value(b.out, "snr_db"));
  EXPECT_DOUBLE_EQ(json_value(a.out, "fit_lo_hz"), 125000);
  // The given sampling frequency stands over the file's time step.
  run_result c = sdfig({"-f", "2e6", "-r", "4", "-j", raw});
  EXPECT_DOUBLE_EQ(json_value(c.out, "signal_hz"), 100 * 2e6 / 4096);
}

// The dBFS spectrum: the sine's largest bin reads its level, the noise its
// power in one noise bandwidth.
TEST_F(Cli, WritesTheSpectrumInDbfs) {
  std::string path = temp_path();
  run_result r = sdfig({"-r", "4", "-o", path, "-F", "0.5", raw});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(read_file(path));
  std::remove(path.c_str());
  std::string line;
  std::vector<std::pair<double, double>> rows;
  int comments = 0;
  while (std::getline(in, line)) {
    if (line[0] == '#') {
      ++comments;
      continue;
    }
    double f, d;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf\t%lf", &f, &d), 2) << line;
    rows.push_back({f, d});
  }
  EXPECT_EQ(comments, 2);
  ASSERT_EQ(rows.size(), 2049u);
  EXPECT_DOUBLE_EQ(rows[100].first, 100 * 1e6 / 4096);
  EXPECT_NEAR(rows[100].second, 0, 0.01);  // amplitude 0.5 against a full scale of 0.5
  EXPECT_NEAR(rows[300].second, -60, 0.1);
  // White noise of variance s^2 reads 2 s^2 / n times the noise bandwidth in bins.
  double mean = 0;
  for (int k = 1000; k < 2000; ++k) mean += std::pow(10, rows[k].second / 10) / 1000;
  const double sigma2 = std::pow(0.5 / std::sqrt(2) * 1e-4, 2);
  EXPECT_NEAR(10 * std::log10(mean), 10 * std::log10(2 * sigma2 / 4096 * 1.5 / 0.125), 0.5);
}

// korvel -P of the same samples, read back with the window korvel applied.
TEST_F(Cli, ReadsKorvelsPowerSpectrum) {
  run_result k = run(KORVEL_BIN, {"-f", "1e6", "-w", "Blackman-Harris", "-P", "-z", raw});
  ASSERT_EQ(k.status, 0) << k.err;
  std::string spectrum = temp_file(k.out);
  run_result from_file = sdfig({"-w", "Blackman-Harris", "-r", "4", "-j", spectrum});
  run_result from_raw = sdfig({"-w", "Blackman-Harris", "-r", "4", "-j", raw});
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  for (const char *key : {"signal_dbfs", "noise_dbfs", "snr_db", "sndr_db", "sfdr_db", "hd3_dbc", "nbw_hz"})
    EXPECT_NEAR(json_value(from_file.out, key), json_value(from_raw.out, key), 1e-4) << key;
  EXPECT_DOUBLE_EQ(json_value(from_file.out, "fs_hz"), 1e6);  // from the frequency column
  // Without -f korvel writes no frequencies: OSR works, a band in Hz can't.
  run_result bare = run(KORVEL_BIN, {"-w", "Blackman-Harris", "-P", "-z", raw});
  std::string bare_file = temp_file(bare.out);
  run_result by_osr = sdfig({"-w", "Blackman-Harris", "-r", "4", bare_file});
  EXPECT_EQ(by_osr.status, 0);
  EXPECT_NE(by_osr.out.find("band 0 .. 0.125 fs (OSR 4)"), std::string::npos) << by_osr.out;
  run_result by_hz = sdfig({"-w", "Blackman-Harris", "-B", "1000", bare_file});
  EXPECT_EQ(by_hz.status, 2);
  EXPECT_EQ(by_hz.err, "sdfig: " + bare_file + " gives no sampling frequency, which -B, -s and -k need: give -f\n");
  std::remove(spectrum.c_str());
  std::remove(bare_file.c_str());
}

// An OSR so small that the band's edge lies beyond any bin: the band is the
// whole spectrum (its bin count is clamped before it becomes an integer).
TEST_F(Cli, TinyOsrTakesTheWholeSpectrum) {
  run_result r = sdfig({"-r", "1e-300", "-j", raw});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_DOUBLE_EQ(json_value(r.out, "band_hz"), 1e6 / 2e-300);
  run_result half = sdfig({"-r", "1", "-j", raw});
  EXPECT_DOUBLE_EQ(json_value(r.out, "noise_dbfs"), json_value(half.out, "noise_dbfs"));
}

TEST(Usage, WithoutArgumentsAndWithH) {
  run_result none = sdfig({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err.rfind("usage: sdfig [OPTIONS] INPUT\n", 0), 0u);
  run_result help = sdfig({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, none.err);
  EXPECT_EQ(help.err, "");
}

struct stop_case {
  const char *name;
  // "RAW" stands for a raw file of the test series, "SHORT" one of 5 values, "DIR" the temporary folder
  std::vector<std::string> args;
  std::string input;              // standard input, for "-"
  int status;
  std::string message;  // after "sdfig: "
};

class Stop : public testing::TestWithParam<stop_case> {};

TEST_P(Stop, OneLineAndItsStatus) {
  const stop_case &c = GetParam();
#ifdef _WIN32
  if (std::string(c.name) == "full_disk_dbfs") GTEST_SKIP() << "no /dev/full on Windows";
#endif
  std::string raw = temp_file(sdfig_test::raw_text(test_series(), 1e6));
  std::string shorter = temp_file(sdfig_test::raw_text({1, 2, 3, 4, 5}, 1e6));
  const std::string dir = test_program::temp_dir();
  std::vector<std::string> args;
  std::string message = c.message;
  for (const std::string &a : c.args) args.push_back(a == "RAW" ? raw : a == "SHORT" ? shorter : a == "DIR" ? dir : a);
  for (const auto &[name, path] :
       {std::pair<std::string, std::string>{"RAW", raw}, {"SHORT", shorter}, {"DIR", dir}})
    for (std::size_t at; (at = message.find(name)) != std::string::npos;) message.replace(at, name.size(), path);
  run_result r = sdfig(args, c.input);
  std::remove(raw.c_str());
  std::remove(shorter.c_str());
  EXPECT_EQ(r.err, "sdfig: " + message + "\n");
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, "");
}

const std::string header_only = sdfig_test::raw_text({}, 1e6);
const std::string spectrum_text =
    "Title: korvel\nDate: unknown\nPlotname: Spectre Analysis\nFlags: real\nSckt. naming: from bottom to top\n"
    "No. Variables: 2\nNo. Points: 5\nVariables:\n\t0\tfrequency\tfrequency\n\t1\tvpsd\tvoltage\nValues:\n"
    "0\t0.0\t1e-3\n1\t1.0\t1e-1\n2\t2.0\t1e-6\n3\t3.0\t1e-6\n4\t4.0\t1e-6\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Stop,
    testing::Values(
        stop_case{"no_input", {"-r", "4"}, "", 1, "no input file (`-' for standard input)"},
        stop_case{"two_inputs", {"-r", "4", "a", "b"}, "", 1, "one input only: 'a' and 'b'"},
        stop_case{"no_band", {"RAW"}, "", 1, "the band must be given, by -B FREQ or -r OSR"},
        stop_case{"missing_value", {"RAW", "-r"}, "", 1, "-r needs a value"},
        stop_case{"not_a_number", {"-r", "4x", "RAW"}, "", 1, "-r takes a number above 0, not '4x'"},
        stop_case{"zero_osr", {"-r", "0", "RAW"}, "", 1, "-r takes a number above 0, not '0'"},
        stop_case{"bad_fit_range", {"-r", "4", "-k", "5000", "RAW"}, "", 1, "-k takes LO:HI in Hz, not '5000'"},
        stop_case{"fit_range_upside_down", {"-r", "4", "-k", "5e3:1e3", "RAW"}, "", 1,
                  "-k 5e3:1e3: HI must lie above LO"},
        stop_case{"harmonics", {"-r", "4", "-H", "0", "RAW"}, "", 1, "-H takes a whole number from 1 to 99, not '0'"},
        stop_case{"points_not_a_power_of_two", {"-r", "4", "-n", "1000", "RAW"}, "", 1,
                  "-n takes a power of two, not 1000"},
        stop_case{"unknown_option", {"-r", "4", "-q", "RAW"}, "", 1, "unknown option -q"},
        stop_case{"long_option", {"-r", "4", "--json", "RAW"}, "", 1, "unknown option --json"},
        stop_case{"unknown_window", {"-r", "4", "-w", "Gauss", "RAW"}, "", 1, "unknown window Gauss"},
        stop_case{"signal_above_band", {"-B", "1000", "-s", "2000", "RAW"}, "", 1,
                  "the signal frequency lies above the band edge"},
        stop_case{"spectrum_without_window", {"-r", "2", "-"}, spectrum_text, 1,
                  "a spectrum file needs -w, the window korvel applied (Square for none)"},
        stop_case{"spectrum_with_points", {"-r", "2", "-w", "Square", "-n", "8", "-"}, spectrum_text, 1,
                  "-n applies to a raw waveform file"},
        stop_case{"no_file", {"-r", "4", "/nonexistent/x.raw"}, "", 2, "can't open /nonexistent/x.raw: No such file or directory"},
        stop_case{"empty", {"-r", "4", "-"}, "", 2, "standard input is empty"},
        stop_case{"header_only", {"-r", "4", "-"}, header_only, 2, "standard input holds no value"},
        stop_case{"too_short", {"-r", "4", "SHORT"}, "", 2, "SHORT holds 5 values, fewer than 8"},
        stop_case{"inf_or_nan", {"-r", "4", "-"}, header_only + "\t0\t0\t1\n\t1\t1e-6\tnan\n\t2\t2e-6\t1e39\n", 2,
                  "standard input, line 13: a value beyond single precision, inf or nan"},
        stop_case{"fewer_than_points", {"-r", "4", "-n", "8192", "RAW"}, "", 2,
                  "RAW holds 4096 values, fewer than -n 8192"},
        stop_case{"spectrum_rows", {"-r", "2", "-w", "Square", "-"},
                  spectrum_text.substr(0, spectrum_text.rfind("4\t")), 2,
                  "standard input: 4 rows are not a korvel spectrum of a power-of-two transform"},
        stop_case{"band_too_narrow", {"-B", "300", "RAW"}, "", 2, "the band holds no bin beyond DC's main lobe"},
        stop_case{"unwritable_dbfs", {"-r", "4", "-o", "/nonexistent/d.txt", "RAW"}, "", 2,
                  "can't write /nonexistent/d.txt: No such file or directory"},
        stop_case{"full_disk_dbfs", {"-r", "4", "-o", "/dev/full", "RAW"}, "", 2,
                  "can't write /dev/full: No space left on device"},
        stop_case{"directory", {"-r", "4", "DIR"}, "", 2, "DIR is a directory"},
        stop_case{"constant", {"-r", "2", "-"}, sdfig_test::raw_text(std::vector<double>(64, 0.5), 1e6), 2,
                  "the signal's lobe holds nothing: a constant input"},
        stop_case{"long_line", {"-r", "4", "-"}, header_only + "0 0 0.5\n1 1e-6 0." + std::string(5000, '5') + "\n", 2,
                  "standard input, line 13: a line longer than 4096 bytes"},
        stop_case{"negative_power", {"-r", "2", "-w", "Square", "-"},
                  spectrum_text.substr(0, spectrum_text.rfind("4\t")) + "4\t4.0\t-1e-6\n", 2,
                  "standard input, line 16: a negative power"},
        stop_case{"nan_in_spectrum", {"-r", "2", "-w", "Square", "-"},
                  spectrum_text.substr(0, spectrum_text.rfind("2\t")) + "2\t2.0\tnan\n3\t3.0\t1\n4\t4.0\t1\n", 2,
                  "standard input, line 14: a value beyond single precision, inf or nan"},
        stop_case{"nan_band", {"-B", "nan", "RAW"}, "", 1, "-B takes a number above 0, not 'nan'"},
        stop_case{"inf_osr", {"-r", "inf", "RAW"}, "", 1, "-r takes a number above 0, not 'inf'"},
        stop_case{"overflowing_full_scale", {"-r", "4", "-F", "1e999", "RAW"}, "", 1,
                  "-F takes a number above 0, not '1e999'"},
        stop_case{"nan_signal", {"-r", "4", "-s", "-nan", "RAW"}, "", 1, "-s takes a number above 0, not '-nan'"},
        // A band far below one bin, and an OSR so large that the band's bin count underflows.
        stop_case{"utf16", {"-r", "4", "-"}, std::string("\xff\xfeT\0i\0t\0l\0e\0", 12), 2,
                  "standard input is UTF-16 text, not a raw or spectrum file (Windows PowerShell's > writes UTF-16: "
                  "redirect in cmd, or pipe through Set-Content -Encoding Ascii)"},
        stop_case{"tiny_band", {"-B", "1e-300", "RAW"}, "", 2, "the band holds no bin beyond DC's main lobe"},
        stop_case{"huge_osr", {"-r", "1e308", "RAW"}, "", 2, "the band holds no bin beyond DC's main lobe"}),
    [](const testing::TestParamInfo<stop_case> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A second-order one-bit loop's 0/1 stream from its difference equations:
// a -6 dBFS sine on bin 11 of 16384, 40 dB/decade noise.
std::vector<double> bit_stream() {
  const int n = 1 << 14;
  std::vector<double> bits(n);
  double y1 = 0, y2 = 0, v = 1;
  for (int i = 0; i < n + 1000; ++i) {  // the first 1000 for the loop's start
    const double x = 0.5 * std::sin(sdfig_test::two_pi * 11 * (i - 1000) / n);
    y1 += 0.5 * (x - v);
    y2 += 0.5 * (y1 - v);
    v = y2 >= 0 ? 1 : -1;
    if (i >= 1000) bits[i - 1000] = (v + 1) / 2;
  }
  return bits;
}

struct window_case {
  const char *window;
  bool leaks;  // a tone's leakage through it outgrows this loop's noise
};

class KorvelWindows : public testing::TestWithParam<window_case> {};

// The figures of the bits and of korvel's power spectrum of them (DC left in,
// or taken out with -z) agree through each of korvel's windows, or both say
// the window leaks beyond what the noise holds.
TEST_P(KorvelWindows, BitsAndTheirSpectrumFileAgree) {
  const window_case &c = GetParam();
  const std::string raw = temp_file(sdfig_test::raw_text(bit_stream(), 1e6));
  const std::vector<std::string> opts{"-r", "64", "-F", "0.5", "-w", c.window, "-j"};
  auto with = [&](const std::string &input) {
    std::vector<std::string> a = opts;
    a.push_back(input);
    return sdfig(a);
  };
  const run_result from_raw = with(raw);
  ASSERT_EQ(from_raw.status, 0) << from_raw.err;
  for (const char *dc : {"", "-z"}) {
    std::vector<std::string> k{"-f", "1e6", "-w", c.window, "-P"};
    if (*dc) k.push_back(dc);
    k.push_back(raw);
    const run_result spectrum = run(KORVEL_BIN, k);
    ASSERT_EQ(spectrum.status, 0) << spectrum.err;
    const std::string file = temp_file(spectrum.out);
    const run_result from_file = with(file);
    std::remove(file.c_str());
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    const bool said = from_file.err.find(" leaks ") != std::string::npos;
    EXPECT_EQ(said, c.leaks) << dc << " " << from_file.err;
    EXPECT_EQ(from_raw.err.find(" leaks ") != std::string::npos, c.leaks) << from_raw.err;
    EXPECT_EQ(json_value(from_file.out, "leakage_dbfs") == json_value(from_file.out, "leakage_dbfs"), c.leaks);
    if (c.leaks) continue;
    for (const char *key : {"signal_dbfs", "noise_dbfs", "snr_db", "sndr_db"})
      EXPECT_NEAR(json_value(from_file.out, key), json_value(from_raw.out, key), 0.05) << key << " " << dc;
    EXPECT_NEAR(json_value(from_file.out, "enob_bits"), json_value(from_raw.out, "enob_bits"), 0.01) << dc;

  }
  std::remove(raw.c_str());
}

// Records with a DC offset as korvel -P's file through korvel's Hanning
// without -z, whose DC leaks beyond its main lobe where white noise lies:
// the figures are the raw file's, or the leak is said, with korvel -z as the
// way out (the noise law carried toward DC reads those bins well in some
// records and far too high in others). With -z, the raw file's figures.
TEST(KorvelWindows, DcThroughTheWindowIsSaidOrRight) {
  int said = 0;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    std::vector<double> x = sdfig_test::tones_and_noise(1 << 14, {{101, 0.5}}, 1e-4, seed);
    for (double &v : x) v += 0.5;
    const std::string raw = temp_file(sdfig_test::raw_text(x, 1e6));
    auto figures_of = [&](const std::vector<std::string> &korvel_extra) {
      std::vector<std::string> k{"-f", "1e6", "-w", "Hanning", "-P"};
      k.insert(k.end(), korvel_extra.begin(), korvel_extra.end());
      k.push_back(raw);
      const run_result spectrum = run(KORVEL_BIN, k);
      EXPECT_EQ(spectrum.status, 0) << spectrum.err;
      const std::string file = temp_file(spectrum.out);
      const run_result r = sdfig({"-r", "8", "-w", "Hanning", "-j", file});
      std::remove(file.c_str());
      EXPECT_EQ(r.status, 0) << r.err;
      return r;
    };
    const run_result from_raw = sdfig({"-r", "8", "-w", "Hanning", "-j", raw});
    ASSERT_EQ(from_raw.status, 0) << from_raw.err;
    EXPECT_EQ(from_raw.err, "");
    const run_result with_dc = figures_of({});
    if (with_dc.err.empty()) {
      EXPECT_NEAR(json_value(with_dc.out, "noise_dbfs"), json_value(from_raw.out, "noise_dbfs"), 0.1)
          << "seed " << seed << ": read wrong, and nothing said";
    } else {
      ++said;
      EXPECT_NE(with_dc.err.find("Hanning leaks "), std::string::npos) << with_dc.err;
      EXPECT_NE(with_dc.err.find("(DC leaks: korvel -z removes the mean first)"), std::string::npos) << with_dc.err;
      EXPECT_TRUE(json_value(with_dc.out, "leakage_dbfs") == json_value(with_dc.out, "leakage_dbfs"));
    }
    const run_result without = figures_of({"-z"});
    EXPECT_EQ(without.err, "");
    for (const char *key : {"signal_dbfs", "noise_dbfs", "snr_db"})
      EXPECT_NEAR(json_value(without.out, key), json_value(from_raw.out, key), 0.05) << key << " seed " << seed;
    std::remove(raw.c_str());
  }
  EXPECT_GT(said, 0) << "no record's DC leak was said";
}

// Through the Kaiser window itself, a leak is said without the advice to use
// it.
TEST(Coherence, KaiserThatLeaksIsNotAdvisedAgainstItself) {
  const std::string raw = temp_file(sdfig_test::raw_text(bit_stream(), 1e6));
  const run_result r = sdfig({"-r", "64", "-F", "0.5", "-w", "Kaiser", "-j", raw});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Kaiser leaks "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("-w Kaiser"), std::string::npos) << r.err;
  std::remove(raw.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, KorvelWindows,
                         testing::Values(window_case{"Bartlett", true}, window_case{"Blackman", false},
                                         window_case{"Blackman-Harris", false}, window_case{"Hamming", false},
                                         window_case{"Hann", false}, window_case{"Parzen", true},
                                         window_case{"Square", false}, window_case{"Welch", true}),
                         [](const testing::TestParamInfo<window_case> &i) {
                           std::string name = i.param.window;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A tone between bins through the default window: said once, and measured
// through the Kaiser window, whose figures are those of the record's own noise
// through it (100 dB SNR); through a window named, said with the leakage.
TEST(Coherence, AToneBetweenBinsIsSaidAndMeasuredThroughKaiser) {
  const int n = 1 << 16;
  const double sigma = 3.5e-6;
  const std::vector<double> x = sdfig_test::tones_and_noise(n, {{1234.567, 0.5}}, sigma, 21);
  const std::vector<double> noise = sdfig_test::tones_and_noise(n, {{1234.567, 0}}, sigma, 21);
  const std::string raw = temp_file(sdfig_test::raw_text(x, 1e6));
  const run_result r = sdfig({"-r", "4", "-j", raw});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "sdfig: (note) " + raw + ": not coherent: the signal lies at bin 1234.567, between bins; " +
                       "periodic-Hann leaks " + r.err.substr(r.err.find("leaks ") + 6, 11) +
                       " beyond its lobes, so the figures are through the Kaiser window\n");
  EXPECT_NE(r.out.find("\"window\": \"Kaiser\""), std::string::npos);
  EXPECT_EQ(json_value(r.out, "coherent"), 0);
  const sdfig::spectrum s = sdfig::transform(std::vector<float>(noise.begin(), noise.end()), sdfig::kaiser);
  double in_band = 0;
  for (int k = 1; k <= n / 8; ++k) in_band += s.power[k];
  EXPECT_NEAR(json_value(r.out, "snr_db"), 10 * std::log10(0.125 / in_band), 0.1);
  EXPECT_NEAR(json_value(r.out, "signal_hz"), 1234.567 * 1e6 / n, 1e-3 * 1e6 / n);
  const run_result named = sdfig({"-r", "4", "-w", "periodic-Hann", "-j", raw});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.err.find("the noise reads high and SNR low (-w Kaiser leaks less)"), std::string::npos)
      << named.err;
  EXPECT_LT(json_value(named.out, "snr_db"), json_value(r.out, "snr_db") - 10);
  EXPECT_GT(json_value(named.out, "leakage_dbfs"), json_value(named.out, "noise_dbfs") - 17);
  std::remove(raw.c_str());
}

}  // namespace

namespace {

// Out of memory: the message and status 2, never an abort. Not under
// AddressSanitizer, which maps terabytes of shadow memory at the start.
TEST(Memory, RunningOutIsSaid) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory exceeds any address-space limit";
#elif defined(_WIN32)
  GTEST_SKIP() << "the limit is setrlimit's, which Windows lacks (a job object's memory limit is not set up here)";
#else
  std::string text = sdfig_test::raw_text({0, 0}, 1e6);
  for (int i = 2; i < (1 << 20); ++i) text += std::to_string(i) + " 0 " + std::to_string(i % 7) + "\n";
  const std::string path = temp_file(text);
  const std::string err_path = temp_path();
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit limit{15 << 20, 15 << 20};
    setrlimit(RLIMIT_AS, &limit);
    dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    dup2(open("/dev/null", O_WRONLY), 1);
    execl(SDFIG_BIN, SDFIG_BIN, "-r", "4", path.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 2);
  EXPECT_EQ(read_file(err_path), "sdfig: insufficient memory\n");
  std::remove(path.c_str());
  std::remove(err_path.c_str());
#endif
}

}  // namespace

namespace {

// A write of -o that fails midway (here the file-size limit, as a full disk
// would): the reason, status 2, the file as it was before and no temporary
// file left beside it.
TEST(DbfsFile, AFailedWriteLeavesNoHalfFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the file-size limit is setrlimit's, which Windows lacks";
#else
  const std::string dir = temp_path();
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string raw = dir + "/bits.raw", out = dir + "/bits.dbfs", err_path = dir + "/err";
  std::ofstream(raw) << sdfig_test::raw_text(sdfig_test::tones_and_noise(4096, {{100, 0.5}}, 1e-4, 3), 1e6);
  std::ofstream(out) << "before\n";
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    struct rlimit limit{2000, 2000};
    setrlimit(RLIMIT_FSIZE, &limit);
    dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    dup2(open("/dev/null", O_WRONLY), 1);
    execl(SDFIG_BIN, SDFIG_BIN, "-r", "4", "-o", out.c_str(), raw.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 2);
  EXPECT_EQ(read_file(err_path), "sdfig: can't write " + out + ": File too large\n");
  EXPECT_EQ(read_file(out), "before\n");
  std::vector<std::string> left;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) left.push_back(e->d_name);
    closedir(d);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".", "..", "bits.dbfs", "bits.raw", "err"}));
  // Without the limit the file is the spectrum, whole.
  ASSERT_EQ(sdfig({"-r", "4", "-o", out, raw}).status, 0);
  const std::string dbfs = read_file(out);
  EXPECT_EQ(std::count(dbfs.begin(), dbfs.end(), '\n'), 2 + 2049);
  for (const std::string &name : left)
    if (name[0] != '.') std::remove((dir + "/" + name).c_str());
  rmdir(dir.c_str());
#endif
}

}  // namespace

namespace {

#ifdef _WIN32
const std::string sep = "\\";
#else
const std::string sep = "/";
#endif

std::string crlf(const std::string &text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

// ngspice's Windows output ends its lines with CRLF: a raw file and korvel's
// spectrum file with CRLF (and a Ctrl-Z in the title) give the figures and
// the dBFS file of the LF ones.
TEST(Crlf, SameFiguresAsLf) {
  const std::string raw = sdfig_test::raw_text(test_series(), 1e6);
  const run_result spectrum = run(KORVEL_BIN, {"-f", "1e6", "-w", "Hann", "-P", "-"}, raw);
  ASSERT_EQ(spectrum.status, 0) << spectrum.err;
  for (const auto &[input, window] : {std::pair<std::string, std::string>{raw, "periodic-Hann"}, {spectrum.out, "Hann"}}) {
    const std::string lf_out = temp_path(), dos_out = temp_path();
    const run_result lf = sdfig({"-r", "4", "-w", window, "-o", lf_out, "-j", "-"}, input);
    std::string text = crlf(input);
    text.insert(text.find('\r'), " \x1a");  // no end of input in a binary stream
    const run_result dos = sdfig({"-r", "4", "-w", window, "-o", dos_out, "-j", "-"}, text);
    ASSERT_EQ(lf.status, 0) << lf.err;
    EXPECT_EQ(dos.status, 0) << dos.err;
    EXPECT_EQ(dos.out, lf.out) << window;
    EXPECT_EQ(dos.err, lf.err) << window;
    const std::string dbfs = read_file(lf_out);
    EXPECT_EQ(std::count(dbfs.begin(), dbfs.end(), '\n'), 2 + 2049);
    EXPECT_EQ(dbfs.find('\r'), std::string::npos);  // written with LF, as on Linux
    EXPECT_EQ(read_file(dos_out), dbfs) << window;
    std::remove(lf_out.c_str());
    std::remove(dos_out.c_str());
  }
}

// Names as users write them (C:\Users\Zoë): input and -o in a folder with a
// blank and a letter beyond ASCII; -o replaces a file that is there (rename
// can't on Windows, MoveFileEx can) and leaves no temporary file; messages
// and the report name the files as given.
TEST(DbfsFile, NamesBeyondAsciiAndAFileReplaced) {
  const std::string dir = test_program::temp_dir() + sep + "Zoë dir " + std::to_string(test_program::process_id());
  const auto u8dir = std::filesystem::u8path(dir);
  std::filesystem::create_directory(u8dir);
  const std::string raw = dir + sep + "bits ö.raw", out = dir + sep + "bits ö.dbfs";
  test_program::write_file(raw, sdfig_test::raw_text(test_series(), 1e6));
  test_program::write_file(out, "before\n");
  const run_result r = sdfig({"-r", "4", "-o", out, raw});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(raw + ": 4096 points", 0), 0u) << r.out;
  const std::string dbfs = read_file(out);
  EXPECT_EQ(dbfs.rfind("# sdfig: " + raw + ", dBFS per bin", 0), 0u) << dbfs.substr(0, 80);
  EXPECT_EQ(std::count(dbfs.begin(), dbfs.end(), '\n'), 2 + 2049);
  std::vector<std::string> left;
  for (const auto &e : std::filesystem::directory_iterator(u8dir)) {
    const std::u8string name = e.path().filename().u8string();
    left.emplace_back(name.begin(), name.end());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"bits ö.dbfs", "bits ö.raw"}));
  const std::string missing = dir + sep + "nö.raw";
  const run_result m = sdfig({"-r", "4", missing});
  EXPECT_EQ(m.err, "sdfig: can't open " + missing + ": No such file or directory\n");
  EXPECT_EQ(m.status, 2);
  std::filesystem::remove_all(u8dir);
}

#ifdef _WIN32
// A read-only file is Windows' to keep: -o onto one says so as Linux says a
// write that isn't permitted, and leaves it and its folder as they were.
TEST(DbfsFile, ReadOnlyFileIsKept) {
  const std::string dir = temp_path();
  const auto u8dir = std::filesystem::u8path(dir);
  std::filesystem::create_directory(u8dir);
  const std::string raw = dir + sep + "bits.raw", out = dir + sep + "kept.dbfs";
  test_program::write_file(raw, sdfig_test::raw_text(test_series(), 1e6));
  test_program::write_file(out, "before\n");
  SetFileAttributesW(std::filesystem::u8path(out).c_str(), FILE_ATTRIBUTE_READONLY);
  const run_result r = sdfig({"-r", "4", "-o", out, raw});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "sdfig: can't write " + out + ": Permission denied\n");
  EXPECT_EQ(read_file(out), "before\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(u8dir), std::filesystem::directory_iterator()), 2);
  SetFileAttributesW(std::filesystem::u8path(out).c_str(), FILE_ATTRIBUTE_NORMAL);
  std::filesystem::remove_all(u8dir);
}

// The NUL device is written as it is, as /dev/null is: no file beside it.
TEST(DbfsFile, NulDevice) {
  const std::string raw = temp_file(sdfig_test::raw_text(test_series(), 1e6));
  const run_result r = sdfig({"-r", "4", "-o", "NUL", raw});
  EXPECT_EQ(r.status, 0) << r.err;
  std::remove(raw.c_str());
}
#endif

}  // namespace
