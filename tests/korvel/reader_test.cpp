// SPDX-License-Identifier: BSD-3-Clause
// The buffered reader against the C library on the same text: fgets for the
// header skip, fscanf("%*d\t%*f\t%f") for the records, strtof for the values.
// Every comparison is bit for bit, over buffer sizes and input pieces small
// enough to cut records, tokens and lines at every place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reader.h"
#include "run_program.h"

namespace {

std::uint32_t bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

struct outcome {
  int header_reads;
  std::vector<std::uint32_t> values;
  bool operator==(const outcome &) const = default;
};

std::ostream &operator<<(std::ostream &os, const outcome &o) {
  os << "header " << o.header_reads << ", " << o.values.size() << " values:";
  for (std::size_t i = 0; i < o.values.size() && i < 20; ++i) {
    float v;
    std::memcpy(&v, &o.values[i], sizeof v);
    os << " " << v << " (" << std::hex << o.values[i] << std::dec << ")";
  }
  return os;
}

// What the C library makes of text: header_lines reads of fgets with a
// 1024-character buffer, then fscanf records until one fails.
outcome c_library(const std::string &text, int header_lines, std::size_t max_values = 1000000) {
  outcome o{0, {}};
#ifdef _WIN32
  FILE *f = test_program::scratch_file();  // binary, as korvel reads
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
#else
  std::string copy = text;  // fmemopen wants writable memory in some versions
  FILE *f = fmemopen(copy.empty() ? nullptr : copy.data(), copy.size(), "r");
  if (!f) f = std::tmpfile();
#endif
  char line[1024];
  while (o.header_reads < header_lines && std::fgets(line, sizeof line, f)) ++o.header_reads;
  float v;
  while (o.values.size() < max_values && std::fscanf(f, "%*d\t%*f\t%f", &v) == 1) o.values.push_back(bits(v));
  std::fclose(f);
  return o;
}

// The reader fed from a string in pieces of at most `piece` bytes.
std::string feed_text;
std::size_t feed_at, feed_piece;

std::size_t feed(unsigned char *dst, std::size_t room) {
  std::size_t size = std::min({room, feed_piece, feed_text.size() - feed_at});
  std::memcpy(dst, feed_text.data() + feed_at, size);
  feed_at += size;
  return size;
}

outcome reader(const std::string &text, int header_lines, std::size_t bufsize, std::size_t piece,
               std::size_t max_values = 1000000) {
  feed_text = text;
  feed_at = 0;
  feed_piece = piece;
  korvel::reader_start(feed, bufsize);
  outcome o{korvel::skip_lines(header_lines, 1023), {}};
  float v;
  while (o.values.size() < max_values && korvel::read_record(&v)) o.values.push_back(bits(v));
  return o;
}

// Buffer sizes and pieces: from one byte at a time to the default buffer.
const std::pair<std::size_t, std::size_t> feeds[] = {
    {2, 1}, {3, 2}, {7, 3}, {16, 16}, {64, 5}, {1000, 1}, {4096, 4096}, {korvel::reader_default_size, 1u << 20}};

void expect_same(const std::string &text, int header_lines = 0) {
  outcome want = c_library(text, header_lines);
  for (auto [bufsize, piece] : feeds)
    ASSERT_EQ(reader(text, header_lines, bufsize, piece), want)
        << "buffer " << bufsize << ", pieces of " << piece << ", text \"" << text.substr(0, 200) << "\"";
}

TEST(Reader, TrickyRecords) {
  const char *texts[] = {
      "\t0\t0.000000000000000e+00\t1.234567890123457e-01\n\t1\t1.0e-06\t-2.5\n",
      "1 2 3", "1 2 3\n", "1\n2\n3 4\t5\v6\f7\r8 9", "12.5 7 8 9", "+1 -2 +3", "-1 +0 -0",
      "1 2 1e", "1 2 1e+", "1 2 1e+x 4 5", "1 2 1E-2", "1 2 5.", "1 2 5.e3", "1 2 .5", "1 2 -.5", "1 2 .", "1 2 +.e5",
      "1 2 0x", "1 2 0x.", "1 2 0x.p1", "1 2 0x1p", "1 2 0x1.8p1", "1 2 0X1P-2", "1 2 -0x1e5", "1 2 0x1p1a 3 4 5",
      "1 2 0x1.fffffeP127", "1 2 0x1.ffffffP127", "1 2 0x1.000001p0", "1 2 0x1.0000010000000001p0",
      "1 2 inf", "1 2 infx", "1 2 infi", "1 2 infin 3 4 5", "1 2 infinity 3 4 5", "1 2 INFINITY", "1 2 -Inf 3 4",
      "1 2 nan", "1 2 -nan", "1 2 NaN(12) 3 4 5", "1 2 nax", "1 inf 3", "1 nan 3", "1 nanx 3", "1 -i 3",
      "1 2e 3", "1 2e+ 3", "1 x 3", "- 2 3", "+ 2 3", "1 0x 3", "1 0x. 3", "1 . 3", "1 2 +", "1 2 -",
      "1 2 1e99", "1 2 -1e99", "1 2 3.4028235e38", "1 2 3.4028236e38", "1 2 1e-50", "1 2 -1e-46", "1 2 1e-45",
      "1 2 7.006492321624085e-46", "1 2 7.006492321624086e-46", "1 2 1.17549435e-38", "1 2 1.0000000596046448",
      "1 2 1.00000005960464477539062500000000001", "1 2 1.000000059604644775390625",
      "1 2 0.000000000000000000000000000000000000000000001401298464324817070923729583289916131280e0",
      "1 2 1e0000000000000000000000000005", "1 2 1e-0000000000000000000000000005", "1 2 0e999999999999999999999",
      "1 2 1e999999999999999999999", "1 2 1e-999999999999999999999", "1 2 00000000000000000000000001.5",
      "99999999999999999999999999 2 3", "1 2 3\0 4 5 6", "1 2 3 \x80 4 5", "1 2 3 4", "1 2 3 4 5", "",
      " ", "\n\n\n", "1", "1 2", "1 2 ", "-", "1.5 2 3", "1,5 2 3", "0x10 2 3", "1 2 3.5e2x", "1 2 3..5 6 7 8",
  };
  for (const char *t : texts) expect_same(t);
  expect_same(std::string("1 2 3\0 4 5 6", 12));
  expect_same(std::string("1 2 3\n\0\n4 5 6", 13));
}

TEST(Reader, HeaderSkipReadsAsFgets) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    int lines = static_cast<int>(rng() % 14);
    for (int l = 0; l < lines; ++l) {
      std::size_t length = rng() % 3 == 0 ? 1020 + rng() % 8 : rng() % 2100;
      text += std::string(length, static_cast<char>('a' + l));
      if (rng() % 8) text += '\n';
    }
    if (rng() % 2) text += "\t0\t0\t1\n\t1\t0\t2\n";
    outcome want = c_library(text, 11);
    for (auto [bufsize, piece] : {std::pair<std::size_t, std::size_t>{16, 7}, {1500, 1500}, {korvel::reader_default_size, 100000}})
      ASSERT_EQ(reader(text, 11, bufsize, piece), want) << round;
  }
}

