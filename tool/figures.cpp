#include "figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "korvel.h"

namespace sdfig {

namespace {

constexpr double two_pi = 6.283185307179586;

// Periodic windows: korvel's formulas over n instead of n - 1.
double win_hann_periodic(int i, int n) {
  double w = 0.5 - 0.5 * std::cos(two_pi * i / n);
  korvel::wsum += w;
  return w;
}

double win_blackman_harris_periodic(int i, int n) {
  double t = two_pi * i / n;
  double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
  korvel::wsum += w;
  return w;
}

// Main-lobe half-widths: the first zero of the window's transform, in bins.
constexpr window_kind windows[] = {
    {"periodic-Hann", win_hann_periodic, 2},
    {"periodic-Blackman-Harris", win_blackman_harris_periodic, 4},
    {"Bartlett", korvel::win_bartlett, 2},
    {"Blackman", korvel::win_blackman, 3},
    {"Blackman-Harris", korvel::win_blackman_harris, 4},
    {"Hamming", korvel::win_hamming, 2},
    {"Hann", korvel::win_hanning, 2},
    {"Hanning", korvel::win_hanning, 2},
    {"Parzen", korvel::win_parzen, 2},
    {"Square", korvel::win_square, 1},
    {"Rectangular", korvel::win_square, 1},
    {"Dirichlet", korvel::win_square, 1},
    {"Welch", korvel::win_welch, 2},
};

struct window_sums {
  double s1, s2;  // sum of the values and of their squares over n points
};

window_sums sums_of(const window_kind &w, int n) {
  const double saved = korvel::wsum;
  window_sums s{0, 0};
  for (int i = 0; i < n; ++i) {
    double v = w.value(i, n);
    s.s1 += v;
    s.s2 += v * v;
  }
  korvel::wsum = saved;
  return s;
}

double db(double ratio) { return 10 * std::log10(ratio); }

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// What each bin of the spectrum belongs to.
enum bin_use : unsigned char { noise_bin, dc_bin, signal_bin, harmonic_bin };

// The bins closer than lobe to the (fractional) bin f, within 0 .. last.
struct bin_range {
  int first, last;
};
bin_range lobe_of(double f, int lobe, int last) {
  int first = static_cast<int>(std::floor(f - lobe)) + 1;
  int end = static_cast<int>(std::ceil(f + lobe)) - 1;
  return {std::max(first, 0), std::min(end, last)};
}

// h times the (fractional) bin f, folded into 0 .. n/2.
double folded(double f, int h, int n) {
  double x = std::fmod(h * f, static_cast<double>(n));
  return x > n / 2.0 ? n - x : x;
}

// Least-squares slope of the mean power in log-spaced groups of bins, ten
// groups a decade, against the logarithm of their frequencies; dB per decade.
std::optional<double> fitted_slope(const spectrum &s, const std::vector<unsigned char> &use, double lo_bin,
                                   double hi_bin) {
  if (!(lo_bin > 0 && hi_bin > lo_bin)) return std::nullopt;
  const double span = std::log10(hi_bin / lo_bin);  // decades
  const int groups = std::max(2, static_cast<int>(std::ceil(10 * span - 1e-9)));
  std::vector<double> power(groups, 0), logf(groups, 0);
  std::vector<int> count(groups, 0);
  const int first = static_cast<int>(std::ceil(lo_bin - 1e-9));
  const int last = std::min(static_cast<int>(std::floor(hi_bin + 1e-9)), s.n / 2);
  for (int k = first; k <= last; ++k) {
    if (use[k] != noise_bin) continue;
    const double x = std::log10(static_cast<double>(k));
    const int g = std::clamp(static_cast<int>(groups * (x - std::log10(lo_bin)) / span), 0, groups - 1);
    power[g] += s.power[k];
    logf[g] += x;
    ++count[g];
  }
  std::vector<double> xs, ys;
  for (int g = 0; g < groups; ++g)
    if (count[g] > 0 && power[g] > 0) {
      xs.push_back(logf[g] / count[g]);
      ys.push_back(db(power[g] / count[g]));
    }
  if (xs.size() < 2) return std::nullopt;
  const double mx = std::accumulate(xs.begin(), xs.end(), 0.0) / xs.size();
  const double my = std::accumulate(ys.begin(), ys.end(), 0.0) / ys.size();
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    sxy += (xs[i] - mx) * (ys[i] - my);
    sxx += (xs[i] - mx) * (xs[i] - mx);
  }
  return sxy / sxx;
}

}  // namespace

