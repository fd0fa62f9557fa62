// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target: the reader against the C library on the same bytes. The
// first byte picks the buffer size, the size of the pieces the input arrives
// in, and whether eleven header lines are skipped first; the rest is the text.
// Without a header skip the records are compared with sscanf on the text up to
// its first NUL (a NUL ends every rule, as the end of the input does, so the
// series is the same), with one they are read by fgets and fscanf on the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "reader.h"

namespace {

const unsigned char *feed_data;
std::size_t feed_size, feed_at, feed_piece;

std::size_t feed(unsigned char *dst, std::size_t room) {
  std::size_t size = std::min({room, feed_piece, feed_size - feed_at});
  std::memcpy(dst, feed_data + feed_at, size);
  feed_at += size;
  return size;
}

std::uint32_t bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t buffers[] = {2, 3, 5, 16, 64, 1024};
  const std::size_t bufsize = buffers[data[0] % 6];
  feed_piece = 1 + (data[0] >> 3) % 8 * 37;
  const bool header = data[0] & 0x80;
  feed_data = data + 1;
  feed_size = size - 1;
  feed_at = 0;

  int want_header = 0;
  std::vector<std::uint32_t> want;
  float v;
  if (header) {
    std::vector<char> copy(feed_data, feed_data + feed_size);
    FILE *f = fmemopen(copy.data(), copy.size(), "r");
    if (!f) return 0;
    char line[1024];
    while (want_header < 11 && std::fgets(line, sizeof line, f)) ++want_header;
    while (std::fscanf(f, "%*d\t%*f\t%f", &v) == 1) want.push_back(bits(v));
    std::fclose(f);
  } else {
    std::string text(reinterpret_cast<const char *>(feed_data), feed_size);
    const char *p = text.c_str();
    int used = 0;
    while (std::sscanf(p, "%*d\t%*f\t%f%n", &v, &used) == 1) {
      want.push_back(bits(v));
      p += used;
    }
  }

  korvel::reader_start(feed, bufsize);
  int got_header = header ? korvel::skip_lines(11, 1023) : 0;
  std::vector<std::uint32_t> got;
  while (korvel::read_record(&v)) got.push_back(bits(v));
  if (got_header != want_header || got != want) {
    std::fprintf(stderr, "reader differs: header %d/%d, %zu/%zu values\n", got_header, want_header, got.size(),
                 want.size());
    __builtin_trap();
  }
  return 0;
}
