// The figures of synthetic series whose answers are known: a sine with chosen
// harmonics (folded ones too) over white Gaussian noise of known variance, or
// over a multitone whose every bin has a known power (exact with the
// rectangular window), shaped to a known slope.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "figures.h"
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
  int k0;                       // signal bin
  std::vector<double> hd_dbc;   // harmonics 2, 3, ... in dBc
  double sigma;                 // white Gaussian noise, or 0
  double tone_amplitude;        // multitone noise: amplitude at bin 1, or 0
  double tone_slope;            // multitone amplitudes grow by this many dB per decade
  double fit_lo, fit_hi;        // Hz; 0, 0: the default range
  std::optional<double> slope;  // expected, dB/decade
  double slope_tolerance;
};

double db(double r) { return 10 * std::log10(r); }

double folded(double f, int h, int n) {
  double x = std::fmod(h * f, static_cast<double>(n));
  return x > n / 2.0 ? n - x : x;
}

struct series_and_noise {
  std::vector<float> samples;
  std::vector<double> noise;  // expected noise power of each bin, 0 .. n/2
};

series_and_noise make(const synthetic_case &c) {
  std::vector<tone> tones{{static_cast<double>(c.k0), c.amplitude}};
  for (std::size_t i = 0; i < c.hd_dbc.size(); ++i)
    tones.push_back({folded(c.k0, static_cast<int>(i) + 2, c.n), c.amplitude * std::pow(10, c.hd_dbc[i] / 20)});
  std::vector<double> x = sdfig_test::tones_and_noise(c.n, tones, c.sigma, 7);
  series_and_noise out;
  out.noise.assign(c.n / 2 + 1, 0.0);
  if (c.sigma > 0)
    for (int k = 1; k < c.n / 2; ++k) out.noise[k] = 2 * c.sigma * c.sigma / c.n;
  if (c.tone_amplitude > 0) {
    std::vector<double> a(c.n / 2, 0.0);
    for (int k = 1; k < c.n / 2; ++k) a[k] = c.tone_amplitude * std::pow(k, c.tone_slope / 20);
    for (const tone &t : tones) a[static_cast<int>(t.bin)] = 0;  // the tones' bins carry no noise
    std::vector<double> m = sdfig_test::multitone(c.n, a, 11);
    for (int j = 0; j < c.n; ++j) x[j] += m[j];
    for (int k = 1; k < c.n / 2; ++k) out.noise[k] = a[k] * a[k] / 2;
  }
  out.samples.assign(x.begin(), x.end());
  return out;
}

class Synthetic : public testing::TestWithParam<synthetic_case> {};

