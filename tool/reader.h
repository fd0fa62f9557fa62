// SPDX-License-Identifier: BSD-3-Clause
// Buffered reader of korvel's input: the header lines and the values records.
//
// A record is what the conversion "%*d\t%*f\t%f" of scanf takes: an integer and
// a floating-point number, skipped, and a third number, rounded to single
// precision as strtof rounds it. White space of any kind separates the fields;
// signs, exponents, "inf", "infinity", "nan" and hexadecimal floats are taken
// where scanf takes them, and the series ends at the first record that scanf
// would fail to convert. The input is streamed through one buffer whose size is
// fixed at the start, whatever the length of the input or of a single line.
#pragma once

#include <cstddef>

namespace korvel {

// Delivers up to room bytes into dst; returns the count, 0 at end of input
// (an error counts as the end).
using fill_fn = std::size_t (*)(unsigned char *dst, std::size_t room);

inline constexpr std::size_t reader_default_size = 256 * 1024;

// Starts reading from the file descriptor fd; false when the buffer can't be
// allocated.
bool reader_start(int fd, std::size_t bufsize = reader_default_size);
// Starts reading from fill (tests feed strings in pieces this way).
bool reader_start(fill_fn fill, std::size_t bufsize = reader_default_size);

// Passes over up to count lines as fgets with a buffer of size max_chars + 1
// would read them: one read takes a line with its newline, or max_chars
// characters of a longer one. Returns the number of reads that got a character.
int skip_lines(int count, int max_chars);

// Reads one record; false (and value untouched) when it can't be converted.
// After a false return the reader is not to be used again.
bool read_record(float *value);

// The value of a floating-point token as scanf collected it ("1.5e3", "-0x1p4",
// "1e+", "0x."): strtof's result on that text. Exposed for the tests.
float token_value(const char *text, std::size_t size);

}  // namespace korvel
