// SPDX-License-Identifier: BSD-3-Clause
// The figures of synthetic series whose answers are known: a sine with chosen
// harmonics (folded ones too) over white Gaussian noise of known variance, or
// over a multitone whose every bin has a known power (exact with the
// rectangular window), shaped to a known slope.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "figures.h"
#include "korvel.h"
#include "synthetic.h"

namespace {

using sdfig_test::tone;

constexpr double fs = 1e6;

struct synthetic_case {
  const char *name;
  int n;
  double osr;
  const char *window;
  double amplitude, full_scale;
  double bin;                   // the signal's bin, fractional for a record that is not coherent
  std::vector<double> hd_dbc;   // harmonics 2, 3, ... in dBc
  std::vector<tone> spurs;      // other tones: bin, level in dBc (not an amplitude)
  double sigma;                 // Gaussian noise, or 0
  int order;                    // the Gaussian noise differenced this many times
  int seeds;                    // records averaged, for short ones
  double tone_amplitude;        // multitone noise: amplitude at bin 1, or 0
  double tone_slope;            // multitone amplitudes grow by this many dB per decade
  std::optional<double> slope;  // expected, dB/decade (default fit range)
  double slope_tolerance;
  bool leaks = false;           // the window can't reach the noise: said, with the leakage
  double offset = 0;            // a constant added, the record read as korvel -P's spectrum file without -z
};

double db(double r) { return 10 * std::log10(r); }

double folded(double f, int h, int n) {
  double x = std::fmod(h * f, static_cast<double>(n));
  return x > n / 2.0 ? n - x : x;
}

struct series_and_noise {
  std::vector<float> samples;
  std::vector<double> noise;  // the noise power of each bin by construction, 0 .. n/2
};

series_and_noise make(const synthetic_case &c, std::uint64_t seed) {
  std::vector<tone> tones{{c.bin, c.amplitude}};
  for (std::size_t i = 0; i < c.hd_dbc.size(); ++i)
    tones.push_back({folded(c.bin, static_cast<int>(i) + 2, c.n), c.amplitude * std::pow(10, c.hd_dbc[i] / 20)});
  for (const tone &sp : c.spurs) tones.push_back({sp.bin, c.amplitude * std::pow(10, sp.amplitude / 20)});
  std::vector<double> x = sdfig_test::tones_and_noise(c.n, tones, c.sigma, seed, c.order);
  series_and_noise out;
  out.noise.assign(c.n / 2 + 1, 0.0);
  if (c.sigma > 0)
    for (int k = 1; k <= c.n / 2; ++k) out.noise[k] = sdfig_test::shaped_density(c.n, c.sigma, c.order, k);
  if (c.tone_amplitude > 0) {
    // The tones' own bins carry no multitone: its law there is what the band's
    // noise holds by construction.
    std::vector<double> a(c.n / 2, 0.0);
    for (int k = 1; k < c.n / 2; ++k) a[k] = c.tone_amplitude * std::pow(k, c.tone_slope / 20);
    for (int k = 1; k < c.n / 2; ++k) out.noise[k] = a[k] * a[k] / 2;
    for (const tone &t : tones) a[static_cast<int>(t.bin)] = 0;
    std::vector<double> m = sdfig_test::multitone(c.n, a, seed + 4);
    for (int j = 0; j < c.n; ++j) x[j] += m[j];
  }
  out.samples.assign(x.begin(), x.end());
  return out;
}

// korvel -P's spectrum file of the samples without -z (their mean goes
// through the window with the rest), read back as sdfig reads the file: the
// rows as korvel's writer scales them, in single precision.
sdfig::spectrum korvel_file(std::vector<float> samples, const sdfig::window_kind &w) {
  const int n = static_cast<int>(samples.size());
  samples.resize(n + 2);
  korvel::c = samples.data();
  korvel::len = korvel::n = n;
  korvel::zflag = 0;
  korvel::wflag = 1;
  korvel::window = w.value;
  korvel::fflag = 0;
  korvel::fft();
  korvel::c = nullptr;
  const double scale = korvel::norm * korvel::norm;
  std::vector<float> rows(n / 2 + 1);
  rows[0] = static_cast<float>(scale * samples[0] * samples[0]);
  rows[n / 2] = static_cast<float>(scale * samples[1] * samples[1]);
  for (int k = 1; k < n / 2; ++k)
    rows[k] = static_cast<float>(scale * (static_cast<double>(samples[2 * k]) * samples[2 * k] +
                                          static_cast<double>(samples[2 * k + 1]) * samples[2 * k + 1]));
  return sdfig::from_korvel_power(rows, w);
}

class Synthetic : public testing::TestWithParam<synthetic_case> {};

// The figures of the construction: the signal's power, each harmonic's and
// spur's, and the noise of bins 1 .. the band edge; averaged in dB over the
// seeds for short records, whose noise a single record scatters by more than
// the tolerance.
TEST_P(Synthetic, FiguresAreTheConstructionsOnes) {
  const synthetic_case &c = GetParam();
  const sdfig::window_kind *w = sdfig::find_window(c.window);
  ASSERT_NE(w, nullptr);
  sdfig::settings opt;
  opt.fs = fs;
  opt.osr = c.osr;
  opt.full_scale = c.full_scale;
  opt.harmonics = 5;
  const int band = static_cast<int>(c.n / (2 * c.osr));
  const double signal = c.amplitude * c.amplitude / 2, fs_power = c.full_scale * c.full_scale / 2;

  double distortion = 0, largest = -1000;
  std::vector<std::optional<double>> hd(4);
  for (int h = 2; h <= 5; ++h) {
    if (h - 2 >= static_cast<int>(c.hd_dbc.size()) || folded(c.bin, h, c.n) > band) continue;
    hd[h - 2] = c.hd_dbc[h - 2];
    distortion += signal * std::pow(10, c.hd_dbc[h - 2] / 10);
    largest = std::max(largest, c.hd_dbc[h - 2]);
  }
  // A tone beyond the band is no spur of the band, as a harmonic there isn't.
  for (const tone &sp : c.spurs)
    if (sp.bin <= band) largest = std::max(largest, sp.amplitude);

  // Averaged as powers: the mean of a few records' dB is low by half their
  // variance.
  double noise = 0;
  struct mean {
    double sum = 0;
    int count = 0;
    void add(double dbv) { sum += std::pow(10, dbv / 10), ++count; }
    double value() const { return db(sum / count); }
  } signal_dbfs, noise_dbfs, spur, hds[4];
  for (int seed = 0; seed < c.seeds; ++seed) {
    series_and_noise sn = make(c, 7 + 1000 * seed);
    sdfig::spectrum s;
    if (c.offset != 0) {
      for (float &v : sn.samples) v = static_cast<float>(v + c.offset);
      s = korvel_file(sn.samples, *w);
    } else {
      s = sdfig::transform(sn.samples, *w);
    }
    // The record's own noise: the noise series alone through the same
    // window, over bins 1 .. the band edge (a few records' noise strays from
    // its mean by more than the tolerance), or a multitone's exact powers.
    if (c.sigma > 0) {
      synthetic_case alone = c;  // every tone at amplitude 0: the same draws
      alone.amplitude = 0;
      alone.tone_amplitude = 0;
      const sdfig::spectrum sa = sdfig::transform(make(alone, 7 + 1000 * seed).samples, *w);
      for (int k = 1; k <= band; ++k) noise += sa.power[k] / c.seeds;
    }
    if (c.tone_amplitude > 0)
      for (int k = 1; k <= band; ++k) noise += sn.noise[k] / c.seeds;
    if (seed == 0)
      for (const tone &sp : c.spurs)  // a tone that is no harmonic is noise
        if (sp.bin <= band) noise += signal * std::pow(10, sp.amplitude / 10);
    sdfig::figures f = sdfig::measure(s, opt);
    EXPECT_EQ(f.coherent, c.bin == std::round(c.bin));
    if (c.leaks) {  // said, with what leaks, above the noise's 2 %
      ASSERT_TRUE(f.leakage_dbfs.has_value()) << "SNR " << f.snr_db;
      EXPECT_GT(*f.leakage_dbfs, db(0.02 * noise / fs_power));
      EXPECT_NEAR(f.signal_dbfs, db(signal / fs_power), 0.1);
      return;
    }
    ASSERT_FALSE(f.leakage_dbfs.has_value()) << *f.leakage_dbfs;
    EXPECT_NEAR(f.signal_bin, c.bin, 1e-3);
    EXPECT_NEAR(f.nbw_hz, s.enbw * fs / c.n, 1e-9);
    EXPECT_LE(f.spur_hz, f.band_hz) << "the largest spur lies beyond the band edge";
    signal_dbfs.add(f.signal_dbfs);
    noise_dbfs.add(f.noise_dbfs);
    spur.add(f.signal_dbfs - f.sfdr_db);
    for (int i = 0; i < 4; ++i)
      if (hd[i]) {
        ASSERT_TRUE(f.harmonics[i].dbc.has_value()) << "HD" << i + 2;
        EXPECT_FALSE(f.harmonics[i].below_noise) << "HD" << i + 2;
        EXPECT_NEAR(f.harmonics[i].hz, folded(c.bin, i + 2, c.n) * fs / c.n, 1e-3 * fs / c.n);
        hds[i].add(*f.harmonics[i].dbc);
      }
    if (seed == 0) {
      if (c.slope) {
        ASSERT_TRUE(f.slope_db_per_decade.has_value());
        EXPECT_NEAR(*f.slope_db_per_decade, *c.slope, c.slope_tolerance);
      }
      // SNR, SNDR, THD and ENOB are the figures' own arithmetic.
      EXPECT_NEAR(f.snr_db, f.signal_dbfs - f.noise_dbfs, 1e-9);
      double d = 0;
      for (const sdfig::harmonic &h : f.harmonics)
        if (h.dbc && !h.below_noise) d += std::pow(10, *h.dbc / 10);
      EXPECT_NEAR(f.sndr_db, -db(std::pow(10, -f.snr_db / 10) + d), 1e-9);
      EXPECT_NEAR(f.enob_bits, (f.sndr_db - 1.76) / 6.02, 1e-9);
      if (d > 0) {
        ASSERT_TRUE(f.thd_db.has_value());
        EXPECT_NEAR(*f.thd_db, db(d), 1e-9);
      }
    }
  }
  const double got_snr = signal_dbfs.value() - noise_dbfs.value();
  double got_distortion = 0;
  for (int i = 0; i < 4; ++i)
    if (hd[i]) got_distortion += std::pow(10, hds[i].value() / 10);
  const double got_sndr = -db(std::pow(10, -got_snr / 10) + got_distortion);
  const double want_sndr = db(signal / (noise + distortion));
  EXPECT_NEAR(signal_dbfs.value(), db(signal / fs_power), 0.1);
  EXPECT_NEAR(noise_dbfs.value(), db(noise / fs_power), 0.1);
  EXPECT_NEAR(got_snr, db(signal / noise), 0.1);
  EXPECT_NEAR(got_sndr, want_sndr, 0.1);
  EXPECT_NEAR((got_sndr - 1.76) / 6.02, (want_sndr - 1.76) / 6.02, 0.02);
  if (largest > -1000) {  // each stands far above the noise of its lobe
    EXPECT_NEAR(signal_dbfs.value() - spur.value(), -largest, 0.1);
  }
  if (distortion > 0) {
    EXPECT_NEAR(db(got_distortion), db(distortion / signal), 0.1);
  }
  for (int i = 0; i < 4; ++i)
    if (hd[i]) {
      EXPECT_NEAR(hds[i].value(), *hd[i], 0.1) << "HD" << i + 2;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Synthetic,
    testing::Values(
        synthetic_case{"hann_gaussian_harmonics", 1 << 18, 2, "periodic-Hann", 0.5, 1, 1001, {-85, -75}, {}, 1e-5, 0,
                       1, 0, 0, std::nullopt, 0},
        synthetic_case{"blackman_harris_gaussian_harmonics", 1 << 18, 2, "Blackman-Harris", 0.5, 1, 1001,
                       {-72, -80}, {}, 3e-5, 0, 1, 0, 0, std::nullopt, 0},
        // White noise: slope 0, within three times the fit's spread of 0.08 dB/decade here.
        synthetic_case{"hann_gaussian_full_scale_slope", 1 << 18, 16, "periodic-Hann", 0.25, 0.5, 2001, {}, {}, 1e-3,
                       0, 1, 0, 0, 0.0, 0.3},
        // Harmonics 2 to 5 fold back from beyond fs/2: 6384, 1384, 3616, 7768.
        synthetic_case{"square_multitone_folded_harmonics", 1 << 14, 1, "Square", 0.7, 1, 5000,
                       {-60, -70, -80, -90}, {}, 0, 0, 1, 1e-6, 0, std::nullopt, 0},
        synthetic_case{"square_multitone_slope_40", 1 << 16, 64, "Square", 0.5, 1, 37, {}, {}, 0, 0, 1, 1e-9, 40,
                       40.0, 0.1},
        synthetic_case{"square_multitone_slope_60", 1 << 16, 32, "Square", 0.5, 1, 101, {}, {}, 0, 0, 1, 1e-13, 60,
                       60.0, 0.1},
        // Short records: the lobes of HD2 .. HD5, where no harmonic stands,
        // hold the noise of their bins.
        synthetic_case{"short_white_osr32", 1 << 12, 32, "periodic-Hann", 0.5, 1, 7, {}, {}, 1e-4, 0, 64, 0, 0,
                       std::nullopt, 0},
        synthetic_case{"short_white_osr64", 1 << 14, 64, "periodic-Hann", 0.5, 1, 11, {}, {}, 1e-4, 0, 32, 0, 0,
                       std::nullopt, 0},
        synthetic_case{"short_white_osr256", 1 << 14, 256, "periodic-Hann", 0.5, 1, 5, {}, {}, 1e-4, 0, 128, 0, 0,
                       std::nullopt, 0},
        synthetic_case{"short_first_order_osr128", 1 << 14, 128, "periodic-Hann", 0.5, 1, 9, {}, {}, 1e-3, 1, 64, 0,
                       0, std::nullopt, 0},
        // korvel's symmetric Hann leaks a tone on a bin beyond what a lobe can take.
        synthetic_case{"short_first_order_osr64_korvel_hann", 1 << 14, 64, "Hann", 0.5, 1, 13, {}, {}, 1e-2, 1,
                       32, 0, 0, std::nullopt, 0},
        synthetic_case{"short_second_order_osr64", 1 << 14, 64, "periodic-Hann", 0.5, 1, 11, {}, {}, 0.05, 2, 32, 0,
                       0, std::nullopt, 0},
        synthetic_case{"short_second_order_osr32", 1 << 12, 32, "periodic-Hann", 0.5, 1, 7, {}, {}, 0.05, 2,
                       64, 0, 0, std::nullopt, 0},
        // Deeper noise: korvel's symmetric Hann leaks beyond what a lobe can take.
        synthetic_case{"second_order_osr256_korvel_hann_leaks", 1 << 16, 256, "Hann", 0.5, 1, 13, {}, {}, 0.05, 2,
                       1, 0, 0, std::nullopt, 0, true},
        synthetic_case{"long_second_order_osr256_harmonic", 1 << 20, 256, "Kaiser", 0.5, 1, 101, {-100},
                       {}, 0.05, 2, 1, 0, 0, 40.0, 1},
        // Spurs between bins: SFDR is the power of their lobe.
        synthetic_case{"spur_half_bin_hann", 1 << 16, 4, "periodic-Hann", 0.5, 1, 1000, {}, {{2345.5, -80}}, 1e-6,
                       0, 1, 0, 0, std::nullopt, 0},
        synthetic_case{"spur_quarter_bin_blackman_harris", 1 << 16, 4, "Blackman-Harris", 0.5, 1, 1000, {-90},
                       {{3456.25, -70}}, 1e-6, 0, 1, 0, 0, std::nullopt, 0},
        synthetic_case{"spur_half_bin_square_short", 1 << 12, 2, "Square", 0.5, 1, 100, {}, {{333.5, -60}}, 0, 0, 1,
                       1e-7, 0, std::nullopt, 0},
        // HD2 just beyond the band edge (bin 1032, 1026 of a band of 1024):
        // the band's largest spur is the one within it.
        synthetic_case{"harmonic_beyond_edge_kaiser", 1 << 16, 32, "Kaiser", 0.5, 1, 516, {-60}, {{300.5, -85}},
                       0.003, 2, 1, 0, 0, std::nullopt, 0},
        synthetic_case{"harmonic_beyond_edge_hann", 1 << 16, 32, "periodic-Hann", 0.5, 1, 513, {-60},
                       {{300.5, -85}}, 0.003, 2, 1, 0, 0, std::nullopt, 0},
        // Tones between bins, up to 100 dB SNR and more, through the Kaiser
        // window; through Hann they leak beyond what the noise holds.
        synthetic_case{"between_bins_kaiser_100db", 1 << 16, 4, "Kaiser", 0.5, 1, 1000.3719, {-90}, {}, 3.5e-6, 0, 1,
                       0, 0, std::nullopt, 0},
        synthetic_case{"between_bins_kaiser_115db_long", 1 << 20, 8, "Kaiser", 0.5, 1, 21845.6180, {}, {}, 1e-6, 0,
                       1, 0, 0, std::nullopt, 0},
        synthetic_case{"between_bins_kaiser_short_shaped", 1 << 12, 16, "Kaiser", 0.5, 1, 40.8567, {}, {}, 1e-3, 1,
                       64, 0, 0, std::nullopt, 0},
        synthetic_case{"between_bins_hann_moderate", 1 << 16, 4, "periodic-Hann", 0.5, 1, 1000.25, {}, {}, 3e-4,
                       0, 1, 0, 0, std::nullopt, 0},
        synthetic_case{"between_bins_hann_low_snr", 1 << 16, 4, "periodic-Hann", 0.5, 1, 1000.25, {}, {}, 3e-3, 0, 1,
                       0, 0, std::nullopt, 0},
        synthetic_case{"between_bins_hann_100db_leaks", 1 << 16, 4, "periodic-Hann", 0.5, 1, 1000.5, {}, {}, 3.5e-6,
                       0, 1, 0, 0, std::nullopt, 0, true},
        // A DC offset of 0.5 through korvel's symmetric windows (korvel -P
        // without -z). Through Blackman-Harris DC stays within its main lobe;
        // through Hann it leaks beyond, into bins whose white noise the noise
        // law carried toward DC can't tell (the noise read 2.5 dB high): said.
        synthetic_case{"dc_offset_korvel_blackman_harris_white_osr8", 1 << 14, 8, "Blackman-Harris", 0.5, 1, 101,
                       {}, {}, 1e-4, 0, 1, 0, 0, std::nullopt, 0, false, 0.5},
        synthetic_case{"dc_offset_korvel_hann_white_osr8_leaks", 1 << 14, 8, "Hann", 0.5, 1, 101, {}, {}, 1e-4, 0,
                       1, 0, 0, std::nullopt, 0, true, 0.5}),
    [](const testing::TestParamInfo<synthetic_case> &i) { return std::string(i.param.name); });

// korvel's power spectrum of the same samples gives the same figures as the
// transform here: the two scalings meet.
TEST(KorvelPower, GivesTheFiguresOfTheSamples) {
  const int n = 1 << 14;
  std::vector<double> x = sdfig_test::tones_and_noise(n, {{300, 0.4}, {600, 0.004}}, 1e-3, 5);
  std::vector<float> samples(x.begin(), x.end());
  const sdfig::window_kind &w = *sdfig::find_window("Blackman-Harris");
  sdfig::spectrum direct = sdfig::transform(samples, w);
  // korvel -P prints |F_k|^2 * 2 / (n s1), s1 the window's sum; the direct
  // spectrum is |F_k|^2 * 2 / (n s2) (halved at DC and fs/2).
  double s1 = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    double v = w.value(i, n);
    s1 += v;
    s2 += v * v;
  }
  std::vector<float> rows(n / 2 + 1);
  for (int k = 0; k <= n / 2; ++k)
    rows[k] = static_cast<float>(direct.power[k] * s2 / s1 * (k == 0 || k == n / 2 ? 2 : 1));
  sdfig::spectrum from_file = sdfig::from_korvel_power(rows, w);
  EXPECT_DOUBLE_EQ(from_file.enbw, direct.enbw);
  sdfig::settings opt;
  opt.fs = fs;
  opt.osr = 8;
  sdfig::figures a = sdfig::measure(direct, opt), b = sdfig::measure(from_file, opt);
  EXPECT_NEAR(a.signal_dbfs, 20 * std::log10(0.4), 0.01);
  EXPECT_NEAR(b.signal_dbfs, a.signal_dbfs, 1e-4);
  EXPECT_NEAR(b.snr_db, a.snr_db, 1e-4);
  EXPECT_NEAR(b.sndr_db, a.sndr_db, 1e-4);
  ASSERT_TRUE(b.harmonics[0].dbc.has_value());
  EXPECT_NEAR(*b.harmonics[0].dbc, -40, 0.1);
}

struct refusal {
  const char *name;
  double osr;
  std::optional<double> signal_hz;
  int status;
  const char *message;
};

class Refusal : public testing::TestWithParam<refusal> {};

TEST_P(Refusal, SaysWhy) {
  const refusal &r = GetParam();
  std::vector<double> x = sdfig_test::tones_and_noise(64, {{3, 0.5}}, 1e-3, 1);
  sdfig::spectrum s = sdfig::transform(std::vector<float>(x.begin(), x.end()), sdfig::periodic_hann);
  sdfig::settings opt;
  opt.fs = 64;
  opt.osr = r.osr;
  opt.signal_hz = r.signal_hz;
  try {
    sdfig::measure(s, opt);
    FAIL() << "no failure";
  } catch (const sdfig::failure &f) {
    EXPECT_EQ(f.status, r.status);
    EXPECT_STREQ(f.what(), r.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    testing::Values(
        // 64 points, OSR 32: the band is bins 0 and 1, DC's lobe.
        refusal{"band_within_dc", 32, std::nullopt, 2, "the band holds no bin beyond DC's main lobe"},
        // OSR 8: bins 0 .. 4, the signal's lobe 2 .. 4 leaves none for the noise.
        refusal{"band_within_the_signal", 8, std::nullopt, 2,
                "the band holds no noise bin beside DC's, the signal's and the harmonics'"},
        refusal{"signal_in_dc", 4, 1.0, 1, "the signal frequency 1 Hz lies outside the band beyond DC's main lobe"},
        refusal{"signal_beyond_the_band", 4, 9.0, 1,
                "the signal frequency 9 Hz lies outside the band beyond DC's main lobe"}),
    [](const testing::TestParamInfo<refusal> &i) { return std::string(i.param.name); });

}  // namespace
