// SPDX-License-Identifier: BSD-3-Clause
// What korvel and sdfig ask of the operating system where POSIX systems and
// Windows differ: the command line, opening files, the standard streams,
// terminals, and a file written in place through a temporary file.
//
// Text inside the programs is UTF-8, file names included. On Windows the
// command line is taken wide (the ANSI code page can't spell a folder such as
// C:\Users\Zoë on every system), files are opened through the wide API, every
// stream is binary (spectrum and dBFS files end their lines with LF, as on
// Linux; CRLF input is read as any other white space), and text for a console
// is written as UTF-16. Elsewhere each function is the plain POSIX call.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace os {

#ifdef _WIN32
// The wide command line as UTF-8 strings.
std::vector<std::string> utf8_args(int argc, wchar_t **argv);
#endif
// argv of main as the programs take it: pointers into args, and a null.
std::vector<char *> arg_pointers(std::vector<std::string> &args);

// The standard streams in binary mode (Windows; nothing elsewhere): what
// korvel and sdfig write, messages included, has the bytes it has on Linux.
void binary_streams();

// The file at path (UTF-8) opened for reading: a stream, or a descriptor for
// read(); nullptr or -1 with errno set when it can't be opened.
std::FILE *open_read(const char *path);
int open_read_fd(const char *path);
bool is_directory(const char *path);

// A terminal (Windows: a console; the NUL device, a character device too, is none).
bool is_terminal(std::FILE *f);
// Before the pager's cursor-up and erase sequences: a Windows console is told
// to take them as such. False where they would print as they are.
bool terminal_sequences(std::FILE *f);

// Writes text to f; to a console as UTF-16, so that names outside ASCII read
// right whatever its code page. False when the write fails.
bool write_text(std::FILE *f, const std::string &text);

// The errno of a write to f that just failed with e. Windows' C runtime says
// EINVAL for the write that fills a disk and ENOSPC only for the next one:
// there the next one is tried, one byte, whose error says why (a full disk
// reads "No space left on device" as on Linux). e elsewhere.
int write_error(std::FILE *f, int e);

// A file written in place of path. A device or a pipe (NUL, /dev/null, a
// FIFO) is written as it is; a file goes to a temporary file beside it,
// which finish_output renames over it: a write that fails leaves neither a half
// file nor the temporary one, and path as it was.
struct output {
  std::FILE *file = nullptr;
  std::string path, temp;
  bool special = false;
};
// 0, or the errno of the failure.
int begin_output(const std::string &path, output &o);
// Closes o.file and puts the file in place; ok false (a write already known to
// have failed) removes the temporary file. 0, or the errno of the failure
// (EIO when none is known).
int finish_output(output &o, bool ok);

}  // namespace os