const window_kind periodic_hann = windows[0];

const window_kind *find_window(std::string_view name) {
  for (const window_kind &w : windows)
    if (name == w.name) return &w;
  return nullptr;
}

spectrum transform(const std::vector<float> &samples, const window_kind &window) {
  const int n = static_cast<int>(samples.size());
  std::vector<float> buffer(samples.begin(), samples.end());
  buffer.resize(static_cast<std::size_t>(n) + 2);  // korvel's writer's Nyquist pair; fft leaves it alone
  korvel::c = buffer.data();
  korvel::len = n;
  korvel::n = n;
  korvel::zflag = 1;
  korvel::rsum = std::accumulate(samples.begin(), samples.end(), 0.0);
  korvel::wflag = 1;
  korvel::window = window.value;
  korvel::fflag = 0;
  korvel::fft();
  korvel::c = nullptr;

  // Packed: buffer[0] = F_0, buffer[1] = F_(n/2), buffer[2k], buffer[2k+1] = F_k.
  // A tone of amplitude A on a bin gives |F|^2 = (A/2)^2 n s2 over its lobe.
  const window_sums ws = sums_of(window, n);
  const double scale = 2 / (n * ws.s2);
  spectrum s;
  s.n = n;
  s.lobe = window.lobe;
  s.enbw = n * ws.s2 / (ws.s1 * ws.s1);
  s.power.resize(n / 2 + 1);
  s.power[0] = 0.5 * scale * buffer[0] * buffer[0];
  s.power[n / 2] = 0.5 * scale * buffer[1] * buffer[1];
  for (int k = 1; k < n / 2; ++k) {
    const double re = buffer[2 * k], im = buffer[2 * k + 1];
    s.power[k] = scale * (re * re + im * im);
  }
  return s;
}

spectrum from_korvel_power(const std::vector<float> &rows, const window_kind &window) {
  // korvel prints |F_k|^2 * 2 / (n s1) for every bin, DC and Nyquist too.
  const int n = 2 * (static_cast<int>(rows.size()) - 1);
  const window_sums ws = sums_of(window, n);
  const double scale = ws.s1 / ws.s2;
  spectrum s;
  s.n = n;
  s.lobe = window.lobe;
  s.enbw = n * ws.s2 / (ws.s1 * ws.s1);
  s.power.resize(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) s.power[k] = scale * rows[k];
  s.power[0] *= 0.5;
  s.power[n / 2] *= 0.5;
  return s;
}

