// SPDX-License-Identifier: BSD-3-Clause
// The built program on small inputs: messages, exit statuses, what standard
// output holds, the chunk modes end to end, and inputs that must not crash it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <random>

#include "korvel.h"
#include "test_util.h"

using korvel_test::raw_text;
using korvel_test::rows_of;
using korvel_test::run_korvel;

namespace {

std::vector<double> ramp(int count, double scale = 1) {
  std::vector<double> v;
  for (int i = 0; i < count; ++i) v.push_back(std::sin(0.37 * i) * scale + 0.01 * i);
  return v;
}

// The usage text as the table of lines gives it, with no pager stop.
std::string usage_text() {
  char first[128];
  std::snprintf(first, sizeof first, korvel::help_strings[0], "korvel");
  std::string text = first;
  for (int i = 1; korvel::help_strings[i]; ++i) text += std::string(korvel::help_strings[i]) + "\n";
  return text;
}

struct failure_case {
  std::vector<std::string> options;  // the input file is appended
  int values;                        // values in the input file
  std::string message;               // after "korvel: "
  int status;
};

class Failure : public testing::TestWithParam<failure_case> {};

// Every stop happens before the first spectrum file: standard output stays empty.
TEST_P(Failure, PrintsItsMessageAndExits) {
  const failure_case &f = GetParam();
  SCOPED_TRACE(testing::PrintToString(f.options));
  std::string path = korvel_test::temp_file(raw_text(ramp(f.values)));
  std::vector<std::string> args = f.options;
  args.push_back(path);
  auto r = run_korvel(args);
  std::remove(path.c_str());
  EXPECT_EQ(r.err, "korvel: " + f.message);
  EXPECT_EQ(r.status, f.status);
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Failure,
    testing::Values(
        failure_case{{"-f"}, 100, "sampling frequency must follow -f\n", 1},
        failure_case{{"-l"}, 100, "transform size must follow -l\n", 1},
        failure_case{{"-n"}, 100, "chunk size must follow -n\n", 1},
        failure_case{{"-N"}, 100, "chunk size must follow -N\n", 1},
        failure_case{{"-s"}, 100, "smoothing parameter must follow -s\n", 1},
        failure_case{{"-s", "1"}, 100, "smoothing parameter must follow -s\n", 1},
        failure_case{{"-s", "1025"}, 100, "smoothing parameter must follow -s\n", 1},
        failure_case{{"-S", "0"}, 100, "smoothing parameter must follow -s\n", 1},
        failure_case{{"-w"}, 100, "window type must follow -w\n", 1},
        failure_case{{"-w", "hanning"}, 100, "unrecognized window type hanning\n", 1},
        failure_case{{"-w", "Hann-"}, 100, "unrecognized window type Hann-\n", 1},
        failure_case{{"-c", "-f", "10"}, 100, "-c and -f are incompatible\n", 1},
        failure_case{{"-c", "-p"}, 100, "-c and -p are incompatible\n", 1},
        failure_case{{"-c", "-P"}, 100, "-c and -P are incompatible\n", 1},
        failure_case{{"-c", "-S", "4", "-p"}, 100, "-c and -p are incompatible\n", 1},
        failure_case{{"-n", "1024", "-p", "-P"}, 100, "-n, -p, and -P are incompatible\n", 1},
        failure_case{{"-n", "1023", "-p", "-P"}, 100, "-n, -p, and -P are incompatible\n", 1},
        failure_case{{"-n", "8", "-N", "8"}, 100, "-n and -N are incompatible\n", 1},
        failure_case{{"-c", "-s", "4"}, 100, "-c and -s or -S are incompatible\n", 1},
        failure_case{{"-p", "-S", "4"}, 100, "-p and -s or -S are incompatible\n", 1},
        failure_case{{"-n", "8"}, 7, "input series is too short\n", 2},
        failure_case{{"-N", "8"}, 0, "input series is too short\n", 2},
        failure_case{{}, 0, "standard input is empty\n", 2},
        // Refused where rows, loops or buffers would go wrong.
        failure_case{{"-S", "8", "-s", "2"}, 100, "-s 2 is smaller than the earlier -S 8\n", 1},
        failure_case{{"-f", "nan"}, 100, "sampling frequency must be a finite number, not nan\n", 1},
        failure_case{{"-f", "-inf"}, 100, "sampling frequency must be a finite number, not -inf\n", 1},
        failure_case{{"-f", "1e400"}, 100, "sampling frequency must be a finite number, not 1e400\n", 1},
        failure_case{{"-f", "INFINITY"}, 100, "sampling frequency must be a finite number, not INFINITY\n", 1},
        failure_case{{"-l", "1073741825"}, 100, "transform size must not exceed 1073741824\n", 1},
        failure_case{{"-l", "1"}, 100, "transform size must be at least 2, not 1\n", 1},
        failure_case{{"-l", "0"}, 100, "transform size must be at least 2, not 0\n", 1},
        failure_case{{"-l", "-5"}, 100, "transform size must be at least 2, not -5\n", 1},
        failure_case{{"-l", "abc"}, 100, "transform size must be at least 2, not abc\n", 1},
        failure_case{{"-l", "1", "-n", "8"}, 100, "transform size must be at least 2, not 1\n", 1},
        failure_case{{"-n", "1"}, 100, "chunk size must lie between 2 and the transform size 16384\n", 1},
        failure_case{{"-N", "-4"}, 100, "chunk size must lie between 2 and the transform size 16384\n", 1},
        failure_case{{"-n", "16385"}, 100, "chunk size must lie between 2 and the transform size 16384\n", 1},
        failure_case{{"-l", "8", "-n", "16"}, 100, "chunk size must lie between 2 and the transform size 8\n", 1},
        // Numbers beyond 32 bits don't wrap into a size that passes.
        failure_case{{"-l", "4294968320"}, 100, "transform size must not exceed 1073741824\n", 1},
        failure_case{{"-l", "3000000000"}, 100, "transform size must not exceed 1073741824\n", 1},
        failure_case{{"-l", "-4294967294"}, 100, "transform size must be at least 2, not -4294967294\n", 1},
        failure_case{{"-n", "4294967304"}, 100, "chunk size must lie between 2 and the transform size 16384\n", 1},
        failure_case{{"-n", "4294967296"}, 100, "chunk size must lie between 2 and the transform size 16384\n", 1},
        failure_case{{"-N", "-4294967288"}, 100, "chunk size must lie between 2 and the transform size 16384\n", 1},
        failure_case{{"-s", "4294967298"}, 100, "smoothing parameter must follow -s\n", 1},
        failure_case{{"-S", "99999999999999999999999"}, 100, "smoothing parameter must follow -s\n", 1},
        failure_case{{"-n", "2", "-w", "Hanning"}, 100, "the window sums to zero over a 2-point transform\n", 1},
        failure_case{{"-N", "2", "-w", "Bartlett"}, 100, "the window sums to zero over a 2-point transform\n", 1},
        failure_case{{"-w", "Hann"}, 2, "the window sums to zero over a 2-point transform\n", 2},
        failure_case{{"-w", "Blackman"}, 1, "the window sums to zero over a 2-point transform\n", 2}));

// A refused transform size stops the run before a record is read: with the
// header in a pipe that stays open, korvel doesn't wait for the records.
TEST(Cli, TransformSizeIsRefusedBeforeTheRecords) {
  const std::string err_path = korvel_test::temp_file("");
  test_program::setup s;
  s.stderr_path = err_path;
  test_program::child c = test_program::start(KORVEL_BIN, {"-l", "0", "-"}, s);
  ASSERT_TRUE(test_program::feed(c, korvel_test::header));
  // The pipe stays open while korvel runs: 10 s without an end, and it waits
  // for the records.
  test_program::child waiting = c;
#ifdef _WIN32
  waiting.input = nullptr;
#else
  waiting.input = -1;
#endif
  const int status = test_program::wait(waiting, 10000);
  test_program::close_input(c);
  EXPECT_NE(status, -1) << "korvel read on after the header";
  EXPECT_EQ(test_program::read_file(err_path), "korvel: transform size must be at least 2, not 0\n");
  EXPECT_EQ(status, 1);
  test_program::remove_file(err_path);
}

TEST(Cli, NoArgumentPrintsTheUsageAndExitsWithOne) {
  auto r = run_korvel({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("usage: korvel [ OPTIONS ...] INPUT-FILE\n", 0), 0u);
  // 30 lines and, standard error being a file, no pager stop.
  EXPECT_EQ(r.err, usage_text());
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 30);
  EXPECT_NE(r.err.find("\n -S N     Smooth the output by summing sets of N consecutive bins.\n -w WINDOW\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("\n          of: `Bartlett', `Blackman', `Blackman-Harris', `Hamming',\n"), std::string::npos);
  const std::string last = " -Z       Detrend and zero-mean the input data.\n";
  EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
}

// On Windows the name follows the last "\\", "/" or drive letter, and ".exe"
// is dropped: the messages read as elsewhere, however the program was started.
TEST(Cli, MessagesNameTheProgramAfterTheLastSlash) {
  struct {
    const char *argv0, *name;
  } cases[] = {
#ifdef _WIN32
      {"C:\\Program Files\\vostrane\\bin\\korvel.exe", "korvel"}, {"tools\\korvel", "korvel"},
      {"./k.EXE", "k"}, {"D:korvel.exe", "korvel"}, {"korvel", "korvel"},
#else
      {"/usr/bin/korvel", "korvel"}, {"tools\\korvel", "tools\\korvel"}, {"./k.exe", "k.exe"},
#endif
  };
  for (auto &k : cases) {
    std::string name = k.name;
    auto r = run_korvel({}, "", {.argv0 = k.argv0});
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "usage: " + name + " [ OPTIONS ...] INPUT-FILE\n");
    r = run_korvel({"-x", "-"}, raw_text(ramp(4)), {.argv0 = k.argv0});
    EXPECT_EQ(r.err, name + ": unrecognized option -x ignored\n");
  }
}

// The largest transform size is accepted. Its buffer of 4 GiB can't be had
// within a 1 GiB address space; the chunk modes need buffers of their chunks'
// size only and run there as they run without -l.
TEST(Cli, LargestTransformSizeUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#elif defined(_WIN32)
  GTEST_SKIP() << "the limit is setrlimit's, which Windows lacks (a job object's memory limit is not set up here)";
#else
  const std::size_t limit = 1u << 30;
  std::string input = raw_text(ramp(3000));
  auto r = run_korvel({"-l", "1073741824", "-"}, input, {.address_space = limit});
  EXPECT_EQ(r.err, "korvel: insufficient memory\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  for (const char *mode : {"-n", "-N"}) {
    r = run_korvel({"-l", "1073741824", mode, "1024", "-P", "-"}, input, {.address_space = limit});
    EXPECT_EQ(r.err, "") << mode;
    EXPECT_EQ(r.status, 0) << mode;
    EXPECT_TRUE(r.out == run_korvel({mode, "1024", "-P", "-"}, input).out) << mode << ": another spectrum";
  }
#endif
}

TEST(Cli, InputThatCantBeOpened) {
  auto r = run_korvel({"-h"});
  EXPECT_EQ(r.err, "korvel: can't open -h\n");
  EXPECT_EQ(r.status, 2);
  r = run_korvel({"/nonexistent/x.raw"});
  EXPECT_EQ(r.err, "korvel: can't open /nonexistent/x.raw\n");
  EXPECT_EQ(r.status, 2);
}

TEST(Cli, HelpIsReachedAfterTheHeaderOfStandardInput) {
  auto r = run_korvel({"-h", "-"}, raw_text(ramp(4)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("usage: korvel", 0), 0u);
  r = run_korvel({"-h", "-"}, "");
  EXPECT_EQ(r.err, "korvel: standard input is empty\n");
  EXPECT_EQ(r.status, 2);
}

TEST(Cli, HeaderOnlyInput) {
  auto r = run_korvel({"-"}, korvel_test::header);
  EXPECT_EQ(r.err, "korvel: standard input is empty\n");
  EXPECT_EQ(r.status, 2);
  r = run_korvel({"-n", "8", "-"}, korvel_test::header);
  EXPECT_EQ(r.err, "korvel: input series is too short\n");
  EXPECT_EQ(r.status, 2);
}

TEST(Cli, UnrecognizedOptionsAreWarningsOnly) {
  std::string input = raw_text(ramp(16));
  auto r = run_korvel({"-x", "-", "stray", "--", "-"}, input);
  EXPECT_EQ(r.err, "korvel: unrecognized option -x ignored\nkorvel: unrecognized option - ignored\n"
                   "korvel: unrecognized option -- ignored\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, run_korvel({"-"}, input).out);
}

TEST(Cli, OnlyTheSecondCharacterOfAnOptionCounts) {
  auto r = run_korvel({"-fast", "100", "-"}, raw_text(ramp(1000)));
  ASSERT_EQ(r.status, 0);
  auto rows = rows_of(r.out);
  ASSERT_EQ(rows.size(), 513u);
  EXPECT_DOUBLE_EQ(rows[512].frequency, 50);
}

TEST(Cli, AcceptedCombinations) {
  std::string input = raw_text(ramp(64));
  for (auto options : std::vector<std::vector<std::string>>{
           {"-s", "2"}, {"-S", "1024"}, {"-N", "16", "-p", "-P"}, {"-n", "0", "-N", "8"}, {"-S", "4", "-s", "6"},
           {"-w", "Dirichlet"}, {"-c"}, {"-Z", "-w", "Welch"}, {"-n", "16", "-w", "Hann"}}) {
    options.push_back("-");
    auto r = run_korvel(options, input);
    EXPECT_EQ(r.status, 0) << options[0] << " " << options[1] << ": " << r.err;
    EXPECT_NE(r.out.find("Title: korvel\n"), std::string::npos);
  }
}

TEST(Cli, TransformSizeFollowsTheSeriesAndTheLimit) {
  struct {
    std::vector<std::string> options;
    int values, rows;
  } cases[] = {
      {{}, 1000, 513},           {{}, 20000, 8193},        {{"-l", "1000"}, 5000, 513},
      {{"-l", "20000"}, 20000, 16385}, {{"-l", "16384"}, 20000, 8193}, {{"-S", "4"}, 1024, 129},
      {{"-s", "4"}, 1024, 513},   {{}, 2, 2},
  };
  for (auto &k : cases) {
    auto options = k.options;
    options.push_back("-");
    auto r = run_korvel(options, raw_text(ramp(k.values)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rows_of(r.out).size(), static_cast<std::size_t>(k.rows)) << k.values;
    EXPECT_NE(r.out.find("No. Points: " + std::to_string(k.rows) + "\n"), std::string::npos);
  }
  // Values after the first 16384 are not read.
  auto longer = ramp(20000);
  auto first = std::vector<double>(longer.begin(), longer.begin() + 16384);
  EXPECT_EQ(run_korvel({"-"}, raw_text(longer)).out, run_korvel({"-"}, raw_text(first)).out);
}

TEST(Cli, OneSampleIsATwoPointTransform) {
  auto r = run_korvel({"-"}, raw_text({-3}));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(r.out.find("Values:\n") + 8), "0\t0.000000e+00\t3.000000e+00\n1\t0.000000e+00\t3.000000e+00\n");
  r = run_korvel({"-z", "-P", "-"}, raw_text({-3}));
  EXPECT_EQ(r.out.substr(r.out.find("Values:\n") + 8), "0\t0.000000e+00\t0.000000e+00\n1\t0.000000e+00\t0.000000e+00\n");
}

// Samples beyond single precision, or a transform or chunk sum that overflows
// it, give rows of inf or nan and one warning a run; the spectrum is written.
TEST(Cli, OverflowWarnsOnceAndWritesTheSpectrum) {
  const std::string warning = "korvel: (warning) values beyond single precision: the spectrum holds inf or nan\n";
  std::vector<double> alternating, large;
  for (int i = 0; i < 64; ++i) alternating.push_back(i % 2 ? 3.3e38 : -3.3e38);
  for (int i = 0; i < 64; ++i) large.push_back(1e19);  // 8 of them sum to 8e19; its square is beyond 3.4e38
  std::string overflowing_text = korvel_test::header + "0 0 1\n1 0 1e39\n2 0 1\n3 0 1\n";
  struct {
    const char *name;
    std::string input;
    std::vector<std::string> options;
    bool warns;
    int rows;
  } cases[] = {
      {"samples near the float limit", raw_text(alternating), {}, true, 33},
      {"the same, chunk by chunk", raw_text(alternating), {"-N", "8"}, true, 15 * 5},
      {"the same, averaged", raw_text(alternating), {"-n", "8", "-p"}, true, 5},
      {"a sample beyond the float limit", overflowing_text, {"-z"}, true, 3},
      {"chunk powers within it", raw_text(large), {"-N", "8", "-P"}, false, 15 * 5},
      {"their sum of squares beyond it", raw_text(large), {"-n", "8", "-P"}, true, 5},
      {"a plain series", raw_text(ramp(64)), {"-n", "8", "-P"}, false, 5},
  };
  for (auto &k : cases) {
    auto options = k.options;
    options.push_back("-");
    auto r = run_korvel(options, k.input);
    EXPECT_EQ(r.status, 0) << k.name;
    EXPECT_EQ(r.err, k.warns ? warning : "") << k.name;
    auto rows = rows_of(r.out);
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(k.rows)) << k.name;
    bool finite = std::all_of(rows.begin(), rows.end(), [](const auto &row) { return std::isfinite(row.value); });
    EXPECT_EQ(finite, !k.warns) << k.name;
  }
}

// Sums of the chunks' samples, read off the DC rows: 2^k as record k makes
// every sum show which records a chunk holds.
std::vector<double> chunk_sums(int chunk, int records) {
  std::vector<double> v;
  for (int k = 0; k < records; ++k) v.push_back(std::ldexp(1.0, k));
  auto r = run_korvel({"-N", std::to_string(chunk), "-"}, raw_text(v));
  EXPECT_EQ(r.status, 0);
  int m = 1;
  while (m < chunk) m *= 2;
  double norm = std::sqrt(2.0 / (chunk * m));
  std::vector<double> sums;
  for (const auto &row : rows_of(r.out))
    if (row.index == 0) sums.push_back(std::round(row.value / norm));
  return sums;
}

double bits(std::initializer_list<int> records) {
  double s = 0;
  for (int k : records) s += std::ldexp(1.0, k);
  return s;
}

TEST(Cli, ChunksOverlapByHalfAChunk) {
  // Even: records 0-7, 4-11, 8-15, 12-19; 16-23 is incomplete and dropped.
  EXPECT_EQ(chunk_sums(8, 20), (std::vector<double>{bits({0, 1, 2, 3, 4, 5, 6, 7}), bits({4, 5, 6, 7, 8, 9, 10, 11}),
                                                    bits({8, 9, 10, 11, 12, 13, 14, 15}),
                                                    bits({12, 13, 14, 15, 16, 17, 18, 19})}));
  // Odd: r0-r4, then r2 r3 r5 r6 r7 (r4 in no later chunk), then r5 r6 r8 r9 r10.
  EXPECT_EQ(chunk_sums(5, 11), (std::vector<double>{bits({0, 1, 2, 3, 4}), bits({2, 3, 5, 6, 7}), bits({5, 6, 8, 9, 10})}));
}

TEST(Cli, PerChunkModeWritesOneFilePerChunk) {
  auto r = run_korvel({"-N", "8", "-"}, raw_text(ramp(20)));
  ASSERT_EQ(r.status, 0);
  int files = 0;
  for (std::size_t at = 0; (at = r.out.find("Title: korvel\n", at)) != std::string::npos; ++at) ++files;
  EXPECT_EQ(files, 4);
  EXPECT_EQ(rows_of(r.out).size(), 4u * 5u);
}

TEST(Cli, OneChunkAveragesToItsOwnSpectrum) {
  std::string input = raw_text(ramp(8));
  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"-P"}, {"-w", "Hamming", "-Z"}}) {
    auto averaged = extra, single = extra;
    averaged.insert(averaged.end(), {"-n", "8", "-"});
    single.push_back("-");
    EXPECT_EQ(run_korvel(averaged, input).out, run_korvel(single, input).out);
  }
}

// The averaged power is the mean over the chunks of each chunk's power (the
// usage text's "average of the individual squared magnitudes"); without -P the
// complex values are averaged first.
TEST(Cli, AveragedModeMeansOverTheChunks) {
  std::string input = raw_text(ramp(100, 3));
  auto per_chunk = rows_of(run_korvel({"-N", "16", "-p", "-"}, input).out);
  auto power = rows_of(run_korvel({"-n", "16", "-P", "-"}, input).out);
  auto amplitude = rows_of(run_korvel({"-n", "16", "-"}, input).out);
  const int bins = 9, chunks = 11;
  ASSERT_EQ(per_chunk.size(), static_cast<std::size_t>(bins * chunks));
  ASSERT_EQ(power.size(), static_cast<std::size_t>(bins));
  ASSERT_EQ(amplitude.size(), static_cast<std::size_t>(bins));
  for (int b = 0; b < bins; ++b) {
    double mean_power = 0, re = 0, im = 0;
    for (int k = 0; k < chunks; ++k) {
      const auto &r = per_chunk[k * bins + b];
      mean_power += r.value * r.value / chunks;
      re += r.value * std::cos(r.phase) / chunks;
      im += r.value * std::sin(r.phase) / chunks;
    }
    EXPECT_NEAR(power[b].value, mean_power, 1e-5 * mean_power) << "bin " << b;
    EXPECT_NEAR(amplitude[b].value, std::hypot(re, im), 1e-5 * (std::hypot(re, im) + 1e-3)) << "bin " << b;
  }
}

// Inputs that end the series early or are no series at all: never a crash,
// and no inf or nan unless the input holds one.
TEST(Cli, PathologicalInputs) {
  std::mt19937 rng(7);
  std::string binary(100000, '\0');
  for (char &ch : binary) ch = static_cast<char>(rng());
  std::string long_line = korvel_test::header + "\t0\t0\t" + std::string(3000000, '7') + "\n\t1\t0\t1\n";
  // 0.(two million zeros)15e2000002 is 15.
  std::string long_token = korvel_test::header + "0 0 0." + std::string(2000000, '0') + "15e2000002\n";
  struct {
    const char *name;
    std::string input;
    std::vector<std::string> options;
    int status;
  } cases[] = {
      {"empty", "", {}, 2},
      {"only white space", std::string(5000, ' ') + "\n\n\n", {}, 2},
      {"garbage", korvel_test::header + "hello world\n\t0\t0\t1\n", {}, 2},
      {"garbage after values", raw_text(ramp(10)) + "x 1 2\n\t11\t0\t5\n", {}, 0},
      {"binary", binary, {}, 2},
      {"binary after the header", korvel_test::header + binary, {"-n", "8"}, 2},
      {"nan and inf", korvel_test::header + "0 0 nan\n1 0 inf\n2 0 -inf\n3 0 1\n", {"-p"}, 0},
      {"very long line", long_line, {}, 0},
      // One read of the header skip takes at most 1023 characters: a title line
      // of 1023 and more characters takes two and the skip ends on "Values:".
      {"long title", "Title: " + std::string(1015, 'h') + raw_text(ramp(5)).substr(12), {"-N", "4"}, 0},
      {"longer title", "Title: " + std::string(1016, 'h') + raw_text(ramp(5)).substr(12), {"-N", "4"}, 2},
      {"very long number", long_token, {"-P"}, 0},
      {"no newline at the end", korvel_test::header + "0 0 1.5", {}, 0},
      {"NUL bytes", korvel_test::header + "0 0 1\n" + std::string(10, '\0') + "1 0 2\n", {}, 0},
  };
  for (auto &k : cases) {
    auto options = k.options;
    options.push_back("-");
    auto r = run_korvel(options, k.input);
    EXPECT_EQ(r.status, k.status) << k.name << ": " << r.err;
  }
  // The long line's value is 7...7 (3e6 digits): inf as a float, as scanf reads it.
  auto r = run_korvel({"-"}, long_line);
  EXPECT_NE(r.out.find("\tinf\n"), std::string::npos);
  EXPECT_EQ(rows_of(run_korvel({"-P", "-"}, long_token).out)[0].value, 15 * 15);
}

// Peak resident memory (KiB) of korvel reading `count` copies of `line` after a
// header from a pipe, and its exit status.
std::pair<long, int> streamed_run(const std::vector<std::string> &options, const std::string &line, long count,
                                  std::size_t address_space = 0) {
  test_program::setup s;
  s.address_space = address_space;
  s.stdout_path = korvel_test::temp_file("");
  std::vector<std::string> args = options;
  args.push_back("-");
  test_program::child c = test_program::start(KORVEL_BIN, args, s);
  std::string block = korvel_test::header;
  for (long i = 0; i < count; ++i) {
    block += line;
    if (block.size() >= 1 << 16 || i == count - 1) {
      if (!test_program::feed(c, block)) break;
      block.clear();
    }
  }
  long peak = 0;
  const int status = test_program::wait(c, -1, &peak);
  test_program::remove_file(s.stdout_path);
  return {peak, status};
}

// Memory doesn't grow with the input: three million records (24 MB of text,
// 12 MB of floats if they were kept) take no more than a hundred thousand. Nor
// with -l in a chunk mode: the largest transform size runs within a 1 GiB
// address space, in the memory of the default one.
TEST(Cli, MemoryDoesNotGrowWithTheInput) {
  for (const char *mode : {"-n", "-N"}) {
    auto [small, small_status] = streamed_run({mode, "1024"}, "0 0 1.5\n", 100000);
    auto [large, large_status] = streamed_run({mode, "1024"}, "0 0 1.5\n", 3000000);
    EXPECT_EQ(small_status, 0);
    EXPECT_EQ(large_status, 0);
#ifdef _WIN32
    if (small == 0) GTEST_SKIP() << "no peak memory of an ended process here (wine keeps none)";
#endif
    ASSERT_GT(small, 0) << "no peak memory of the run";
    EXPECT_LT(large, small + 2048) << mode << ": " << small << " KiB for 1e5 records, " << large << " KiB for 3e6";
#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)  // its shadow memory alone is beyond the limit
    auto [limited, limited_status] =
        streamed_run({"-l", "1073741824", mode, "1024"}, "0 0 1.5\n", 3000000, std::size_t{1} << 30);
    EXPECT_EQ(limited_status, 0) << mode << " with -l 1073741824";
    EXPECT_LT(limited, small + 2048) << mode << " with -l 1073741824: " << limited << " KiB";
#endif
  }
}

// The pager on a terminal: 24 lines, the prompt, and after Enter the prompt
// line erased and the remaining six lines.
#ifdef _WIN32
// A Windows console can't be driven from a test; the pager pages only on one
// (is_terminal: a console, never the NUL device), as the test below shows of
// its standard error.
TEST(Cli, PagerStopsOnceOnATerminal) { GTEST_SKIP() << "no pseudo-terminal on Windows"; }

TEST(Cli, PagerOnlyWhenStandardErrorIsATerminal) {
  for (const char *err : {"NUL", ""}) {
    std::string path = *err ? err : korvel_test::temp_file("");
    test_program::setup s;
    s.stderr_path = path;
    test_program::child c = test_program::start(KORVEL_BIN, {}, s);
    test_program::child waiting = c;
    waiting.input = nullptr;
    const int status = test_program::wait(waiting, 10000);
    test_program::close_input(c);
    EXPECT_EQ(status, 1) << (*err ? err : "a file") << ": waits at a prompt nobody sees";
    if (!*err) {
      EXPECT_EQ(test_program::read_file(path), usage_text());
      test_program::remove_file(path);
    }
  }
}
#else
TEST(Cli, PagerStopsOnceOnATerminal) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) GTEST_SKIP() << "no pseudo-terminal on this machine; the pager stop at end of input is tested above";
  if (pid == 0) {
    execl(KORVEL_BIN, "/usr/local/bin/korvel", static_cast<char *>(nullptr));
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  while (seen.find("--More--") == std::string::npos) {
    ssize_t got = read(master, buf, sizeof buf);
    ASSERT_GT(got, 0) << seen;
    seen.append(buf, static_cast<std::size_t>(got));
  }
  // Nothing follows the prompt until the answer.
  EXPECT_EQ(seen.substr(seen.size() - 8), "--More--");
  std::size_t lines = 0;
  for (char ch : seen) lines += ch == '\n';
  EXPECT_EQ(lines, 24u);
  EXPECT_EQ(seen.rfind("usage: korvel [ OPTIONS ...] INPUT-FILE", 0), 0u);
  ASSERT_EQ(write(master, "\n", 1), 1);
  for (;;) {
    ssize_t got = read(master, buf, sizeof buf);
    if (got <= 0) break;
    seen.append(buf, static_cast<std::size_t>(got));
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_EQ(WEXITSTATUS(wstatus), 1);
  std::size_t after = seen.find("\x1b[A\x1b[2K");
  ASSERT_NE(after, std::string::npos);
  EXPECT_NE(seen.find(" -w WINDOW", after), std::string::npos);
  EXPECT_NE(seen.find(" -Z       Detrend and zero-mean the input data.", after), std::string::npos);
}

// Reads fd until its end (or the terminal's EIO once the program has ended);
// false when nothing comes for 10 s.
bool read_all(int fd, std::string &seen) {
  char buf[4096];
  struct pollfd ready = {fd, POLLIN, 0};
  for (;;) {
    if (poll(&ready, 1, 10000) == 0) return false;
    ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) return true;
    seen.append(buf, static_cast<std::size_t>(got));
  }
}

// The pager stops only when standard error is a terminal, where its prompt can
// be seen; standard input at its end answers the stop at once. With standard
// error elsewhere (korvel 2>/dev/null on a terminal) nothing waits for Enter.
TEST(Cli, PagerOnlyWhenStandardErrorIsATerminal) {
  struct {
    const char *name;
    bool stdin_null, stderr_file, prompt;
  } cases[] = {{"input at its end, error on the terminal", true, false, true},
               {"input on the terminal, error to a file", false, true, false},
               {"input at its end, error to a file", true, true, false}};
  for (auto &k : cases) {
    std::string err_path = korvel_test::temp_file("");
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) GTEST_SKIP() << "no pseudo-terminal on this machine";
    if (pid == 0) {
      if (k.stdin_null) dup2(open("/dev/null", O_RDONLY), 0);
      if (k.stderr_file) dup2(open(err_path.c_str(), O_WRONLY), 2);
      execl(KORVEL_BIN, "korvel", static_cast<char *>(nullptr));
      _exit(127);
    }
    std::string seen;
    bool ended = read_all(master, seen);
    if (!ended) kill(pid, SIGKILL);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(master);
    EXPECT_TRUE(ended) << k.name << ": waits with " << seen;
    EXPECT_EQ(WEXITSTATUS(wstatus), 1) << k.name;
    std::string text = k.stderr_file ? korvel_test::read_file(err_path) : seen;
    std::remove(err_path.c_str());
    std::erase(text, '\r');  // the terminal ends its lines with CR LF
    std::string expected = usage_text();
    if (k.prompt) expected.insert(expected.find(" -w WINDOW\n"), "--More--\x1b[A\x1b[2K");
    EXPECT_EQ(text, expected) << k.name;
    if (k.stderr_file) {
      EXPECT_EQ(seen, "") << k.name;
    }
  }
}
#endif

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

// ngspice's Windows output ends its lines with CRLF: such a file gives the
// spectrum of the LF one, byte for byte, read from a file or standard input.
// Nor does a Ctrl-Z in a header line end the input, as it would in Windows'
// text mode.
TEST(Cli, CrlfInputGivesTheSameSpectrum) {
  const std::string lf = raw_text(ramp(300));
  std::string dos = crlf(lf);
  dos.insert(dos.find('\r'), " \x1a end of text?");
  const std::string lf_path = korvel_test::temp_file(lf), dos_path = korvel_test::temp_file(dos);
  for (std::vector<std::string> options : std::vector<std::vector<std::string>>{
           {}, {"-f", "1e6", "-w", "Hanning", "-P"}, {"-n", "64", "-z"}, {"-N", "32", "-p"}, {"-S", "4", "-Z"}}) {
    auto with = [&](const std::string &input) {
      auto a = options;
      a.push_back(input);
      return a;
    };
    const auto expected = run_korvel(with(lf_path));
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_NE(expected.out, "");
    EXPECT_EQ(run_korvel(with(dos_path)).out, expected.out) << testing::PrintToString(options);
    EXPECT_EQ(run_korvel(with("-"), dos).out, expected.out) << testing::PrintToString(options);
  }
  test_program::remove_file(lf_path);
  test_program::remove_file(dos_path);
}

// Names as users write them: a folder with a blank and a letter beyond ASCII
// (C:\Users\Zoë), with the system's separator (a backslash on Windows); the
// file is read, and a message names it as it was given.
TEST(Cli, FileNamesWithBlanksAndLettersBeyondAscii) {
  const std::string dir = test_program::temp_dir() + sep + "Zoë dir " + std::to_string(test_program::process_id());
  std::filesystem::create_directory(std::filesystem::u8path(dir));
  const std::string path = dir + sep + "a b.raw", text = raw_text(ramp(64));
  test_program::write_file(path, text);
  const auto r = run_korvel({"-f", "1000", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, run_korvel({"-f", "1000", "-"}, text).out);
#ifdef _WIN32
  std::string slashed = path;  // forward slashes are separators there too
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  EXPECT_EQ(run_korvel({"-f", "1000", slashed}).out, r.out);
#endif
  const std::string missing = dir + sep + "nö.raw";
  const auto m = run_korvel({missing});
  EXPECT_EQ(m.err, "korvel: can't open " + missing + "\n");
  EXPECT_EQ(m.status, 2);
  std::filesystem::remove_all(std::filesystem::u8path(dir));
}

}  // namespace