// Random texts built from the characters that matter to the rules.
std::string random_text(std::mt19937 &rng) {
  static const std::string pieces[] = {"0", "1", "7", "9", "12", "00", "-", "+", ".", "e", "E", "e-", "e+", "x",
                                       "X", "0x", "p", "P", "a", "f", "A", "i", "n", "f", "inf", "nan", "inity",
                                       "infinity", "(", " ", "\t", "\n", "\r", "\v", "1 2 ", "\t0\t1e-06\t",
                                       "1.5", "-0.25e3", "0x1.8p3", "q", "\x80", std::string(1, '\0')};
  std::string text;
  int count = static_cast<int>(rng() % 60);
  for (int i = 0; i < count; ++i) text += pieces[rng() % std::size(pieces)];
  return text;
}

TEST(Reader, RandomTexts) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 6000; ++round) expect_same(random_text(rng));
}

TEST(Reader, RandomRecordsOfAScope) {
  std::mt19937_64 rng(5);
  std::string text;
  char line[200];
  for (int i = 0; i < 3000; ++i) {
    double v;
    std::uint64_t b = rng();
    std::memcpy(&v, &b, sizeof v);
    if (i % 3) v = std::ldexp(static_cast<double>(b >> 11), -53 + static_cast<int>(rng() % 60) - 30);
    const char *format = (i % 4 == 0) ? "\t%d\t%.15e\t%.9g\n" : (i % 4 == 1) ? "\t%d\t%.15e\t%a\n" : "\t%d\t%.15e\t%.15e\n";
    std::snprintf(line, sizeof line, format, i, i * 1e-6, v);
    text += line;
  }
  expect_same(text);
}

