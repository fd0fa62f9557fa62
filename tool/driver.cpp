// SPDX-License-Identifier: BSD-3-Clause
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korvel.h"
#include "os.h"
#include "reader.h"

namespace korvel {

int len = 16384;
int smooth = 1;
int decimation = 1;
double freq = 0;
int fflag = 0, Pflag = 0, pflag = 0, cflag = 0, zflag = 0;
int nflag = 0, Nflag = 0, wflag = 0;
window_fn window = nullptr;
const char *pname = "korvel";
FILE *ifile = nullptr;
float *c = nullptr;
int n = 0, m = 0;
double rsum = 0;
int nchunks = 0;
double rmean = 0, wsum = 0, norm = 0, fstep = 0;

namespace {

// Header lines of a raw waveform file, and the longest read of the header skip.
constexpr int header_lines = 11;
constexpr int header_read_chars = 1023;

// The value of the option at argv[i], which must lie before the input argument.
const char *option_value(int &i, int argc, char **argv) {
  if (i + 1 < argc - 1) return argv[++i];
  return nullptr;
}

void opt_c(int &, int, char **) { cflag = 1; }

void opt_f(int &i, int argc, char **argv) {
  const char *v = option_value(i, argc, argv);
  if (!v) fail(1, "%s: sampling frequency must follow -f\n", pname);
  // atof's reading; strtod, since Windows' own atof takes neither nan nor inf.
  freq = std::strtod(v, nullptr);
  // nan, inf and numbers beyond double range would fill the column with them.
  if (!std::isfinite(freq)) fail(1, "%s: sampling frequency must be a finite number, not %s\n", pname, v);
  fflag = 1;
}

[[noreturn]] void opt_h(int &, int, char **) {
  help();
  std::exit(0);
}

// Below 2 the rounded size would be 0 and no record would be read.
void opt_l(int &i, int argc, char **argv) {
  const char *v = option_value(i, argc, argv);
  if (!v) fail(1, "%s: transform size must follow -l\n", pname);
  len = int_value(v);
  if (len > max_len) fail(1, "%s: transform size must not exceed %d\n", pname, max_len);
  if (len < 2) fail(1, "%s: transform size must be at least 2, not %s\n", pname, v);
}

void opt_n(int &i, int argc, char **argv) {
  const char *v = option_value(i, argc, argv);
  if (!v) fail(1, "%s: chunk size must follow -n\n", pname);
  nflag = int_value(v);
}

void opt_N(int &i, int argc, char **argv) {
  const char *v = option_value(i, argc, argv);
  if (!v) fail(1, "%s: chunk size must follow -N\n", pname);
  Nflag = int_value(v);
}

void opt_p(int &, int, char **) { pflag = 1; }
void opt_P(int &, int, char **) { Pflag = 1; }

int smoothing_value(int &i, int argc, char **argv) {
  const char *v = option_value(i, argc, argv);
  int width = v ? int_value(v) : 0;
  if (width < 2 || width > 1024) fail(1, "%s: smoothing parameter must follow -s\n", pname);
  return width;
}

void opt_s(int &i, int argc, char **argv) { smooth = smoothing_value(i, argc, argv); }

void opt_S(int &i, int argc, char **argv) { smooth = decimation = smoothing_value(i, argc, argv); }

void opt_w(int &i, int argc, char **argv) {
  const char *v = option_value(i, argc, argv);
  if (!v) fail(1, "%s: window type must follow -w\n", pname);
  window = find_window(v);
  if (!window) fail(1, "%s: unrecognized window type %s\n", pname, v);
  wflag = 1;
}

void opt_z(int &, int, char **) { zflag = 1; }
void opt_Z(int &, int, char **) { zflag = 2; }

struct option_entry {
  char name;  // the option's letter, the second character of the argument
  void (*apply)(int &i, int argc, char **argv);
};

constexpr option_entry options[] = {
    {'c', opt_c}, {'f', opt_f}, {'h', opt_h}, {'l', opt_l}, {'n', opt_n}, {'N', opt_N}, {'p', opt_p},
    {'P', opt_P}, {'s', opt_s}, {'S', opt_S}, {'w', opt_w}, {'z', opt_z}, {'Z', opt_Z},
};

}  // namespace

int transform_length(int count) {
  int length = len;
  while (length >= count && length > 0) length /= 2;
  length *= 2;
  // Two points are the shortest transform: a single sample is zero-filled to two.
  return length < 2 ? 2 : length;
}

namespace {

// A message to standard error, formatted here and written in one piece (as
// UTF-16 to a Windows console, where names outside ASCII would read wrong).
void vsay(const char *format, std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  char text[2048];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof text) {
    os::write_text(stderr, text);
  } else if (n >= 0) {  // a long file name: formatted again at its size
    std::string longer(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(longer.data(), longer.size(), format, again);
    longer.pop_back();
    os::write_text(stderr, longer);
  }
  va_end(again);
}

}  // namespace

void say(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  vsay(format, args);
  va_end(args);
}

void fail(int status, const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  vsay(format, args);
  va_end(args);
  std::exit(status);
}

void reset_state() {
  len = 16384;
  smooth = decimation = 1;
  freq = 0;
  fflag = Pflag = pflag = cflag = zflag = nflag = Nflag = wflag = 0;
  window = nullptr;
  pname = "korvel";
  n = m = nchunks = 0;
  overflow_warned = 0;
  rsum = rmean = wsum = norm = fstep = 0;
}

int int_value(const char *text) {
  long long v = std::strtoll(text, nullptr, 10);  // LLONG_MAX or LLONG_MIN beyond the range of long long
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

#ifdef _WIN32
// The program's name as the user knows it, whatever path started it: after the
// last separator ("\\" or "/", or the drive's ":"), without ".exe", so that
// messages read "korvel: ..." as on other systems. The result is a copy, kept
// for the whole run.
const char *prog_name(const char *path) {
  const char *name = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  static std::string kept;
  kept = name;
  if (kept.size() > 4 && _stricmp(kept.c_str() + kept.size() - 4, ".exe") == 0) kept.resize(kept.size() - 4);
  return kept.c_str();
}
#else
const char *prog_name(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}
#endif

void parse_options(int argc, char **argv) {
  for (int i = 1; i < argc - 1; ++i) {
    const char *arg = argv[i];
    if (arg[0] != '-') continue;
    const option_entry *found = nullptr;
    for (const option_entry &o : options)
      if (o.name == arg[1]) found = &o;
    if (found)
      found->apply(i, argc, argv);
    else
      say("%s: unrecognized option %s ignored\n", pname, arg);
  }
}

void check_options() {
  if (cflag) {
    if (fflag) fail(1, "%s: -c and -f are incompatible\n", pname);
    if (pflag) fail(1, "%s: -c and -p are incompatible\n", pname);
    if (Pflag) fail(1, "%s: -c and -P are incompatible\n", pname);
  } else if (nflag && pflag && Pflag) {
    fail(1, "%s: -n, -p, and -P are incompatible\n", pname);
  }
  if (Nflag) {
    if (nflag) fail(1, "%s: -n and -N are incompatible\n", pname);
    nflag = Nflag;
  }
  if (smooth > 1) {
    if (cflag) fail(1, "%s: -c and -s or -S are incompatible\n", pname);
    if (pflag) fail(1, "%s: -p and -s or -S are incompatible\n", pname);
  }
  // A later -s narrower than an earlier -S would divide every row by zero.
  if (smooth < decimation) fail(1, "%s: -s %d is smaller than the earlier -S %d\n", pname, smooth, decimation);
}

int round_len(int l) {
  if (l <= 0) l = 1;
  int r = 16384;
  if (l < r) {
    while (l <= r) r /= 2;
    return r * 2;
  }
  while (l > r && r < max_len) r *= 2;
  return r;
}

bool window_vanishes(int N) {
  double saved = wsum;
  wsum = 0;
  for (int i = 0; i < N; ++i) window(i, N);
  // Zero up to rounding: Hann, Bartlett and Blackman over two points.
  bool vanishes = !(wsum > 1e-9 * N);
  wsum = saved;
  return vanishes;
}

void read_input() {
  n = 0;
  rsum = 0;
  while (n < len) {
    if (!read_record(&c[n])) break;
    if (zflag) rsum += c[n];
    ++n;
  }
}

void korvel_main(int argc, char **argv) {
  pname = prog_name(argv[0]);
  os::binary_streams();
  // The writer buffers its rows itself; unbuffered, a write that fails does so
  // where the writer checks it and leaves nothing behind for exit to retry.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 2) {
    help();
    std::exit(1);
  }
  const char *input = argv[argc - 1];
  if (std::strcmp(input, "-") == 0) {
    ifile = stdin;
  } else {
    ifile = os::open_read(input);
    if (!ifile) fail(2, "%s: can't open %s\n", pname, input);
  }
  if (!reader_start(fileno(ifile))) fail(2, "%s: insufficient memory\n", pname);
  n = skip_lines(header_lines, header_read_chars);
  if (n == 0) fail(2, "%s: standard input is empty\n", pname);

  parse_options(argc, argv);
  check_options();
  len = m = round_len(len);
  if (nflag && (nflag < 2 || nflag > len))
    fail(1, "%s: chunk size must lie between 2 and the transform size %d\n", pname, len);

  if (nflag) chunk_loop();  // with buffers of its chunks' size, whatever len is

  c = static_cast<float *>(std::calloc(static_cast<std::size_t>(len) + 2, sizeof(float)));
  if (!c) fail(2, "%s: insufficient memory\n", pname);

  read_input();
  if (n == 0) fail(2, "%s: standard input is empty\n", pname);
  int length = transform_length(n);
  if (wflag && window_vanishes(length))
    fail(2, "%s: the window sums to zero over a %d-point transform\n", pname, length);
  fft();
  fft_out();
  close_out();
  std::exit(0);
}

}  // namespace korvel
