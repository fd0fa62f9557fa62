// SPDX-License-Identifier: BSD-3-Clause
// The figures a converter designer reads off a spectrum: signal and in-band
// noise in dBFS, SNR, SNDR, ENOB, SFDR, THD and the harmonics, and the slope of
// the shaped noise.
//
// Conventions: a sine whose amplitude is the full scale reads 0 dBFS; a tone is
// the bins of its window's main lobe (the bins closer to its frequency than the
// lobe's half-width, widened while what the tone leaks through the window
// stands above a thousandth of a bin), its power what the lobe holds above the
// noise there over the share of the tone the lobe catches; harmonics are
// folded about the multiples of half the sampling frequency into 0 .. fs/2;
// the in-band noise is that of bins 1 .. the band edge, the bins of DC, the
// signal and the harmonics filled with the noise density beside them;
// ENOB = (SNDR - 1.76) / 6.02.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sdfig {

// A stop of the program: the message (without the program name) and the exit
// status, 1 for a usage error, 2 for an input that can't give the figures.
struct failure : std::runtime_error {
  int status;
  failure(int s, const std::string &text) : std::runtime_error(text), status(s) {}
};

// A window: its value at index i of an n-point transform, with korvel's
// signature (the call adds the value to korvel::wsum), and the half-width of
// its main lobe in bins: a tone on a bin covers that bin and lobe - 1 bins on
// each side.
struct window_kind {
  const char *name;
  double (*value)(int i, int n);
  int lobe;
};

// korvel's eight windows under korvel's names, the periodic Hann and
// Blackman-Harris windows (over n, not n - 1: a tone on a bin leaks into no
// bin beyond its main lobe) and a periodic Kaiser window (beta 20: side lobes
// below -180 dB, for tones between bins). nullptr for a name not in the table.
const window_kind *find_window(std::string_view name);
extern const window_kind periodic_hann;
extern const window_kind kaiser;

// One-sided power spectrum of an n-point transform, bins 0 .. n/2, in the
// square of the samples' unit, scaled so that the bins of a tone's main lobe
// add up to its mean square (A^2/2 for amplitude A) and the bins of white
// noise add up to its variance.
struct spectrum {
  std::vector<double> power;  // n/2 + 1 values
  int n = 0;                  // transform size, a power of two
  double enbw = 1;            // equivalent noise bandwidth of the window, bins
  int lobe = 1;               // main-lobe half-width of the window, bins
  const window_kind *window = nullptr;
};

// The spectrum of samples (a power of two of them, at least 8) through
// korvel's transform, mean removed, with the window.
spectrum transform(const std::vector<float> &samples, const window_kind &window);
// The spectrum from the rows of a power spectrum file that korvel wrote with
// -P and the window (m/2 + 1 rows of an m-point transform of m samples).
spectrum from_korvel_power(const std::vector<float> &rows, const window_kind &window);

struct settings {
  double fs = 1;                   // sampling frequency, Hz
  double band_hz = 0;              // the signal band is 0 .. band_hz
  double osr = 0;                  // or, when above 0, fs / (2 osr)
  double full_scale = 1;           // amplitude of a 0 dBFS sine, in the samples' unit
  std::optional<double> signal_hz; // default: the largest bin of the band beyond DC's lobe
  double fit_lo_hz = 0;            // slope fit range; 0, 0: the band edge to 10 times it (at most fs/4)
  double fit_hi_hz = 0;
  int harmonics = 5;               // harmonics 2 .. this one
};

struct harmonic {
  int order;
  double hz;                  // folded into 0 .. fs/2
  std::optional<double> dbc;  // none: outside the band, or on DC's, the signal's or a lower harmonic's bins
  bool below_noise = false;   // its lobe holds no more than twice its noise: dbc is that of the lobe
};

struct figures {
  double fs, band_hz, nbw_hz;
  int band_bins;               // bins 0 .. band_bins make the band
  double signal_hz, signal_dbfs;
  double signal_bin;           // the signal's frequency in bins, from its lobe or from -s
  double noise_dbfs;           // in bins 1 .. band_bins, DC's, the signal's and the harmonics' filled
  double snr_db, sndr_db, enob_bits;
  double sfdr_db, spur_hz;     // the largest other lobe in the band (a harmonic's or the noise's)
  std::optional<double> thd_db;  // none: no harmonic in the band above its noise
  bool coherent = true;        // false: the signal lies between bins and leaks beyond its main lobe
  // What a tone (the signal or DC) leaks beyond the bins taken for it, when
  // that is more than 2 % of the noise (0.09 dB): the noise reads high by up
  // to this much and SNR low. dc_leaks: DC leaked beyond its main lobe into
  // bins whose noise, more than 2 % of the band's, is a guess (its leakage
  // counts from its main lobe on, and is said whatever its size).
  std::optional<double> leakage_dbfs;
  bool dc_leaks = false;
  std::vector<harmonic> harmonics;
  double fit_lo_hz, fit_hi_hz;
  std::optional<double> slope_db_per_decade;  // none: too few bins in the fit range
};

// Throws failure (status 2) when the band holds no noise bin beside DC's and
// the signal's, and (status 1) for a signal frequency outside the band. The
// spectrum's window must be set.
figures measure(const spectrum &s, const settings &opt);

// The spectrum per bin in dBFS as a plot shows it: a full-scale sine on a bin
// reads 0 dBFS in its largest bin, noise reads its power in one noise
// bandwidth. Bins of no power read floor_dbfs.
inline constexpr double floor_dbfs = -400;
std::vector<double> dbfs_per_bin(const spectrum &s, double full_scale);

}  // namespace sdfig