TEST_P(Synthetic, FiguresAreTheKnownOnes) {
  const synthetic_case &c = GetParam();
  const sdfig::window_kind *w = sdfig::find_window(c.window);
  ASSERT_NE(w, nullptr);
  series_and_noise sn = make(c);
  sdfig::spectrum s = sdfig::transform(sn.samples, *w);
  sdfig::settings opt;
  opt.fs = fs;
  opt.osr = c.osr;
  opt.full_scale = c.full_scale;
  opt.fit_lo_hz = c.fit_lo;
  opt.fit_hi_hz = c.fit_hi;
  opt.harmonics = 5;
  sdfig::figures f = sdfig::measure(s, opt);

  // The answers: each tone's lobe holds its power and the noise of its bins;
  // the noise is what the band's other bins beyond DC's lobe hold.
  const int L = w->lobe, band = static_cast<int>(c.n / (2 * c.osr)), half = c.n / 2;
  std::vector<bool> taken(half + 1, false);
  for (int k = 0; k < L; ++k) taken[k] = true;
  auto lobe_power = [&](double centre, double tone_power) {
    double p = tone_power;
    for (int k = 0; k <= half; ++k)
      if (!taken[k] && std::abs(k - centre) < L && (k <= band || centre == c.k0)) {
        taken[k] = true;
        p += sn.noise[k];
      }
    return p;
  };
  const double signal = lobe_power(c.k0, c.amplitude * c.amplitude / 2);
  std::vector<double> hd;
  double distortion = 0;
  for (int h = 2; h <= 5; ++h) {
    const double x = folded(c.k0, h, c.n);
    if (x > band) continue;
    const double level = h - 2 < static_cast<int>(c.hd_dbc.size()) ? c.hd_dbc[h - 2] : -1000;
    const double p = lobe_power(x, c.amplitude * c.amplitude / 2 * std::pow(10, level / 10));
    distortion += p;
    if (h <= 3) hd.push_back(db(p / signal));
  }
  double noise = 0;
  for (int k = L; k <= band; ++k)
    if (!taken[k]) noise += sn.noise[k];
  const double sndr = db(signal / (noise + distortion));

  EXPECT_NEAR(f.signal_dbfs, db(c.amplitude * c.amplitude / (c.full_scale * c.full_scale)), 0.1);
  EXPECT_NEAR(f.signal_hz, c.k0 * fs / c.n, 1e-6);
  EXPECT_NEAR(f.noise_dbfs, db(noise / (c.full_scale * c.full_scale / 2)), 0.1);
  EXPECT_NEAR(f.snr_db, db(signal / noise), 0.1);
  EXPECT_NEAR(f.sndr_db, sndr, 0.1);
  EXPECT_NEAR(f.enob_bits, (sndr - 1.76) / 6.02, 0.02);
  EXPECT_NEAR(f.nbw_hz, s.enbw * fs / c.n, 1e-9);
  if (!c.hd_dbc.empty()) {
    ASSERT_TRUE(f.thd_db.has_value());
    EXPECT_NEAR(*f.thd_db, db(distortion / signal), 0.1);
    double largest = -1000;
    for (double l : c.hd_dbc) largest = std::max(largest, l);
    EXPECT_NEAR(f.sfdr_db, -largest, 0.1);  // every case's largest harmonic stands far above its noise bins
    for (std::size_t i = 0; i < hd.size(); ++i) {
      ASSERT_TRUE(f.harmonics[i].dbc.has_value()) << "HD" << i + 2;
      EXPECT_NEAR(*f.harmonics[i].dbc, hd[i], 0.1) << "HD" << i + 2;
      EXPECT_NEAR(f.harmonics[i].hz, folded(c.k0, static_cast<int>(i) + 2, c.n) * fs / c.n, 1e-6);
    }
  }
  if (c.slope) {
    ASSERT_TRUE(f.slope_db_per_decade.has_value());
    EXPECT_NEAR(*f.slope_db_per_decade, *c.slope, c.slope_tolerance);
  } else {
    EXPECT_FALSE(f.slope_db_per_decade.has_value()) << *f.slope_db_per_decade;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Synthetic,
    testing::Values(
        // 65,000 noise bins: the noise's sum strays by about 0.025 dB from its
        // expectation. Each harmonic stands 40 dB or more above the noise of its
        // lobe, whose cross term with it would move it by 0.1 dB at 30 dB.
        synthetic_case{"hann_gaussian_harmonics", 1 << 18, 2, "periodic-Hann", 0.5, 1, 1001, {-85, -75}, 1e-5, 0, 0, 0,
                       0, std::nullopt, 0},
        synthetic_case{"blackman_harris_gaussian_harmonics", 1 << 18, 2, "Blackman-Harris", 0.5, 1, 1001, {-72, -80},
                       3e-5, 0, 0, 0, 0, std::nullopt, 0},
        // White noise: slope 0, within three times the fit's spread of 0.08 dB/decade here.
        synthetic_case{"hann_gaussian_full_scale_slope", 1 << 18, 16, "periodic-Hann", 0.25, 0.5, 2001, {}, 1e-3, 0, 0,
                       0, 0, 0.0, 0.3},
        // Harmonics 2 to 5 fold back from beyond fs/2: 6384, 1384, 3616, 7768.
        synthetic_case{"square_multitone_folded_harmonics", 1 << 14, 1, "Square", 0.7, 1, 5000, {-60, -70, -80, -90},
                       0, 1e-5, 0, 0, 0, std::nullopt, 0},
        synthetic_case{"square_multitone_slope_40", 1 << 16, 64, "Square", 0.5, 1, 37, {}, 0, 1e-9, 40, 0, 0, 40.0,
                       0.1},
        synthetic_case{"square_multitone_slope_20_given_range", 1 << 16, 64, "Square", 0.5, 1, 37, {}, 0, 1e-7, 20,
                       31250, 250000, 20.0, 0.1},
        synthetic_case{"square_multitone_slope_60", 1 << 16, 32, "Square", 0.5, 1, 101, {}, 0, 1e-13, 60, 0, 0, 60.0,
                       0.1}),
    [](const testing::TestParamInfo<synthetic_case> &i) { return std::string(i.param.name); });

// A signal between two bins, named by its frequency: its lobe is the four bins
// closer than 2 to it, which hold its power up to Hann's far side lobes.
TEST(Signal, BetweenBinsTakesTheBinsOfItsLobe) {
  const int n = 1 << 16;
  std::vector<double> x = sdfig_test::tones_and_noise(n, {{1000.5, 0.3}}, 1e-6, 3);
  sdfig::spectrum s = sdfig::transform(std::vector<float>(x.begin(), x.end()), sdfig::periodic_hann);
  sdfig::settings opt;
  opt.fs = fs;
  opt.osr = 4;
  opt.signal_hz = 1000.5 * fs / n;
  sdfig::figures f = sdfig::measure(s, opt);
  EXPECT_NEAR(f.signal_dbfs, 20 * std::log10(0.3), 0.1);
  EXPECT_DOUBLE_EQ(f.signal_hz, 1000.5 * fs / n);
  EXPECT_GT(f.snr_db, 25);  // what Hann's side lobes leak, 30 dB down
  // Left to itself the program takes the largest bin and a lobe of three: the
  // fourth bin, 17 dB below the others, counts as noise.
  opt.signal_hz.reset();
  sdfig::figures d = sdfig::measure(s, opt);
  EXPECT_TRUE(d.signal_hz == 1000 * fs / n || d.signal_hz == 1001 * fs / n) << d.signal_hz;
  EXPECT_LT(d.signal_dbfs, f.signal_dbfs - 0.05);
  EXPECT_LT(d.snr_db, 20);
}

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