figures measure(const spectrum &s, const settings &opt) {
  const int n = s.n, half = n / 2, lobe = s.lobe;
  figures f{};
  f.fs = opt.fs;
  f.nbw_hz = s.enbw * opt.fs / n;
  // The band's last bin; a band edge or a signal frequency in Hz that lands
  // within rounding of a bin (a sampling frequency read from a file to 7
  // digits) takes that bin.
  if (opt.osr > 0) {
    f.band_hz = opt.fs / (2 * opt.osr);
    f.band_bins = static_cast<int>(std::floor(n / (2 * opt.osr) + 1e-9));
  } else {
    f.band_hz = opt.band_hz;
    f.band_bins = static_cast<int>(std::floor(opt.band_hz / opt.fs * n * (1 + 1e-6)));
  }
  const int band = std::min(f.band_bins, half);

  std::vector<unsigned char> use(half + 1, noise_bin);
  for (int k = 0; k < std::min(lobe, half + 1); ++k) use[k] = dc_bin;

  double f0;  // the signal's bin, fractional
  if (opt.signal_hz) {
    f0 = *opt.signal_hz / opt.fs * n;
    if (std::abs(f0 - std::round(f0)) < 1e-3) f0 = std::round(f0);
    if (f0 < lobe || f0 > band)
      throw failure(1, "the signal frequency " + number_text(*opt.signal_hz) +
                           " Hz lies outside the band beyond DC's main lobe");
  } else {
    if (band < lobe) throw failure(2, "the band holds no bin beyond DC's main lobe");
    int k0 = lobe;
    for (int k = lobe; k <= band; ++k)
      if (s.power[k] > s.power[k0]) k0 = k;
    f0 = k0;
  }
  double signal = 0;
  const bin_range sig = lobe_of(f0, lobe, half);
  for (int k = sig.first; k <= sig.last; ++k)
    if (use[k] == noise_bin) {
      use[k] = signal_bin;
      signal += s.power[k];
    }
  f.signal_hz = f0 * opt.fs / n;

  double distortion = 0;
  bool any_harmonic = false;
  for (int h = 2; h <= opt.harmonics; ++h) {
    const double x = folded(f0, h, n);
    harmonic hm{h, x * opt.fs / n, std::nullopt};
    const bin_range r = lobe_of(x, lobe, half);
    double power = 0;
    int bins = 0;
    // A harmonic beyond the band takes its bins there too, so that the slope
    // fit leaves them out, but none of the band's.
    const bool in_band = x <= band;
    const int first = in_band ? r.first : std::max(r.first, band + 1);
    const int last = in_band ? std::min(r.last, band) : r.last;
    for (int k = first; k <= last; ++k)
      if (use[k] == noise_bin) {
        use[k] = harmonic_bin;
        power += s.power[k];
        ++bins;
      }
    if (in_band && bins > 0) {
      hm.dbc = db(power / signal);
      distortion += power;
      any_harmonic = true;
    }
    f.harmonics.push_back(hm);
  }

  double noise = 0, spur = 0;
  int noise_bins = 0, spur_bin = 0;
  for (int k = lobe; k <= band; ++k) {
    if (use[k] == noise_bin) {
      noise += s.power[k];
      ++noise_bins;
    }
    if ((use[k] == noise_bin || use[k] == harmonic_bin) && s.power[k] > spur) {
      spur = s.power[k];
      spur_bin = k;
    }
  }
  if (noise_bins == 0) throw failure(2, "the band holds no noise bin beside DC's, the signal's and the harmonics'");

  const double fs_power = opt.full_scale * opt.full_scale / 2;
  f.signal_dbfs = db(signal / fs_power);
  f.noise_dbfs = db(noise / fs_power);
  f.snr_db = db(signal / noise);
  f.sndr_db = db(signal / (noise + distortion));
  f.enob_bits = (f.sndr_db - 1.76) / 6.02;
  // A tone on a bin shows enbw times its largest bin over its lobe.
  f.sfdr_db = db(signal / (spur * s.enbw));
  f.spur_hz = spur_bin * opt.fs / n;
  if (any_harmonic) f.thd_db = db(distortion / signal);

  if (opt.fit_lo_hz > 0 || opt.fit_hi_hz > 0) {
    f.fit_lo_hz = opt.fit_lo_hz;
    f.fit_hi_hz = opt.fit_hi_hz;
  } else {
    f.fit_lo_hz = f.band_hz;
    f.fit_hi_hz = std::min(10 * f.band_hz, opt.fs / 4);
  }
  f.slope_db_per_decade =
      fitted_slope(s, use, f.fit_lo_hz / opt.fs * n, std::min(f.fit_hi_hz / opt.fs * n, 1.0 * half));
  return f;
}

std::vector<double> dbfs_per_bin(const spectrum &s, double full_scale) {
  const double reference = full_scale * full_scale / 2 / s.enbw;
  std::vector<double> out(s.power.size());
  for (std::size_t k = 0; k < s.power.size(); ++k)
    out[k] = s.power[k] > 0 ? std::max(floor_dbfs, db(s.power[k] / reference)) : floor_dbfs;
  return out;
}

}  // namespace sdfig
