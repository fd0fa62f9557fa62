// SPDX-License-Identifier: BSD-3-Clause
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

// I0, the modified Bessel function of the first kind, by its series.
double bessel_i0(double x) {
  double term = 1, sum = 1;
  const double q = x * x / 4;
  for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

constexpr double kaiser_beta = 20;

// The values for the last n asked for are kept: a transform asks for each
// of them three times (the transform, its sums, its kernel).
double win_kaiser_periodic(int i, int n) {
  static std::vector<double> values;
  if (static_cast<int>(values.size()) != n) {
    values.assign(n, 0);
    const double scale = 1 / bessel_i0(kaiser_beta);
    for (int j = 0; j < n; ++j) {
      const double t = 2.0 * j / n - 1;
      values[j] = bessel_i0(kaiser_beta * std::sqrt(std::max(0.0, 1 - t * t))) * scale;
    }
  }
  const double w = values[i];
  korvel::wsum += w;
  return w;
}

// Main-lobe half-widths: the first zero of the window's transform, in bins
// (Kaiser's: sqrt(1 + (beta / pi)^2) = 6.44, rounded up).
constexpr window_kind windows[] = {
    {"periodic-Hann", win_hann_periodic, 2},
    {"periodic-Blackman-Harris", win_blackman_harris_periodic, 4},
    {"Kaiser", win_kaiser_periodic, 7},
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
const window_kind kaiser = windows[2];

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
  s.window = &window;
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
  s.window = &window;
  s.enbw = n * ws.s2 / (ws.s1 * ws.s1);
  s.power.resize(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) s.power[k] = scale * rows[k];
  s.power[0] *= 0.5;
  s.power[n / 2] *= 0.5;
  return s;
}

namespace {

// The window's transform: g(d) = |W(d)|^2 / (n sum w^2), W(d) the transform of
// the window at d bins. A tone of power P at bin f puts P g(k - f) into bin k,
// and g summed over every bin k - f is 1, wherever f lies.
struct kernel {
  std::vector<double> w;
  double norm = 1;

  kernel(const window_kind &window, int n) : w(n) {
    const double saved = korvel::wsum;
    double s2 = 0;
    for (int i = 0; i < n; ++i) {
      w[i] = window.value(i, n);
      s2 += w[i] * w[i];
    }
    korvel::wsum = saved;
    norm = n * s2;
  }

  double g(double d) const {
    const int n = static_cast<int>(w.size());
    const double theta = -two_pi * d / n;
    double re = 0, im = 0;
    // The rotation restarts from the exact angle every 1024 points.
    for (int start = 0; start < n; start += 1024) {
      double cr = std::cos(theta * start), ci = std::sin(theta * start);
      const double sr = std::cos(theta), si = std::sin(theta);
      const int end = std::min(n, start + 1024);
      for (int i = start; i < end; ++i) {
        re += w[i] * cr;
        im += w[i] * ci;
        const double t = cr * sr - ci * si;
        ci = cr * si + ci * sr;
        cr = t;
      }
    }
    return (re * re + im * im) / norm;
  }
};

// A tone's leakage left beyond the bins taken for it, against the band's
// noise: a thousandth moves the noise by 0.004 dB.
constexpr double leak_share = 1e-3;
// Bins a tone's lobe may widen by on each side for its leakage.
constexpr int max_widening = 48;
// Neighbouring noise bins on each side that give the density of a lobe's noise.
constexpr int side_bins = 8;

// The offset d (0 .. 0.5) from bin k toward its neighbour at which a lone
// tone puts ratio = P[neighbour] / P[k] into the two bins: the root of
// ln g(1 - d) - ln g(d) - ln ratio, which rises with d, by regula falsi with
// the Illinois step (a dozen transforms of the window where bisection takes
// fifty).
double offset_from_ratio(const kernel &kn, double ratio) {
  const double g0 = kn.g(0), g1 = kn.g(1);
  if (!(ratio > g1 / g0)) return 0;
  if (ratio >= 1) return 0.5;
  auto F = [&](double d) { return std::log(kn.g(1 - d) / kn.g(d) / ratio); };
  double a = 0, b = 0.5, fa = std::log(g1 / g0 / ratio), fb = -std::log(ratio);
  int side = 0;
  for (int i = 0; i < 40 && b - a > 1e-9; ++i) {
    const double c = (a * fb - b * fa) / (fb - fa);
    const double fc = F(c);
    if (fc == 0) return c;
    if ((fc < 0) == (fa < 0)) {
      a = c, fa = fc;
      if (side == -1) fb /= 2;
      side = -1;
    } else {
      b = c, fb = fc;
      if (side == 1) fa /= 2;
      side = 1;
    }
    if (std::abs(fc) < 1e-12) return c;
  }
  return (a + b) / 2;
}

// The fractional bin of a tone whose largest bin is k, from the bins up to
// last (by default all of them).
double interpolated(const kernel &kn, const std::vector<double> &p, int k, int last = -1) {
  if (last < 0) last = static_cast<int>(p.size()) - 1;
  const double left = k > 0 ? p[k - 1] : 0, right = k < last ? p[k + 1] : 0;
  if (!(p[k] > 0)) return k;
  return right >= left ? k + offset_from_ratio(kn, right / p[k]) : k - offset_from_ratio(kn, left / p[k]);
}

// The bins taken for a tone at bin f: first .. last, what they hold, the share
// of the tone they catch, and whether its leakage outgrew the widening.
struct lobe_taken {
  int first = 0, last = -1;
  double held = 0, caught = 0;
  double base_caught = 0;  // the share of the bins closer than the lobe's half-width
  bool widened_out = false;
  int bins() const { return last - first + 1; }
};

// Takes the free bins within lo .. hi closer than lobe to f, then widens the
// lobe, a bin at a time on the side where the tone leaks more, while what it
// leaks beyond the lobe stands above leak_share of the band's noise (noise,
// a rough sum) and free bins that it doesn't leave far below are there; a widening that would pass
// max_widening bins on a side is left at that, said by widened_out. dc: the
// tone is DC, whose two halves (at 0 and its image) meet in bin 0.
lobe_taken take_tone(const spectrum &s, const kernel &kn, std::vector<unsigned char> &use, unsigned char kind,
                     double f, int lo, int hi, double noise, bool dc = false) {
  lobe_taken t;
  const int L = s.lobe;
  int first = std::max(lo, static_cast<int>(std::floor(f - L)) + 1);
  int last = std::min(hi, static_cast<int>(std::ceil(f + L)) - 1);
  auto share = [&](int k) { return dc ? (k == 0 ? kn.g(0) : 2 * kn.g(k)) : kn.g(k - f); };
  while (first <= last && use[first] != noise_bin) ++first;
  while (last >= first && use[last] != noise_bin) --last;
  if (first > last) return t;
  for (int k = first; k <= last; ++k)
    if (use[k] == noise_bin) {
      t.held += s.power[k];
      t.caught += share(k);
    }
  const double tone = t.caught > 0 ? t.held / t.caught : 0;
  t.base_caught = t.caught;
  int added[2] = {0, 0};
  double next[2] = {-1, -1};  // the share of the next bin on each side, -1: none
  // A bin that holds a thousand times what the tone leaks there gains nothing
  // by being taken, and may be another tone's (the signal beside DC): the lobe
  // stops short of it.
  auto look = [&](int side) {
    const int k = side ? last + 1 : first - 1;
    next[side] = -1;
    if (k < lo || k > hi || use[k] != noise_bin) return;
    const double sh = share(k);
    if (!(s.power[k] * leak_share > tone * sh)) next[side] = sh;
  };
  look(0);
  look(1);
  while (tone * (1 - t.caught) > leak_share * noise) {
    const int side = next[1] > next[0] ? 1 : 0;
    if (next[side] < 0) break;
    if (added[side] == max_widening) {
      t.widened_out = true;
      break;
    }
    const int k = side ? ++last : --first;
    t.held += s.power[k];
    t.caught += next[side];
    ++added[side];
    look(side);
  }
  for (int k = first; k <= last; ++k)
    if (use[k] == noise_bin) use[k] = kind;
  t.first = first;
  t.last = last;
  return t;
}

// The exponent a of the noise's power law c k^a around bins a .. b: the
// least-squares slope of the logarithm of the mean of groups of group_bins
// noise bins against the mean logarithm of their bins, over the noise bins
// from half of a to twice b (at least 4 groups' worth). The logarithm of a
// group's mean reads low by the same amount in every group, which the slope
// doesn't see; 0 when there are too few groups.
constexpr int group_bins = 4;

double local_exponent(const spectrum &s, const std::vector<unsigned char> &use, int a, int b) {
  const int top = static_cast<int>(s.power.size()) - 1;
  std::vector<int> bins;
  const int lo = std::max(1, a / 2), hi = std::min(top, 2 * b);
  for (int k = lo; k <= hi; ++k)
    if (use[k] == noise_bin) bins.push_back(k);
  // Too few in the octaves around: widen upward, where a shaped noise's
  // bins lie, up to 4 groups.
  for (int k = hi + 1; k <= top && static_cast<int>(bins.size()) < 4 * group_bins; ++k)
    if (use[k] == noise_bin) bins.push_back(k);
  const int groups = static_cast<int>(bins.size()) / group_bins;
  if (groups < 2) return 0;
  std::vector<double> x(groups), y(groups);
  for (int g = 0; g < groups; ++g) {
    double p = 0, lk = 0;
    for (int i = 0; i < group_bins; ++i) {
      const int k = bins[g * group_bins + i];
      p += s.power[k];
      lk += std::log(static_cast<double>(k));
    }
    x[g] = lk / group_bins;
    y[g] = std::log(std::max(p / group_bins, 1e-300));
  }
  const double mx = std::accumulate(x.begin(), x.end(), 0.0) / groups;
  const double my = std::accumulate(y.begin(), y.end(), 0.0) / groups;
  double sxy = 0, sxx = 0;
  for (int g = 0; g < groups; ++g) {
    sxy += (x[g] - mx) * (y[g] - my);
    sxx += (x[g] - mx) * (x[g] - mx);
  }
  return sxx > 0 ? std::clamp(sxy / sxx, -12.0, 12.0) : 0;
}

// The noise density of every taken bin in 1 .. last: for each run of taken
// bins, the power law c k^a with the exponent of the noise around (above) and
// c such that the law's sum over the nearest side_bins noise bins on each
// side is theirs. White noise and noise shaped to any slope read their own
// level this way, and the level, a sum of powers, has no bias.
std::vector<double> filled_noise(const spectrum &s, const std::vector<unsigned char> &use, int last) {
  std::vector<double> fill(s.power.size(), 0);
  const int top = static_cast<int>(s.power.size()) - 1;
  for (int a = 1; a <= last;) {
    if (use[a] == noise_bin) {
      ++a;
      continue;
    }
    int b = a;
    while (b + 1 <= top && use[b + 1] != noise_bin) ++b;
    std::vector<int> sides;
    for (int k = a - 1, seen = 0; k >= 1 && seen < side_bins && a - k <= 4 * side_bins; --k)
      if (use[k] == noise_bin) sides.push_back(k), ++seen;
    for (int k = b + 1, seen = 0; k <= top && seen < side_bins && k - b <= 4 * side_bins; ++k)
      if (use[k] == noise_bin) sides.push_back(k), ++seen;
    const double exponent = local_exponent(s, use, a, b);
    double held = 0, law = 0;
    for (int k : sides) {
      held += s.power[k];
      law += std::pow(static_cast<double>(k) / a, exponent);
    }
    const double c = law > 0 ? held / law : 0;
    for (int k = a; k <= b; ++k) fill[k] = c * std::pow(static_cast<double>(k) / a, exponent);
    a = b + 1;
  }
  return fill;
}

double sum_over(const std::vector<double> &v, int first, int last) {
  double sum = 0;
  for (int k = first; k <= last; ++k) sum += v[k];
  return sum;
}

}  // namespace

figures measure(const spectrum &s, const settings &opt) {
  const int n = s.n, half = n / 2, L = s.lobe;
  const kernel kn(s.window ? *s.window : periodic_hann, n);
  figures f{};
  f.fs = opt.fs;
  f.nbw_hz = s.enbw * opt.fs / n;
  // The band's last bin; a band edge or a signal frequency in Hz that lands
  // within rounding of a bin (a sampling frequency read from a file to 7
  // digits) takes that bin. The band options are finite and above 0.
  const double band_bin = opt.osr > 0 ? n / (2 * opt.osr) + 1e-9 : opt.band_hz / opt.fs * n * (1 + 1e-6);
  if (opt.osr > 0) {
    f.band_hz = opt.fs / (2 * opt.osr);
  } else {
    f.band_hz = opt.band_hz;
  }
  f.band_bins = band_bin >= half ? half : static_cast<int>(std::floor(band_bin));
  const int band = f.band_bins;

  // The band's noise, roughly, for how far a tone's lobe widens: its bins
  // away from DC's and the largest bin's lobes, as many as the band holds.
  double rough = 0;
  {
    int peak = std::min(L, band);
    for (int k = peak; k <= band; ++k)
      if (s.power[k] > s.power[peak]) peak = k;
    double sum = 0;
    int count = 0;
    for (int k = std::min(2 * L, band); k <= band; ++k)
      if (std::abs(k - peak) > 3 * L) sum += s.power[k], ++count;
    rough = count > 0 ? sum / count * band : 0;
    if (!(rough > 0))  // a band of few bins: all of it
      for (int k = 0; k <= band; ++k) rough += s.power[k];
  }

  std::vector<unsigned char> use(half + 1, noise_bin);
  // DC: its lobe, widened while its leakage through the window shows.
  const lobe_taken dc = take_tone(s, kn, use, dc_bin, 0, 0, half, rough, true);
  const int dc_end = dc.last + 1;  // the first bin beyond DC's lobe

  double f0;  // the signal's bin, fractional
  if (opt.signal_hz) {
    f0 = *opt.signal_hz / opt.fs * n;
    if (std::abs(f0 - std::round(f0)) < 1e-3) f0 = std::round(f0);
    if (!(f0 >= dc_end && f0 <= band))
      throw failure(1, "the signal frequency " + number_text(*opt.signal_hz) +
                           " Hz lies outside the band beyond DC's main lobe");
  } else {
    if (band < dc_end) throw failure(2, "the band holds no bin beyond DC's main lobe");
    int k0 = dc_end;
    for (int k = dc_end; k <= band; ++k)
      if (s.power[k] > s.power[k0]) k0 = k;
    // Within a hundredth of a bin a tone is taken as on the bin: the noise
    // moves an estimate by as much at modest SNR, a lobe taken a hundredth of
    // a bin off holds the tone to 0.001 dB, and the same bins then make the
    // same figures whatever the level.
    f0 = interpolated(kn, s.power, k0);
    if (std::abs(f0 - k0) <= 0.01) f0 = k0;
  }
  f.signal_bin = f0;
  f.signal_hz = f0 * opt.fs / n;
  const lobe_taken sig = take_tone(s, kn, use, signal_bin, f0, 1, half, rough);

  struct harmonic_taken {
    lobe_taken lobe;
    bool in_band;
  };
  std::vector<harmonic_taken> taken;
  for (int h = 2; h <= opt.harmonics; ++h) {
    const double x = folded(f0, h, n);
    f.harmonics.push_back({h, x * opt.fs / n, std::nullopt});
    // A harmonic beyond the band takes its bins there too, so that the slope
    // fit leaves them out, but none of the band's.
    const bool in_band = x <= band;
    taken.push_back({take_tone(s, kn, use, harmonic_bin, x, in_band ? 1 : band + 1, in_band ? band : half, rough),
                     in_band});
  }

  bool any_noise = false;
  for (int k = dc_end; k <= band; ++k) any_noise = any_noise || use[k] == noise_bin;
  if (!any_noise) throw failure(2, "the band holds no noise bin beside DC's, the signal's and the harmonics'");

  const std::vector<double> fill = filled_noise(s, use, band);
  auto lobe_noise = [&](const lobe_taken &t) { return t.bins() > 0 ? sum_over(fill, t.first, t.last) : 0.0; };
  // A signal below the noise of its lobe reads what the lobe holds, as a
  // harmonic does; a lobe of nothing at all is a constant input's.
  double signal = sig.caught > 0 ? (sig.held - lobe_noise(sig)) / sig.caught : 0;
  if (!(signal > 0)) signal = sig.caught > 0 ? sig.held / sig.caught : 0;
  if (!(signal > 0)) throw failure(2, "the signal's lobe holds nothing: a constant input");

  // A harmonic's lobe that holds no more than twice its noise is said to lie
  // below the noise: its figure is then what the lobe holds, and it counts in
  // neither THD nor SNDR. Its bins count in the noise by their density, as
  // every lobe's: taking back the lobes that happen to hold the least would
  // make the noise read low.
  double distortion = 0;
  bool any_harmonic = false;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const lobe_taken &t = taken[i].lobe;
    if (!taken[i].in_band || t.bins() == 0 || !(t.caught > 0)) continue;
    const double noise_there = lobe_noise(t);
    harmonic &hm = f.harmonics[i];
    if (t.held > 2 * noise_there) {
      const double power = (t.held - noise_there) / t.caught;
      hm.dbc = db(power / signal);
      distortion += power;
      any_harmonic = true;
    } else {
      hm.dbc = db(t.held / t.caught / signal);
      hm.below_noise = true;
    }
  }

  double noise = 0;
  for (int k = 1; k <= band; ++k) noise += use[k] == noise_bin ? s.power[k] : fill[k];

  // The largest spur: the lobe of 2 L bins (every tone between two bins is
  // closer than L to each of them) that holds the most among the band's noise
  // and harmonics, as the power of the tone it would be. As for a harmonic,
  // only the band's bins count: the runs end at the band edge, the tone's
  // position is interpolated from the band's bins, and a tone near the edge
  // reads its bins in the band over the share they catch. Shaped noise rises
  // past the edge, and a run reaching beyond it would read that noise (or a
  // tone beyond the band) as the band's spur.
  double spur = 0, spur_bin = 0;
  {
    const int width = 2 * L;
    double best = -1;
    int best_first = -1;
    for (int j = 1; j + width - 1 <= band; ++j) {
      bool free = true;
      double held = 0;
      for (int k = j; k < j + width && free; ++k) {
        free = use[k] == noise_bin || use[k] == harmonic_bin;
        held += s.power[k];
      }
      if (free && held > best) {
        best = held;
        best_first = j;
      }
    }
    if (best_first >= 0) {
      int peak = best_first;
      for (int k = best_first; k < best_first + width; ++k)
        if (s.power[k] > s.power[peak]) peak = k;
      const double at = interpolated(kn, s.power, peak, band);
      double caught = 0;
      for (int k = best_first; k < best_first + width; ++k) caught += kn.g(k - at);
      spur = best / std::max(caught, 1e-300);
      spur_bin = at;
    } else {  // a band too short for a lobe: its largest free bin, as a tone on a bin
      for (int k = dc_end; k <= band; ++k)
        if ((use[k] == noise_bin || use[k] == harmonic_bin) && s.power[k] * s.enbw > spur) {
          spur = s.power[k] * s.enbw;
          spur_bin = k;
        }
    }
  }

  // Leakage beyond the bins taken: the signal's past its widened lobe, and
  // DC's past its own.
  // A lobe whose widening ran out leaves leakage in the bins beside it, whose
  // density then fills a lobe as wide as a good part of the band: the window
  // can't reach the noise, by what the tone leaks beyond its main lobe.
  auto beyond = [&](const lobe_taken &t, double tone) {
    return tone * std::max(0.0, 1 - (t.widened_out ? t.base_caught : t.caught));
  };
  double leak = beyond(sig, signal);
  // DC: what it leaks beyond the bins taken for it. Where its lobe had to
  // widen (a record whose mean went through korvel's symmetric windows, a
  // spectrum file made without -z), the noise of the bins next to DC is the
  // power law carried toward DC from the bins above it alone, which may read
  // anything; when that guess is more than 2 % of the band's noise, DC's
  // leakage counts from its main lobe on, and is said. A record whose mean was
  // removed first, as the raw path does, leaves DC a lobe of L bins.
  double dc_guess = 0;
  if (dc.caught > 0) {
    const double dc_power = std::max(0.0, dc.held - lobe_noise(dc)) / dc.caught;
    if (dc.last >= L) dc_guess = sum_over(fill, 1, dc.last);
    f.dc_leaks = dc_guess > 0.02 * noise;
    leak += f.dc_leaks ? dc_power * std::max(0.0, 1 - dc.base_caught) : beyond(dc, dc_power);
  }
  // A hundredth of a bin off: the record is not coherent (the noise moves the
  // estimate of a tone on a bin by less at any SNR worth measuring).
  f.coherent = std::abs(f0 - std::round(f0)) <= 0.01;

  const double fs_power = opt.full_scale * opt.full_scale / 2;
  f.signal_dbfs = db(signal / fs_power);
  f.noise_dbfs = db(noise / fs_power);
  f.snr_db = db(signal / noise);
  f.sndr_db = db(signal / (noise + distortion));
  f.enob_bits = (f.sndr_db - 1.76) / 6.02;
  f.sfdr_db = db(signal / spur);
  f.spur_hz = spur_bin * opt.fs / n;
  if (any_harmonic) f.thd_db = db(distortion / signal);
  if (leak > 0.02 * noise || f.dc_leaks) f.leakage_dbfs = db(leak / fs_power);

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
