// SPDX-License-Identifier: BSD-3-Clause
#include "reader.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <unistd.h>

namespace korvel {
namespace {

constexpr unsigned char k_space = 1, k_digit = 2, k_xdigit = 4;

constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> t{};
  for (int ch : {' ', '\t', '\n', '\v', '\f', '\r'}) t[ch] = k_space;  // isspace, "C" locale
  for (int ch = '0'; ch <= '9'; ++ch) t[ch] = k_digit | k_xdigit;
  for (int ch = 'a'; ch <= 'f'; ++ch) t[ch] = t[ch - 'a' + 'A'] = k_xdigit;
  return t;
}
constexpr std::array<unsigned char, 256> classes = make_classes();

// ch is a byte or -1 (end of input).
inline unsigned char cls(int ch) { return static_cast<unsigned>(ch) < 256 ? classes[ch] : 0; }
inline bool is_space(int ch) { return cls(ch) & k_space; }
inline bool is_digit(int ch) { return cls(ch) & k_digit; }
inline bool is_xdigit(int ch) { return cls(ch) & k_xdigit; }
// Case-insensitive test against a lower-case letter.
inline bool is_letter(int ch, char lower) { return (ch | 0x20) == lower; }

// Input buffer: rcap bytes and one more for a NUL after the last valid byte.
// The NUL matches no rule of a record, so the scanning loops need no bounds
// check; a record that stops on it is looked at again once more input is in.
fill_fn rfill;
int rfd = -1;
unsigned char *rbuf;
std::size_t rcap;
unsigned char *rp, *re;  // next byte, end of the valid bytes
bool reof;

std::size_t fd_fill(unsigned char *dst, std::size_t room) {
  for (;;) {
    ssize_t got = read(rfd, dst, room);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

bool start(fill_fn fill, std::size_t bufsize) {
  if (bufsize < 2) bufsize = 2;
  if (bufsize != rcap) {
    std::free(rbuf);
    rbuf = static_cast<unsigned char *>(std::malloc(bufsize + 1));
    rcap = rbuf ? bufsize : 0;
    if (!rbuf) return false;
  }
  rfill = fill;
  rp = re = rbuf;
  *re = 0;
  reof = false;
  return true;
}

// Appends what the source delivers to the valid bytes.
void fill_more() {
  std::size_t room = static_cast<std::size_t>(rbuf + rcap - re);
  std::size_t got = room ? rfill(re, room) : 0;
  if (got == 0 && room) reof = true;
  re += got;
  *re = 0;
}

// Drops every byte before rp and fills the buffer after the rest.
void compact_and_fill() {
  std::size_t keep = static_cast<std::size_t>(re - rp);
  std::memmove(rbuf, rp, keep);
  rp = rbuf;
  re = rbuf + keep;
  fill_more();
}

// A floating-point token too long to keep: its significant digits up to
// keep_digits, a flag for any non-zero digit beyond them, and the position of
// the point, enough to round it exactly as the whole text would round. Every
// float and every midpoint between two floats has fewer than 120 significant
// decimal digits, so 200 kept digits and a sticky digit decide the rounding.
constexpr int keep_digits = 200;
constexpr long long exp_cap = 1000000000LL;  // far beyond the float range either way

struct long_token {
  char digits[keep_digits];
  int count;
  bool sticky, neg, hex, frac, in_exp, exp_neg, started;
  bool exp_digit;  // at least one digit after the exponent character
  long long point;  // digit position of the point from the first significant digit
  long long exp;    // the exponent as written, saturated
};

void token_start(long_token &t) {
  t.count = 0;
  t.sticky = t.neg = t.hex = t.frac = t.in_exp = t.exp_neg = t.started = false;
  t.exp_digit = false;
  t.point = 0;
  t.exp = 0;
}

// Takes the next character of a token that scanf collected: [sign] [0x]
// digits [.] digits [e|p [sign] digits].
void token_feed(long_token &t, int ch) {
  bool first = !t.started;
  t.started = true;
  if (t.in_exp) {
    if (ch == '-' || ch == '+') {
      t.exp_neg = ch == '-';
    } else {
      t.exp_digit = true;
      if (t.exp < exp_cap) t.exp = t.exp * 10 + (ch - '0');
    }
    return;
  }
  if (first && (ch == '-' || ch == '+')) {
    t.neg = ch == '-';
    return;
  }
  if (is_letter(ch, 'x')) {
    t.hex = true;
    return;
  }
  if (ch == '.') {
    t.frac = true;
    return;
  }
  if (is_letter(ch, t.hex ? 'p' : 'e')) {
    t.in_exp = true;
    return;
  }
  bool zero = ch == '0';
  if (t.count == 0 && zero) {  // a leading zero only moves the point
    if (t.frac && t.point > -exp_cap) --t.point;
    return;
  }
  if (t.count < keep_digits)
    t.digits[t.count++] = static_cast<char>(ch);
  else if (!zero)
    t.sticky = true;
  if (!t.frac && t.point < exp_cap) ++t.point;
}

float strtof_text(const char *text, std::size_t size, bool hex) {
  char copy[keep_digits + 64];
  std::size_t at = 0;
  if (hex) {
    copy[at++] = '0';
    copy[at++] = 'x';
  }
  if (size > sizeof copy - at - 1) size = sizeof copy - at - 1;
  std::memcpy(copy + at, text, size);
  copy[at + size] = 0;
  return std::strtof(copy, nullptr);
}

// The unsigned part of a short token, after its sign and "0x".
float unsigned_value(const char *text, const char *end, bool hex) {
#if defined(__cpp_lib_to_chars) && !defined(VOSTRANE_NO_FLOAT_CHARS)
  float v = 0;
  auto [ptr, ec] = std::from_chars(text, end, v, hex ? std::chars_format::hex : std::chars_format::general);
  (void)ptr;
  if (ec == std::errc()) return v;
  if (ec == std::errc::invalid_argument) return 0;  // "0x" with no digit: strtof takes the 0
#endif
  // overflow or underflow; without a floating-point from_chars (libstdc++
  // before 11), every token: strtof rounds alike and takes "0x" as 0
  return strtof_text(text, static_cast<std::size_t>(end - text), hex);
}

float token_result(const long_token &t) {
  float v = 0;
  if (t.count > 0) {
    char text[keep_digits + 32];
    char *p = text;
    *p++ = '0';
    *p++ = '.';
    std::memcpy(p, t.digits, static_cast<std::size_t>(t.count));
    p += t.count;
    if (t.sticky) *p++ = '1';
    *p++ = t.hex ? 'p' : 'e';
    long long e = t.exp_digit ? (t.exp_neg ? -t.exp : t.exp) : 0;
    e += t.hex ? 4 * t.point : t.point;
    if (e > exp_cap) e = exp_cap;
    if (e < -exp_cap) e = -exp_cap;
    p = std::to_chars(p, text + sizeof text, e).ptr;
    v = unsigned_value(text, p, t.hex);
  }
  return std::copysign(v, t.neg ? -1.0f : 1.0f);
}

// Sources of bytes for the record rules. fast_src scans the valid bytes in
// place and stops on the NUL after them; slow_src refills the buffer whenever
// it runs dry, for a record longer than the whole buffer, and keeps the third
// field in a long_token.
struct fast_src {
  const unsigned char *p;
  const unsigned char *token;  // start of the stored field
};

struct slow_src {
  long_token token;
};

int peek(const fast_src &s) { return *s.p; }
void take(fast_src &s) { ++s.p; }
void take_token(fast_src &s) { ++s.p; }
void begin_token(fast_src &s) { s.token = s.p; }
float stored_value(const fast_src &s) {
  return token_value(reinterpret_cast<const char *>(s.token), static_cast<std::size_t>(s.p - s.token));
}

int peek(slow_src &) {
  while (rp == re) {
    if (reof) return -1;
    rp = re = rbuf;
    fill_more();
  }
  return *rp;
}
void take(slow_src &) { ++rp; }
void take_token(slow_src &s) { token_feed(s.token, *rp++); }
void begin_token(slow_src &s) { token_start(s.token); }
float stored_value(const slow_src &s) { return token_result(s.token); }

template <class Src>
void skip_space(Src &s) {
  while (is_space(peek(s))) take(s);
}

// w * 10^e10 rounded to float, when double arithmetic decides it surely: w
// converts to double within half an ulp, the power of ten is exact, and the
// product or quotient adds half an ulp, so the double lies within 2 ulps of
// the exact value; unless it is that close to a midpoint between two floats,
// rounding it to float rounds the exact value. Subnormal and overflowing
// results are left to the library.
bool quick_value(std::uint64_t w, long long e10, float *out) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (w == 0) {
    *out = 0;
    return true;
  }
  if (e10 < -22 || e10 > 22) return false;
  double d = static_cast<double>(w);
  d = e10 < 0 ? d / powers[-e10] : d * powers[e10];
  if (!(d >= 0x1p-125 && d <= static_cast<double>(std::numeric_limits<float>::max()))) return false;
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  // The 29 bits of a double's mantissa below a float's; a midpoint is 1 << 28.
  std::int64_t below = static_cast<std::int64_t>(b & ((1u << 29) - 1)) - (1 << 28);
  if (below >= -4 && below <= 4) return false;
  *out = static_cast<float>(d);
  return true;
}

// The rest of a hexadecimal float after "0x": hex digits and a point, then
// after a digit "p", a sign right after it, decimal digits.
template <bool Store, class Src>
bool scan_hex(Src &s, float *out) {
  auto advance = [&s] {
    if constexpr (Store)
      take_token(s);
    else
      take(s);
  };
  bool got_digit = false, got_dot = false, got_e = false;
  int size = 0, last = 0;
  int ch = peek(s);
  for (;;) {
    if (is_digit(ch) || (!got_e && is_xdigit(ch)))
      got_digit = true;
    else if (got_e && is_letter(last, 'p') && (ch == '-' || ch == '+'))
      ;
    else if (got_digit && !got_e && is_letter(ch, 'p'))
      got_e = got_dot = true;
    else if (ch == '.' && !got_dot)
      got_dot = true;
    else
      break;
    last = ch;
    advance();
    ++size;
    ch = peek(s);
  }
  if (size == 0) return false;  // "0x" alone
  if constexpr (Store) *out = stored_value(s);
  return true;
}

// One "%f" (Store) or "%*f" conversion as glibc's scanf does it: the longest
// text that fits its rules is taken, and strtof converts what of it is a number.
template <bool Store, class Src>
bool scan_float(Src &s, float *out) {
  auto advance = [&s] {
    if constexpr (Store)
      take_token(s);
    else
      take(s);
  };
  skip_space(s);
  if constexpr (Store) begin_token(s);
  int ch = peek(s);
  bool neg = false;
  if (ch == '-' || ch == '+') {
    neg = ch == '-';
    advance();
    ch = peek(s);
  }
  auto expect = [&](const char *letters) {
    for (; *letters; ++letters) {
      if (!is_letter(peek(s), *letters)) return false;
      advance();
    }
    return true;
  };
  if (is_letter(ch, 'n')) {
    if (!expect("nan")) return false;
    if constexpr (Store) *out = std::copysign(std::numeric_limits<float>::quiet_NaN(), neg ? -1.0f : 1.0f);
    return true;
  }
  if (is_letter(ch, 'i')) {
    if (!expect("inf")) return false;
    if (is_letter(peek(s), 'i') && !expect("inity")) return false;
    if constexpr (Store) *out = neg ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return true;
  }
  bool got_digit = false;
  if (ch == '0') {
    advance();
    ch = peek(s);
    if (is_letter(ch, 'x')) {
      advance();
      return scan_hex<Store>(s, out);
    }
    got_digit = true;
  }
  // Decimal: digits, a point, digits, and an exponent character that counts
  // only after a digit, a sign right after it, digits. The first 19
  // significant digits go into w, with the value w * 10^e10.
  std::uint64_t w = 0;
  int kept = 0;
  long long e10 = 0;
  bool inexact = false;
  auto digit = [&](int d, bool fraction) {
    if constexpr (Store) {
      if (w == 0 && d == 0) {
        e10 -= fraction;  // a leading zero only moves the point
      } else if (kept < 19) {
        w = w * 10 + static_cast<unsigned>(d);
        ++kept;
        e10 -= fraction;
      } else {
        e10 += !fraction;
        inexact |= d != 0;
      }
    }
  };
  while (is_digit(ch)) {
    digit(ch - '0', false);
    advance();
    ch = peek(s);
    got_digit = true;
  }
  if (ch == '.') {
    advance();
    ch = peek(s);
    while (is_digit(ch)) {
      digit(ch - '0', true);
      advance();
      ch = peek(s);
      got_digit = true;
    }
  }
  if (!got_digit) return false;  // nothing that strtof could take
  int exponent = 0;
  if (is_letter(ch, 'e')) {
    advance();
    ch = peek(s);
    bool exp_neg = ch == '-';
    if (ch == '-' || ch == '+') {
      advance();
      ch = peek(s);
    }
    while (is_digit(ch)) {
      if (exponent < 100000) exponent = exponent * 10 + (ch - '0');
      advance();
      ch = peek(s);
    }
    if (exp_neg) exponent = -exponent;
  }
  if constexpr (Store) {
    float v;
    if (!inexact && quick_value(w, e10 + exponent, &v))
      *out = neg ? -v : v;
    else
      *out = stored_value(s);
  }
  return true;
}

template <class Src>
bool scan_record(Src &s, float *out) {
  skip_space(s);
  int ch = peek(s);
  if (ch == '-' || ch == '+') {
    take(s);
    ch = peek(s);
  }
  if (!is_digit(ch)) return false;
  do take(s);
  while (is_digit(peek(s)));
  return scan_float<false>(s, nullptr) && scan_float<true>(s, out);
}

}  // namespace

bool reader_start(int fd, std::size_t bufsize) {
  rfd = fd;
  return start(fd_fill, bufsize);
}

bool reader_start(fill_fn fill, std::size_t bufsize) { return start(fill, bufsize); }

int skip_lines(int count, int max_chars) {
  int got = 0;
  while (got < count) {
    int taken = 0;
    while (taken < max_chars) {
      if (rp == re) {
        if (reof) break;
        rp = re = rbuf;
        fill_more();
        continue;
      }
      ++taken;
      if (*rp++ == '\n') break;
    }
    if (taken == 0) break;
    ++got;
  }
  return got;
}

bool read_record(float *value) {
  for (;;) {
    if (rp == re && !reof) {
      rp = re = rbuf;
      fill_more();
    }
    fast_src s{rp, rp};
    float v = 0;
    bool ok = scan_record(s, &v);
    if (s.p != re || reof) {
      rp = const_cast<unsigned char *>(s.p);
      if (ok) *value = v;
      return ok;
    }
    // The record reaches the end of the bytes read so far: read on and look at
    // it again, unless it already fills the buffer.
    if (rp == rbuf && re == rbuf + rcap) break;
    compact_and_fill();
  }
  slow_src s;
  float v = 0;
  bool ok = scan_record(s, &v);
  if (ok) *value = v;
  return ok;
}

float token_value(const char *text, std::size_t size) {
  if (size > keep_digits) {
    long_token t;
    token_start(t);
    for (std::size_t i = 0; i < size; ++i) token_feed(t, static_cast<unsigned char>(text[i]));
    return token_result(t);
  }
  const char *end = text + size;
  bool neg = false;
  if (text < end && (*text == '-' || *text == '+')) neg = *text++ == '-';
  bool hex = end - text >= 2 && text[0] == '0' && is_letter(text[1], 'x');
  float v = unsigned_value(hex ? text + 2 : text, end, hex);
  return std::copysign(v, neg ? -1.0f : 1.0f);
}

}  // namespace korvel
