// SPDX-License-Identifier: BSD-3-Clause
#include "sdfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "os.h"
#include "reader.h"

namespace sdfig {

// Turns a waveform or power spectrum file into converter noise figures and prints them as text,
// JSON or CSV. run drives it: parse_options checks the command line, read_input loads the values,
// transform or from_korvel_power makes the spectrum, measure derives the figures, and one of three
// report functions formats them. The input passes through korvel's reader, which pulls its bytes
// from fill; the two share file-level variables that read_input resets at each call, so only one
// input can be read at a time. The reader reports bad text, an overlong line and a failed read
// alike, as the end of the records, so read_input looks at that shared state afterwards. Errors
// travel as thrown failure objects.
const char usage_text[] =
    "usage: sdfig [OPTIONS] INPUT\n"
    " INPUT is a raw waveform file (a scope's), transformed here with a periodic\n"
    " Hann window, or a power spectrum file of korvel -P (then -w names its window);\n"
    " `-' reads standard input. The band is required: -B or -r.\n"
    " -B FREQ   band edge, Hz: the band is 0 .. FREQ\n"
    " -r OSR    oversampling ratio: the band is 0 .. fs/(2 OSR)\n"
    " -f FREQ   sampling frequency, Hz (default: from the input's second column)\n"
    " -F AMPL   full scale: the amplitude of a 0 dBFS sine (default 1)\n"
    " -s FREQ   signal frequency, Hz (default: the largest bin in the band)\n"
    " -k LO:HI  fit range of the noise slope, Hz (default: the band edge to 10 times it, at most fs/4)\n"
    " -H N      harmonics 2 .. N in THD (default 5)\n"
    " -w WINDOW periodic-Hann (default; Kaiser for a tone between bins that leaks through it),\n"
    "           periodic-Blackman-Harris, Kaiser, or one of korvel's:\n"
    "           Bartlett, Blackman, Blackman-Harris, Hamming, Hann, Parzen, Square, Welch\n"
    " -n N      a raw file's last N samples, a power of two (default: the most there are)\n"
    " -o FILE   write the spectrum per bin in dBFS (frequency, dBFS) into FILE\n"
    " -j        one JSON object instead of the text\n"
    " -c        a CSV header line and a values line instead of the text\n"
    " -h        this text\n"
    " --version the release of sdfig\n";

namespace {

// Header lines of raw waveform and spectrum files, and the longest read of
// korvel's header skip.
constexpr int header_lines = 11;
// A header line of 1500 bytes takes two of the eleven reads, 1023 bytes and then 477, so the count
// is of reads and not of newlines.
constexpr int header_read_chars = 1023;
// Bytes read ahead for the header and the first two values lines.
constexpr std::size_t head_room = 64 * 1024;
// Applies to -n, to the count of raw values and to the transform length behind a spectrum file,
// which therefore needs at least 5 rows: 2 * (5 - 1) = 8.
constexpr int min_points = 8;
// The longest values line taken: a scope's is under 100 bytes.
constexpr std::size_t max_line = 4096;

// The whole text must be the number: end has to reach the terminating NUL, so "10k" is refused.
// errno is cleared first because strtod sets it on a range error but never resets it. The test is
// written !(v > 0), so zero and negative values fail when positive is set.
double number(const std::string &option, const std::string &text, bool positive) {
  errno = 0;
  char *end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v) || (positive && !(v > 0)))
    throw failure(1, option + (positive ? " takes a number above 0, not '" : " takes a number, not '") + text + "'");
  return v;
}

// Base 10 is fixed, so "010" is 10 and "0x10" is refused at the x. The range check runs on the
// long, before the cast could lose bits.
int integer(const std::string &option, const std::string &text, int lo, int hi) {
  errno = 0;
  char *end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || v < lo || v > hi)
    throw failure(1, option + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                         ", not '" + text + "'");
  return static_cast<int>(v);
}

// A power of two has a single bit set, which v - 1 clears: 8 & 7 is 0, while 12 & 11 is 8. Zero
// would pass the bit test, hence v > 0.
bool power_of_two(long v) { return v > 0 && (v & (v - 1)) == 0; }

