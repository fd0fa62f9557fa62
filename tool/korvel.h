// SPDX-License-Identifier: BSD-3-Clause
// korvel: the spectrum of a sampled time series read from a raw waveform file.
//
// The program keeps its settings and buffers in the module-wide variables below,
// which its few functions read and write directly. Integers are 32-bit, samples
// and spectrum values single precision, scale factors double.
#pragma once

#include <cstdio>

namespace korvel {

// A window function: value at index i of an N-point window; adds it to wsum.
using window_fn = double (*)(int i, int N);

// Largest transform size: the doubling of 16384 stays within 32-bit integers.
inline constexpr int max_len = 1 << 30;

extern int len;          // -l limit; after rounding the transform size, a power of two (or 0)
extern int smooth;       // bins per output row, -s or -S (1: no smoothing)
extern int decimation;   // output step in bins, set by -S
extern double freq;      // sampling frequency, -f
extern int fflag, Pflag, pflag, cflag;
extern int zflag;        // 1: remove the mean; 2: the mean and the least-squares line
extern int nflag;        // chunk size of either chunk mode (0: single transform)
extern int Nflag;        // non-zero: per-chunk mode
extern int wflag;
extern window_fn window;
extern const char *pname;  // program name, the start of every message
extern FILE *ifile;        // the input: the named file or standard input
extern float *c;           // samples, then the packed spectrum; len + 2 values (chunk modes: m + 2)
extern int n;              // samples in the current transform
extern int m;              // transform length of the current transform
extern double rsum;        // sum of the current samples, kept while zflag is set
extern int nchunks;        // complete chunks transformed
extern double rmean, wsum, norm, fstep;

// Driver.
[[noreturn]] void korvel_main(int argc, char **argv);
const char *prog_name(const char *path);
// The integer of an option's value as atoi reads it (the leading number; 0 for
// text that is none), but a number beyond the range of int gives INT_MAX or
// INT_MIN, which every option's range check refuses, instead of wrapping.
int int_value(const char *text);
void parse_options(int argc, char **argv);
void check_options();
int round_len(int l);  // l at most max_len; 0 for l below 2
// Smallest power of two not below count, halving down from the rounded len.
int transform_length(int count);
bool window_vanishes(int N);
void read_input();
// Prints the message (its first %s is pname) to standard error; fail ends with status.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
void reset_state();  // the initial values, for running many runs in one process

// Transform core.
void fft();
void realft(float *data, int nh, int sign);
void four1(float *data, int nc, int sign);

// Windows and trend removal.
double win_bartlett(int i, int N);
double win_parzen(int i, int N);
double win_square(int i, int N);
double win_welch(int i, int N);
double win_hanning(int i, int N);
double win_hamming(int i, int N);
double win_blackman_harris(int i, int N);
double win_blackman(int i, int N);
window_fn find_window(const char *name);  // nullptr for a name not in the table
void detrend(float *x, int count);

// Spectrum writer; writes to out_file (standard output). A write that fails
// ends the run with status 2 and the reason; close_out closes out_file at the
// end of a run, which can fail too.
extern FILE *out_file;
extern int overflow_warned;  // 1 once the warning of inf or nan in a spectrum is out
void fft_out();
void close_out();

// Usage text.
extern const char *const help_strings[];
void help();

// Chunk modes; allocates c and its own buffers and ends the process.
[[noreturn]] void chunk_loop();

}  // namespace korvel
