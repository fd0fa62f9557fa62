// SPDX-License-Identifier: BSD-3-Clause
// The driver's pieces in-process: names, rounding, option parsing and checks
// that don't end the run. Messages and exit statuses are tested on the built
// program (cli_test.cpp).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "korvel.h"

namespace {

// Runs tables of inputs through the driver's functions and compares the results, with the
// variables of the korvel namespace as shared state. Tests that touch those variables use this
// fixture, which resets them before and after each test so that no setting leaks into the next;
// prog_name, round_len and int_value are tested without it. Option tests go through parse(), which
// builds an argument vector and calls parse_options and then check_options, so the values they
// assert are the ones left after both.
class Driver : public testing::Test {
 protected:
  void SetUp() override { korvel::reset_state(); }
  void TearDown() override { korvel::reset_state(); }

  // Parses options followed by an input argument.
  void parse(std::vector<std::string> args) {
    args.insert(args.begin(), "korvel");
    args.push_back("input.raw");
    // The pointers are taken only once args is complete: insert and push_back may move the
    // strings, which would leave earlier data() pointers dangling.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    korvel::parse_options(static_cast<int>(argv.size()), argv.data());
    korvel::check_options();
  }
};

#ifdef _WIN32
// Windows: "\\", "/" and a drive's ":" separate, and ".exe" goes.
TEST(ProgName, WindowsSeparatorsAndExe) {
  struct {
    const char *path, *name;
  } cases[] = {{"C:\\Program Files\\vostrane\\bin\\korvel.exe", "korvel"}, {"korvel", "korvel"},
               {"tools\\korvel", "korvel"}, {"./a/k.EXE", "k"}, {"D:korvel.exe", "korvel"},
               {"dir\\", ""}, {".exe", ".exe"}, {"k.exe.raw", "k.exe.raw"}};
  // A path that ends in a separator gives an empty name, yet ".exe" alone stays whole. The suffix
  // matches in either case, but only at the very end, so "k.exe.raw" keeps it.
  for (auto &k : cases) EXPECT_STREQ(korvel::prog_name(k.path), k.name) << k.path;
}
#else
TEST(ProgName, OnlySlashSeparates) {
  struct {
    const char *path, *name;
  } cases[] = {{"/usr/bin/korvel", "korvel"}, {"korvel", "korvel"},   {"tools\\korvel", "tools\\korvel"},
               {"./a/k.exe", "k.exe"},      {"dir/", ""}};
  for (auto &k : cases) EXPECT_STREQ(korvel::prog_name(k.path), k.name) << k.path;
  const char *path = "/x/y";
  EXPECT_EQ(korvel::prog_name(path), path + 3);  // points into the argument
}
#endif

// Lengths below 2 give 0, not 1 or 2. The last case, one above half of max_len, must land on
// max_len itself, so rounding never passes the limit there.
TEST(RoundLen, PowerOfTwoNotBelowLen) {
  struct {
    int len, rounded;
  } cases[] = {{1000, 1024},  {16384, 16384}, {20000, 32768}, {1, 0},       {0, 0},
               {-5, 0},       {2, 2},         {3, 4},         {16383, 16384}, {16385, 32768},
               {8192, 8192},  {korvel::max_len, korvel::max_len}, {korvel::max_len / 2 + 1, korvel::max_len}};
  for (auto &k : cases) EXPECT_EQ(korvel::round_len(k.len), k.rounded) << k.len;
}

TEST_F(Driver, TransformLengthHalvesFromTheRoundedLen) {
  struct {
    int len, count, length;
  } cases[] = {{16384, 1000, 1024}, {16384, 16384, 16384}, {16384, 2, 2}, {16384, 3, 4},
               {16384, 1, 2},       {1024, 5, 8},          {2, 1, 2},     {16384, 1025, 2048}};
  for (auto &k : cases) {
    // transform_length takes only the count and reads len from the shared variable. With len 16384
    // and count 1000 it comes down to 1024, since 512 would no longer hold the count; it stops at
    // 2 even for a count of 1.
    korvel::len = k.len;
    EXPECT_EQ(korvel::transform_length(k.count), k.length) << k.len << " " << k.count;
  }
}

TEST_F(Driver, OptionsSetTheirVariables) {
  // "-fast" acts as -f and takes its value from the next argument. The word after -z does not end
  // parsing, as -w behind it still takes effect.
  parse({"-fast", "100", "-l", "1000", "-P", "-Z", "-z", "ignored", "-w", "Dirichlet"});
  EXPECT_EQ(korvel::freq, 100);
  EXPECT_EQ(korvel::fflag, 1);
  // Still 1000, not 1024: neither parsing nor checking rounds the length.
  EXPECT_EQ(korvel::len, 1000);
  EXPECT_EQ(korvel::Pflag, 1);
  EXPECT_EQ(korvel::zflag, 1);  // the last of -z and -Z wins
  EXPECT_EQ(korvel::wflag, 1);
  EXPECT_EQ(korvel::window, &korvel::win_square);
  EXPECT_EQ(korvel::nflag, 0);
}

TEST_F(Driver, NumbersReadAsAtoiAndAtof) {
  parse({"-f", "2.5e3Hz", "-l", "12abc", "-S", "4", "-s", "8"});
  EXPECT_EQ(korvel::freq, 2500);
  EXPECT_EQ(korvel::len, 12);
  EXPECT_EQ(korvel::smooth, 8);
  EXPECT_EQ(korvel::decimation, 4);
  // Without this reset, fflag would still be 1 from the first parse and the last check would prove
  // nothing.
  korvel::reset_state();
  parse({"-f", "fast"});
  EXPECT_EQ(korvel::freq, 0);
  // Text without a number reads as 0 but still sets fflag, which tells a given zero from no option
  // at all.
  EXPECT_EQ(korvel::fflag, 1);
}

// 4294968320 is 2^32 + 1024, so cutting it to 32 bits would yield a believable 1024; the clamp to
// INT_MAX shows that this does not happen. The longest digit strings overflow 64 bits as well.
TEST(IntValue, AsAtoiWithinRangeAndTheNearestEndBeyondIt) {
  struct {
    const char *text;
    int value;
  } cases[] = {{"1024", 1024},          {"12abc", 12},          {"abc", 0},
               {"", 0},                 {"  -5", -5},           {"+7", 7},
               {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"2147483648", INT_MAX},
               {"4294968320", INT_MAX}, {"-4294967294", INT_MIN}, {"99999999999999999999999", INT_MAX},
               {"-99999999999999999999999x", INT_MIN}};
  for (auto &k : cases) EXPECT_EQ(korvel::int_value(k.text), k.value) << k.text;
}

TEST_F(Driver, PerChunkSizeMovesIntoNflag) {
  parse({"-n", "0", "-N", "8", "-p", "-P"});
  EXPECT_EQ(korvel::nflag, 8);
  EXPECT_EQ(korvel::Nflag, 8);
}

TEST_F(Driver, WindowTableNamesExactly) {
  struct {
    const char *name;
    korvel::window_fn function;
  } cases[] = {{"Bartlett", korvel::win_bartlett},
               {"Blackman", korvel::win_blackman},
               {"Blackman-Harris", korvel::win_blackman_harris},
               {"Hamming", korvel::win_hamming},
               {"Hann", korvel::win_hanning},
               {"Hanning", korvel::win_hanning},
               {"Parzen", korvel::win_parzen},
               {"Square", korvel::win_square},
               {"Rectangular", korvel::win_square},
               {"Dirichlet", korvel::win_square},
               {"Welch", korvel::win_welch},
               {"hanning", nullptr},
               {"Hann-", nullptr},
               {"Blackman-", nullptr},
               {"", nullptr}};
  for (auto &k : cases) EXPECT_EQ(korvel::find_window(k.name), k.function) << k.name;
}

// With two points a window has only its ends, so one that is zero at both ends has no weight left;
// with four points the inner ones count.
TEST_F(Driver, WindowsThatVanishOverTwoPoints) {
  struct {
    korvel::window_fn window;
    int N;
    bool vanishes;
  } cases[] = {{korvel::win_hanning, 2, true},   {korvel::win_bartlett, 2, true},
               {korvel::win_blackman, 2, true},  {korvel::win_hamming, 2, false},
               {korvel::win_blackman_harris, 2, false}, {korvel::win_parzen, 2, false},
               {korvel::win_welch, 2, false},    {korvel::win_square, 2, false},
               {korvel::win_hanning, 4, false},  {korvel::win_blackman, 4, false}};
  for (auto &k : cases) {
    korvel::window = k.window;
    // An arbitrary marker: window_vanishes must leave wsum as it found it.
    korvel::wsum = 7;
    EXPECT_EQ(korvel::window_vanishes(k.N), k.vanishes) << k.N;
    EXPECT_EQ(korvel::wsum, 7);
  }
}

}  // namespace