// The input as korvel's reader sees it: the bytes read ahead first, then the
// rest. Every byte passes the line check on its way: a values line longer than
// max_line ends the input there (the reader keeps no line, but such a line is
// no scope's), as does a read that fails; read_input says which.
std::string head;
// Next byte of head to hand over; once it equals head.size(), fill reads from input_fd.
std::size_t head_pos;
// Is -1 while no input is open and 0 for standard input, which read_input doesn't close.
int input_fd = -1;
long line_number;           // of the line the next byte belongs to, from 1
std::size_t line_length;    // bytes of that line so far
long long_line;             // the line found too long, or 0
int read_error;             // errno of a read that failed, or 0

// Returns how many of the n bytes the reader may have. The counters live outside the function
// because a line can be split between two calls. The newline isn't counted, so a values line of
// 4096 bytes passes and its 4097th byte ends the input; header lines may have any length.
std::size_t checked(unsigned char *dst, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (dst[i] == '\n') {
      ++line_number;
      line_length = 0;
    } else if (++line_length > max_line && line_number > header_lines) {
      long_line = line_number;
      return i;  // up to the line's start is gone already; the record there fails
    }
  }
  return n;
}

// Once long_line or read_error is set, each further call returns 0, so the reader can't go on past
// the bad place. A call delivers from head or from the descriptor, never from both; a short count
// is fine, as the reader takes only 0 for the end.
std::size_t fill(unsigned char *dst, std::size_t room) {
  if (long_line || read_error) return 0;
  if (head_pos < head.size()) {
    std::size_t n = std::min(room, head.size() - head_pos);
    std::memcpy(dst, head.data() + head_pos, n);
    head_pos += n;
    return checked(dst, n);
  }
  for (;;) {
    ssize_t got = ::read(input_fd, dst, room);
    if (got >= 0) return checked(dst, static_cast<std::size_t>(got));
    // An interrupted read is tried again. Any other error has to be kept here, since the 0
    // returned looks like a normal end of input to the reader.
    if (errno != EINTR) {
      read_error = errno;
      return 0;
    }
  }
}

// Returns only lines that end in a newline, without it. A last line still lacking its newline is
// left out, as it may have been cut off by the read-ahead, and a number in it could be incomplete.
std::vector<std::string> lines_of(const std::string &text, std::size_t count) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (lines.size() < count) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// The second number of a values line ("index time value" or "row frequency value").
bool second_field(const std::string &line, double *value) {
  // The first number only has to be there; its value is dropped. strtol leaves end at the start of
  // the text when it finds no digits, and strtod below signals a missing second number in the same
  // way.
  char *end = nullptr;
  std::strtol(line.c_str(), &end, 10);
  if (end == line.c_str()) return false;
  const char *at = end;
  *value = std::strtod(at, &end);
  return end != at;
}