// Long tokens, in buffers far shorter than them.
TEST(Reader, LongTokensInShortBuffers) {
  const std::string cases[] = {
      "0 0 " + std::string(5000, '9'),
      "0 0 0." + std::string(5000, '0') + "1e5010",
      "0 0 1." + std::string(3000, '0') + "1",
      "0 0 1.00000005960464477539062500" + std::string(3000, '0') + "1",
      "0 0 1.00000005960464477539062500" + std::string(3000, '0'),
      "0 0 " + std::string(4000, '0') + "2.5 1 2 3",
      "0 0 0x" + std::string(3000, '0') + "1.8p3",
      "0 0 0x1." + std::string(3000, '0') + "1p0",
      "0 0 0x1.000001" + std::string(3000, '0') + "p0",
      "0 0 0x1.000001" + std::string(3000, '0') + "1p0",
      "0 0 1e" + std::string(3000, '0') + "7",
      std::string(3000, ' ') + "1" + std::string(3000, '\n') + "2" + std::string(3000, '\t') + "3",
      std::string(5000, '1') + " " + std::string(5000, '2') + " 3",
  };
  for (const std::string &t : cases) {
    outcome want = c_library(t, 0);
    ASSERT_EQ(want.values.size(), t.find("1 2 3") != std::string::npos ? 2u : 1u) << t.substr(0, 40);
    for (std::size_t bufsize : {2, 17, 1024, 100000}) ASSERT_EQ(reader(t, 0, bufsize, 333), want) << bufsize << " " << t.substr(0, 40);
  }
}

// The third field of one record, read through the default buffer.
std::uint32_t read_value(const std::string &token) {
  outcome o = reader("0 0 " + token, 0, korvel::reader_default_size, 1u << 20);
  return o.values.size() == 1 ? o.values[0] : 0xdeadbeefu;
}

void expect_strtof(const std::string &t) {
  std::uint32_t want = bits(std::strtof(t.c_str(), nullptr));
  ASSERT_EQ(bits(korvel::token_value(t.data(), t.size())), want) << t;
  ASSERT_EQ(read_value(t), want) << t;
}

// Both ways to a value, token_value and the record rules' own conversion,
// give strtof's result for every token the rules can collect.
TEST(TokenValue, MatchesStrtof) {
  std::mt19937_64 rng(99);
  const std::string hex_digits = "0123456789abcdefABCDEF";
  auto digits = [&](std::size_t count, bool hex) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s += hex_digits[rng() % (hex ? 22 : 10)];
    return s;
  };
  for (int round = 0; round < 100000; ++round) {
    bool hex = rng() % 4 == 0;
    std::string t = (rng() % 3 == 0) ? "-" : (rng() % 5 == 0) ? "+" : "";
    if (hex) t += "0x";
    std::size_t length = rng() % 50 == 0 ? 150 + rng() % 400 : rng() % 22;
    t += digits(rng() % 3 == 0 ? 0 : length, hex);
    if (rng() % 2) t += "." + digits(rng() % 30, hex);
    if (t.find_first_of(hex ? "0123456789abcdefABCDEF" : "0123456789", hex ? t.find('x') + 1 : 0) == std::string::npos)
      t += "1";
    if (rng() % 2) {
      t += hex ? ((rng() % 2) ? "p" : "P") : ((rng() % 2) ? "e" : "E");
      if (rng() % 2) t += (rng() % 2) ? "-" : "+";
      if (rng() % 8) t += std::to_string(rng() % (hex ? 300 : 60));
    }
    expect_strtof(t);
  }
}

// Decimal texts on, near, just below and just above the midpoints between
// floats, where rounding to nearest-even decides: the exact midpoint, and its
// first 12 to 21 significant digits, rounded down and up.
TEST(TokenValue, MidpointsRoundAsStrtof) {
  std::mt19937 rng(17);
  char text[400];
  for (int round = 0; round < 20000; ++round) {
    std::uint32_t b = rng() & 0x7f7fffffu;
    if (round % 4 == 0) b = (b & 0x807fffffu) | ((100 + rng() % 56) << 23);  // exponents -27 to 28: short decimal forms
    float f;
    std::memcpy(&f, &b, sizeof f);
    double mid = (static_cast<double>(f) + std::nextafter(f, FLT_MAX)) / 2;
    std::snprintf(text, sizeof text, "%.130e", mid);  // exact: no float midpoint needs more digits
    std::string exact = text, mantissa = exact.substr(0, exact.find('e')), exponent = exact.substr(exact.find('e'));
    expect_strtof(exact);
    expect_strtof(mantissa + "0000000000001" + exponent);
    for (std::size_t digits = 12; digits <= 21; ++digits) {
      std::string down = mantissa.substr(0, digits + 1), up = down;
      for (std::size_t i = up.size(); i-- > 0;) {
        if (up[i] == '.') continue;
        if (up[i] != '9') {
          ++up[i];
          break;
        }
        up[i] = '0';
      }
      expect_strtof(down + exponent);
      expect_strtof(up + exponent);
    }
  }
}

}  // namespace
