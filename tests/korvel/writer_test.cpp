// SPDX-License-Identifier: BSD-3-Clause
// The spectrum file as fft_out writes it from a packed spectrum in c.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "korvel.h"
#include "test_util.h"

namespace {

class Writer : public testing::Test {
 protected:
  std::vector<float> buffer;
  void SetUp() override { korvel::reset_state(); }
  void TearDown() override {
    korvel::reset_state();
    korvel::out_file = stdout;
    korvel::c = nullptr;
  }
  // A packed spectrum of m places in a buffer of len + 2, as the driver sizes it.
  void spectrum(int m, const std::vector<float> &packed) {
    korvel::len = m;
    korvel::m = m;
    buffer.assign(static_cast<std::size_t>(m) + 2, 0);
    std::copy(packed.begin(), packed.end(), buffer.begin());
    korvel::c = buffer.data();
  }
  std::string write() {
    FILE *f = test_program::scratch_file();
    korvel::out_file = f;
    korvel::fft_out();
    std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
    return text;
  }
};

TEST_F(Writer, HeaderAndRows) {
  spectrum(4, {3, -1, 0, 2});  // F_0 = 3, F_2 = -1, F_1 = 2i
  korvel::norm = 0.5;
  EXPECT_EQ(write(),
            "Title: korvel\nDate: unknown\nPlotname: Spectre Analysis\nFlags: real\n"
            "Sckt. naming: from bottom to top\nNo. Variables: 2\nNo. Points: 3\nVariables:\n"
            "\t0\tfrequency\tfrequency\n\t1\tvpsd\tvoltage\nValues:\n"
            "0\t0.000000e+00\t1.500000e+00\n1\t0.000000e+00\t1.000000e+00\n2\t0.000000e+00\t5.000000e-01\n");
  EXPECT_EQ(korvel::c[4], -1);  // the Nyquist pair moved behind the transform
  EXPECT_EQ(korvel::c[5], 0);
  EXPECT_EQ(korvel::c[1], 0);
}

TEST_F(Writer, FrequencyPowerAndPhase) {
  spectrum(4, {-3, 1, 0, 2});
  korvel::norm = 1;
  korvel::fstep = 1000.0 / 8;  // -f 1000 with m = 4
  korvel::Pflag = 1;
  korvel::pflag = 1;
  std::string text = write();
  EXPECT_EQ(text.substr(text.find("Values:\n") + 8),
            "0\t0.000000e+00\t9.000000e+00\t3.141593e+00\n"
            "1\t2.500000e+02\t4.000000e+00\t1.570796e+00\n"
            "2\t5.000000e+02\t1.000000e+00\t0.000000e+00\n");
}

// -S 4 with m = 1024: 129 rows of summed power; -s 4: 513 rows of mean power,
// the last rows including bins above 512 as zeros. Every bin's power here is
// its number + 1, so a row's value tells which bins it holds.
TEST_F(Writer, Smoothing) {
  std::vector<float> packed(1024);
  for (int k = 0; k <= 512; ++k) {
    float a = std::sqrt(static_cast<float>(k + 1));
    if (k == 512)
      packed[1] = a;
    else
      packed[2 * k] = a;
  }
  struct {
    int smooth, decimation, rows;
  } cases[] = {{4, 4, 129}, {4, 1, 513}, {1024, 1024, 1}, {1024, 1, 513}};
  for (auto &k : cases) {
    spectrum(1024, packed);
    korvel::norm = 1;
    korvel::Pflag = 1;
    korvel::smooth = k.smooth;
    korvel::decimation = k.decimation;
    auto rows = korvel_test::rows_of(write());
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(k.rows));
    for (const auto &r : rows) {
      int first = r.index * k.decimation;
      double sum = 0;
      for (int b = first; b < first + k.smooth && b <= 512; ++b) sum += b + 1;
      EXPECT_NEAR(r.value, sum / (k.smooth / k.decimation), 1e-6 * sum) << k.smooth << " row " << r.index;
    }
  }
}

TEST_F(Writer, AmplitudeIsTheRootOfThePower) {
  spectrum(8, {1.25f, -0.5f, 0.3f, -0.7f, 2, 0.1f, -1, 1});
  korvel::norm = 0.3;
  auto amplitude = korvel_test::rows_of(write());
  spectrum(8, {1.25f, -0.5f, 0.3f, -0.7f, 2, 0.1f, -1, 1});
  korvel::Pflag = 1;
  auto power = korvel_test::rows_of(write());
  ASSERT_EQ(amplitude.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(power[i].value, amplitude[i].value * amplitude[i].value, 1e-6 * power[i].value);
}

#ifndef _WIN32  // a stream of one's own functions is glibc's fopencookie
// A stream that takes every write and fails at close, as a file on a network
// file system can, reporting the error only then.
int failing_close(void *) {
  errno = EIO;
  return -1;
}
ssize_t taking_write(void *, const char *, size_t size) { return static_cast<ssize_t>(size); }

TEST_F(Writer, CloseThatFailsEndsTheRun) {
  spectrum(4, {3, -1, 0, 2});
  korvel::norm = 1;
  EXPECT_EXIT(
      {
        korvel::out_file = fopencookie(nullptr, "w", {nullptr, taking_write, nullptr, failing_close});
        korvel::fft_out();
        korvel::close_out();
        std::exit(0);
      },
      testing::ExitedWithCode(2), "^korvel: can't write to standard output: Input/output error\n$");
}
#endif

}  // namespace