// The format must take exactly one double. snprintf cuts a result longer than 63 characters
// instead of writing past buf.
std::string number_text(double v, const char *format = "%.10g") {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// A frequency for the text: Hz, kHz or MHz, or a fraction of fs when the
// sampling frequency is unknown.
std::string hz_text(double hz, bool fs_known) {
  if (!fs_known) return number_text(hz, "%.6g fs");
  // The unit is chosen before rounding: 1500 gives "1.5 kHz", and 999999.9 stays in kHz and reads
  // "1000 kHz".
  const double a = std::abs(hz);
  if (a >= 1e6) return number_text(hz / 1e6, "%.6g MHz");
  if (a >= 1e3) return number_text(hz / 1e3, "%.6g kHz");
  return number_text(hz, "%.6g Hz");
}

std::string db_text(double v, const char *unit) {
  if (std::isinf(v)) return std::string(v > 0 ? "inf " : "-inf ") + unit;
  return number_text(v, "%.2f ") + unit;
}

// JSON has no notation for infinity or nan, so both become null, the same as a figure that is
// absent.
std::string json_number(std::optional<double> v) {
  return v && std::isfinite(*v) ? number_text(*v) : "null";
}

// The scalar figures in the order of the JSON object and the CSV columns.
std::vector<std::pair<std::string, std::optional<double>>> scalars(const figures &f, const source &src) {
  // Orders 2 and 3 land in hd[0] and hd[1], which relies on every order being at least 2. When -H
  // leaves one out its entry stays empty, but the key and column remain, so the layout doesn't
  // depend on the options.
  std::optional<double> hd[2];
  for (const harmonic &h : f.harmonics)
    if (h.order <= 3) hd[h.order - 2] = h.dbc;
  // Both json_report and csv_report walk this list, so a new entry or a changed order shows in
  // both. Every value is an optional double, which is why coherent goes out as 1 or 0. Without -r
  // the ratio is derived from the band: fs 1 MHz and a band of 20 kHz give 1000000 / 40000 = 25.
  std::vector<std::pair<std::string, std::optional<double>>> v = {
      {"signal_dbfs", f.signal_dbfs},
      {"noise_dbfs", f.noise_dbfs},
      {"snr_db", f.snr_db},
      {"sndr_db", f.sndr_db},
      {"sfdr_db", f.sfdr_db},
      {"thd_db", f.thd_db},
      {"hd2_dbc", hd[0]},
      {"hd3_dbc", hd[1]},
      {"enob_bits", f.enob_bits},
      {"slope_db_per_decade", f.slope_db_per_decade},
      {"nbw_hz", f.nbw_hz},
      {"signal_hz", f.signal_hz},
      {"spur_hz", f.spur_hz},
      {"band_hz", f.band_hz},
      {"osr", src.osr > 0 ? std::optional<double>(src.osr) : std::optional<double>(f.fs / (2 * f.band_hz))},
      {"fs_hz", f.fs},
      {"full_scale", src.full_scale},
      {"points", src.points},
      {"fit_lo_hz", f.fit_lo_hz},
      {"fit_hi_hz", f.fit_hi_hz},
      {"coherent", f.coherent ? 1.0 : 0.0},
      {"leakage_dbfs", f.leakage_dbfs},
  };
  return v;
}

// The spectrum per bin in dBFS into path, through a temporary file beside it
// renamed over it at the end: a write that fails (a full disk) leaves no half
// file, and says why.
void write_dbfs(const std::string &path, const std::string &name, const spectrum &s, const figures &f,
                const settings &fig) {
  os::output o;
  if (const int e = os::begin_output(path, o)) throw failure(2, "can't write " + path + ": " + std::strerror(e));
  std::fprintf(o.file, "# sdfig: %s, dBFS per bin (a full-scale sine on a bin reads 0), noise bandwidth %.10g Hz, "
               "band 0 .. %.10g Hz\n# frequency_hz\tdbfs\n", name.c_str(), f.nbw_hz, f.band_hz);
  const std::vector<double> d = dbfs_per_bin(s, fig.full_scale);
  // Bin k lies at k * fs / n: with fs 1024000 and n 1024, bin 3 is 3000 Hz. The product with the
  // double fs comes first, so no integer division takes place.
  for (std::size_t k = 0; k < d.size(); ++k) std::fprintf(o.file, "%.10g\t%.4f\n", k * fig.fs / s.n, d[k]);
  // The results of the fprintf calls aren't looked at; the value returned here is what turns a
  // failed write into an exception.
  if (const int e = os::finish_output(o, true)) throw failure(2, "can't write " + path + ": " + std::strerror(e));
}

}  // namespace

// Later options override earlier ones, and -B and -r each zero the other's field so that one band
// definition holds. Checks that involve several options wait until the loop is over, which lets
// them come in any order.
options parse_options(const std::vector<std::string> &args) {
  options o;
  bool band_given = false, have_input = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // A lone "-" is shorter than two characters and so counts as the input, meaning standard
    // input.
    if (a.size() < 2 || a[0] != '-') {
      if (have_input) throw failure(1, "one input only: '" + o.input + "' and '" + a + "'");
      o.input = a;
      have_input = true;
      continue;
    }
    if (a.size() != 2) throw failure(1, "unknown option " + a);
    const char letter = a[1];
    // Moves i on, so the loop doesn't see the value as an argument of its own. The next argument
    // is taken even if it starts with a dash. a stays bound to the option, so messages still name
    // it after i has moved.
    auto value = [&]() -> const std::string & {
      if (i + 1 >= args.size()) throw failure(1, a + " needs a value");
      return args[++i];
    };
    switch (letter) {
      // osr = 0 marks a band given in Hz; the check after the loop and the reports test for it. A
      // band in Hz can't be placed on the bins without the sampling frequency, hence needs_fs,
      // which -r doesn't set.
      case 'B': o.fig.band_hz = number(a, value(), true); o.fig.osr = 0; band_given = o.needs_fs = true; break;
      case 'r': o.fig.osr = number(a, value(), true); o.fig.band_hz = 0; band_given = true; break;
      case 'f': o.fig.fs = number(a, value(), true); o.fs_given = true; break;
      case 'F': o.fig.full_scale = number(a, value(), true); break;
      case 's': o.fig.signal_hz = number(a, value(), true); o.needs_fs = true; break;
      case 'k': {
        // Splits at the first colon: "1e3:1e4" gives 1000 and 10000. An empty side, as in "1000:",
        // is refused by number.
        const std::string &v = value();
        std::size_t colon = v.find(':');
        if (colon == std::string::npos) throw failure(1, "-k takes LO:HI in Hz, not '" + v + "'");
        o.fig.fit_lo_hz = number(a, v.substr(0, colon), true);
        o.fig.fit_hi_hz = number(a, v.substr(colon + 1), true);
        if (o.fig.fit_hi_hz <= o.fig.fit_lo_hz) throw failure(1, "-k " + v + ": HI must lie above LO");
        o.needs_fs = true;
        break;
      }
      case 'H': o.fig.harmonics = integer(a, value(), 1, 99); break;
      case 'w': {
        // The name is checked here so that run can use the result of find_window without testing
        // it for null. An empty o.window means that no -w was given, which run treats differently
        // from an explicit periodic-Hann.
        o.window = value();
        if (!find_window(o.window)) throw failure(1, "unknown window " + o.window);
        break;
      }
      case 'n': {
        o.points = integer(a, value(), min_points, 1 << 30);
        if (!power_of_two(o.points)) throw failure(1, "-n takes a power of two, not " + std::to_string(o.points));
        break;
      }
      case 'o': o.dbfs_path = value(); break;
      case 'j': o.format = report::json; break;
      case 'c': o.format = report::csv; break;
      default: throw failure(1, "unknown option " + a);
    }
  }
  if (!have_input) throw failure(1, "no input file (`-' for standard input)");
  if (!band_given) throw failure(1, "the band must be given, by -B FREQ or -r OSR");
  // Possible only for -B: with -r the band edge depends on the sampling frequency, which may not
  // be known until the input is read. A signal exactly on the edge is accepted.
  if (o.fig.signal_hz && o.fig.osr == 0 && *o.fig.signal_hz > o.fig.band_hz)
    throw failure(1, "the signal frequency lies above the band edge");
  return o;
}

// Reads the start of the input into head to recognise its kind and the step of its second column,
// then lets the reader take the same bytes again through fill. Standard input can be a pipe, which
// can't be rewound, so the bytes are kept instead of being read twice.
input read_input(const std::string &path) {
  if (path == "-") {
    input_fd = 0;
  } else {
    input_fd = os::open_read_fd(path.c_str());
    if (input_fd < 0) {
      // Saved at once, because the directory test that follows may change errno.
      const int e = errno;
      // Windows opens no directory for reading.
      if (os::is_directory(path.c_str())) throw failure(2, path + " is a directory");
      throw failure(2, "can't open " + path + ": " + std::strerror(e));
    }
    // On POSIX systems a directory opens for reading without an error and only the later read
    // fails, so it is caught here with a clear message.
    struct stat st;
    if (::fstat(input_fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(input_fd);
      input_fd = -1;
      throw failure(2, path + " is a directory");
    }
  }
  const std::string name = path == "-" ? "standard input" : path;
  head.clear();
  head_pos = 0;
  line_number = 1;
  line_length = 0;
  long_line = 0;
  read_error = 0;
  char buf[4096];
  auto newlines = [] { return std::count(head.begin(), head.end(), '\n'); };
  // Ends at 13 newlines, the header and two values lines, or once 64 KB are in, so an input
  // without newlines can't grow head further. A pipe may deliver a few bytes at a time, hence the
  // loop.
  while (head.size() < head_room && newlines() < header_lines + 2) {
    ssize_t got = ::read(input_fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // With this set, fill returns 0 from its first call, so skip_lines gets nothing and the error
    // is reported there, even if head already holds some bytes.
    if (got < 0) read_error = errno;
    if (got <= 0) break;
    head.append(buf, static_cast<std::size_t>(got));
  }

  // A text file turned into UTF-16 on its way (Windows PowerShell's > writes
  // a program's output so): said as such rather than as a file without values.
  if (head.rfind("\xff\xfe", 0) == 0 || head.rfind("\xfe\xff", 0) == 0)
    throw failure(2, name + " is UTF-16 text, not a raw or spectrum file (Windows PowerShell's > writes "
                            "UTF-16: redirect in cmd, or pipe through Set-Content -Encoding Ascii)");
  input in;
  const std::vector<std::string> lines = lines_of(head, header_lines + 2);
  // The third header line decides how run treats the values: as powers per bin or as samples to
  // transform.
  in.spectrum_file = lines.size() > 2 && lines[2].rfind("Plotname: Spectre Analysis", 0) == 0;
  double a, b;
  if (lines.size() == header_lines + 2 && second_field(lines[header_lines], &a) &&
      second_field(lines[header_lines + 1], &b))
    in.step = b - a;

  if (!korvel::reader_start(fill)) throw failure(2, "insufficient memory");
  if (korvel::skip_lines(header_lines, header_read_chars) == 0) {
    if (read_error) throw failure(2, "can't read " + name + ": " + std::strerror(read_error));
    throw failure(2, name + " is empty");
  }
  float v;
  while (korvel::read_record(&v)) in.values.push_back(v);
  // Closed before the checks below, which may throw. read_error holds its own copy of errno, so
  // close can't disturb the message.
  if (input_fd > 0) ::close(input_fd);
  input_fd = -1;
  // These come before the test for an empty result, since a failed read or an overlong first
  // values line also leaves no values, and the cause is the more useful message.
  if (read_error) throw failure(2, "can't read " + name + ": " + std::strerror(read_error));
  if (long_line)
    throw failure(2, name + ", line " + std::to_string(long_line) + ": a line longer than " +
                         std::to_string(max_line) + " bytes");
  if (in.values.empty()) throw failure(2, name + " holds no value");
  // Values lines follow the header's lines one to one.
  for (std::size_t i = 0; i < in.values.size(); ++i) {
    const std::string where = name + ", line " + std::to_string(i + header_lines + 1);
    // A number such as 1e39 is valid text but exceeds the float range, so the reader returns
    // infinity for it.
    if (!std::isfinite(in.values[i])) throw failure(2, where + ": a value beyond single precision, inf or nan");
    if (in.spectrum_file && in.values[i] < 0) throw failure(2, where + ": a negative power");
  }
  return in;
}

// Builds the text for people to read. With the sampling frequency unknown, k is false and every
// frequency is printed as a fraction of fs.
std::string text_report(const figures &f, const source &src) {
  const bool k = src.fs_known;
  std::string t;
  t += src.name + ": " + std::to_string(src.points) + " points" + (k ? " at " + hz_text(f.fs, true) : "") +
       ", window " + src.window + " (noise bandwidth " + hz_text(f.nbw_hz, k) + ")\n";
  t += "band 0 .. " + hz_text(f.band_hz, k);
  if (src.osr > 0) t += " (OSR " + number_text(src.osr, "%g") + ")";
  t += ", full scale " + number_text(src.full_scale, "%g") + "\n";
  t += "signal " + db_text(f.signal_dbfs, "dBFS") + " at " + hz_text(f.signal_hz, k) + ", in-band noise " +
       db_text(f.noise_dbfs, "dBFS") + "\n";
  if (!f.coherent)
    t += "not coherent: the signal lies at bin " + number_text(f.signal_bin, "%.3f") + ", between bins\n";
  if (f.leakage_dbfs)
    t += "limited by leakage: the window leaks " + db_text(*f.leakage_dbfs, "dBFS") +
         " beyond the tones' lobes, which the noise holds\n";
  t += "SNR " + db_text(f.snr_db, "dB") + ", SNDR " + db_text(f.sndr_db, "dB") + ", ENOB " +
       number_text(f.enob_bits, "%.2f bits") + "\n";
  t += "SFDR " + db_text(f.sfdr_db, "dB") + " (largest spur at " + hz_text(f.spur_hz, k) + ")\n";
  bool any_in_band = false;
  // Tests whether dbc is present, not its value: a harmonic at 0 dBc counts as in the band. That
  // separates two reasons for a missing THD, harmonics hidden in the noise and no harmonic inside
  // the band.
  for (const harmonic &h : f.harmonics) any_in_band = any_in_band || h.dbc;
  t += "THD " + (f.thd_db       ? db_text(*f.thd_db, "dB")
                 : any_in_band ? std::string("below the noise")
                               : std::string("none in the band"));
  // For a harmonic below the noise the level is printed as an upper limit, as in "< -95.00 dBc
  // (noise)".
  for (const harmonic &h : f.harmonics)
    t += ", HD" + std::to_string(h.order) + " " +
         (!h.dbc ? std::string("out of band")
                 : h.below_noise ? "< " + db_text(*h.dbc, "dBc") + " (noise)" : db_text(*h.dbc, "dBc"));
  t += "\n";
  t += "noise slope " +
       (f.slope_db_per_decade ? number_text(*f.slope_db_per_decade, "%.1f dB/decade") : std::string("not measured")) +
       " (fit over " + hz_text(f.fit_lo_hz, k) + " .. " + hz_text(f.fit_hi_hz, k) + ")\n";
  return t;
}

std::string json_report(const figures &f, const source &src) {
  std::string j = "{";
  // Each pair can end in a comma because the window entry always follows. The input's name isn't
  // written, so no text from the user needs escaping.
  for (const auto &[key, value] : scalars(f, src)) j += "\"" + key + "\": " + json_number(value) + ", ";
  j += "\"window\": \"" + src.window + "\", \"harmonics\": [";
  for (std::size_t i = 0; i < f.harmonics.size(); ++i) {
    const harmonic &h = f.harmonics[i];
    j += std::string(i ? ", " : "") + "{\"order\": " + std::to_string(h.order) + ", \"hz\": " + json_number(h.hz) +
         ", \"dbc\": " + json_number(h.dbc) + ", \"below_noise\": " + (h.below_noise ? "true" : "false") + "}";
  }
  return j + "]}\n";
}

std::string csv_report(const figures &f, const source &src) {
  std::string header, row;
  bool first = true;
  for (const auto &[key, value] : scalars(f, src)) {
    // The comma operator puts both appends under the one if, which keeps header and row at the
    // same number of columns. An absent or infinite figure leaves its cell empty.
    if (!first) header += ',', row += ',';
    first = false;
    header += key;
    if (value && std::isfinite(*value)) row += number_text(*value);
  }
  return header + "\n" + row + "\n";
}

int run(const std::vector<std::string> &args, std::FILE *out, std::FILE *err) {
  // Looked for before any parsing, so -h works beside otherwise invalid arguments, even in the
  // place of an option's value.
  for (const std::string &a : args)
    if (a == "-h") {
      std::fputs(usage_text, out);
      return 0;
    }
  if (args.size() == 1 && args[0] == "--version") {
    std::fputs("sdfig " VOSTRANE_VERSION "\n", out);
    return 0;
  }
  options o = parse_options(args);
  input in = read_input(o.input);
  const std::string name = o.input == "-" ? "standard input" : o.input;

  const window_kind *window = find_window(o.window.empty() ? periodic_hann.name : o.window);
  spectrum s;
  if (in.spectrum_file) {
    if (o.window.empty()) throw failure(1, "a spectrum file needs -w, the window korvel applied (Square for none)");
    if (o.points) throw failure(1, "-n applies to a raw waveform file");
    // A transform of n points gives n / 2 + 1 rows, so 513 rows mean 1024 points, while 512 rows
    // give 1022 and are refused.
    const long m = 2 * (static_cast<long>(in.values.size()) - 1);
    if (m < min_points || !power_of_two(m))
      throw failure(2, name + ": " + std::to_string(in.values.size()) +
                           " rows are not a korvel spectrum of a power-of-two transform");
    s = from_korvel_power(in.values, *window);
  } else {
    const long count = static_cast<long>(in.values.size());
    if (count < min_points)
      throw failure(2, name + " holds " + std::to_string(count) + " values, fewer than " +
                           std::to_string(min_points));
    long n = o.points;
    if (n > count)
      throw failure(2, name + " holds " + std::to_string(count) + " values, fewer than -n " + std::to_string(n));
    // Without -n, takes the largest power of two that fits: 1500 values give 1024.
    if (!n)
      for (n = 1; 2 * n <= count;) n *= 2;
    // The last n samples: the loop's start-up lies before them.
    std::vector<float> last(in.values.end() - n, in.values.end());
    s = transform(last, *window);
  }

  // An -f on the command line wins over the second column. A step that is zero, negative or nan
  // fails the test below and leaves the frequency unknown, which is an error only if an option in
  // Hz was used.
  bool fs_known = o.fs_given;
  if (!fs_known && in.step > 0) {
    // korvel prints frequencies to 7 digits: fs to 6 undoes their rounding.
    o.fig.fs = in.spectrum_file ? std::strtod(number_text(in.step * s.n, "%.6g").c_str(), nullptr) : 1 / in.step;
    if (!(std::isfinite(o.fig.fs) && o.fig.fs > 0))
      throw failure(2, name + ": the step of the second column, " + number_text(in.step, "%g") +
                           ", gives no sampling frequency: give -f");
    fs_known = true;
  }
  if (!fs_known && o.needs_fs)
    throw failure(2, name + " gives no sampling frequency, which -B, -s and -k need: give -f");
  figures f = measure(s, o.fig);
  // A tone between bins that leaks through the default window beyond what its
  // lobe can take: the same samples through the Kaiser window. Said once, on
  // standard error, beside the figures.
  std::vector<std::string> notes;
  if (!f.coherent)
    notes.push_back("not coherent: the signal lies at bin " + number_text(f.signal_bin, "%.3f") + ", between bins");
  if (!in.spectrum_file && o.window.empty() && f.leakage_dbfs) {
    // Written before window is replaced, so the note names the window that leaked.
    notes.push_back(std::string(window->name) + " leaks " + db_text(*f.leakage_dbfs, "dBFS") +
                    " beyond its lobes, so the figures are through the Kaiser window");
    window = &kaiser;
    // s.n is still the length of the first transform, so the second one takes exactly the same
    // samples.
    std::vector<float> last(in.values.end() - s.n, in.values.end());
    s = transform(last, *window);
    // The first pass's verdict is put back after the second measure, so the reports agree with the
    // note already made from it.
    const bool coherent = f.coherent;
    f = measure(s, o.fig);
    f.coherent = coherent;
  }
  // f may come from the second pass by now, so this speaks of the leakage left in the figures that
  // are reported.
  if (f.leakage_dbfs) {
    // DC through korvel's window: korvel -z takes the mean out before it, as
    // sdfig does with a raw file.
    std::string advice = f.dc_leaks && in.spectrum_file ? " (DC leaks: korvel -z removes the mean first)"
                         : std::string_view(window->name) == kaiser.name ? ""
                                                                         : " (-w Kaiser leaks less)";
    notes.push_back(std::string(window->name) + " leaks " + db_text(*f.leakage_dbfs, "dBFS") +
                    " beyond the tones' lobes, which the noise holds: the noise reads high and SNR low" + advice);
  }
  if (!notes.empty()) {
    std::string line = "sdfig: (note) " + name + ": ";
    for (std::size_t i = 0; i < notes.size(); ++i) line += (i ? "; " : "") + notes[i];
    os::write_text(err, line + "\n");
  }

  // Done after a possible switch to the Kaiser window, so the file holds the spectrum that the
  // figures were measured on.
  if (!o.dbfs_path.empty()) write_dbfs(o.dbfs_path, name, s, f, o.fig);

  const source src{name, window->name, s.n, fs_known, o.fig.full_scale, o.fig.osr};
  const std::string text = o.format == report::json  ? json_report(f, src)
                           : o.format == report::csv ? csv_report(f, src)
                                                     : text_report(f, src);
  // Flushing here brings out a write error, such as a full disk, while it can still be reported;
  // otherwise buffered output could fail at exit, after a return of 0.
  if (!os::write_text(out, text) || std::fflush(out) != 0) throw failure(2, "can't write the figures");
  return 0;
}

}  // namespace sdfig
