// SPDX-License-Identifier: BSD-3-Clause
// The operating system as the library uses it: files by descriptor, the
// lock a scope takes on its file, the loaded objects of the process, a few
// C-runtime calls that differ. os_posix.cpp has Linux's, os_win.cpp
// 64-bit Windows'; nothing else in the library includes a system header.
//
// File names are the bytes of the netlist. On Windows they are taken as
// UTF-8 and opened by their UTF-16 form (CreateFileW, _wfopen); a name that
// isn't valid UTF-8, or that names no file as UTF-8, is tried again in the
// ANSI code page, as ngspice opens its own files. Files are opened in binary
// mode everywhere: a raw file has LF line ends on Windows too.
//
// Failures set errno, with the C runtime's codes (ENOENT, EACCES, ENOSPC,
// EPIPE, EMFILE...), so strerror gives the same texts as on Linux.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Windows' C runtime has no code for a file gone stale (replaced while the
// library let go of it); where the library sets it, it says why itself.
#if !defined(ESTALE)
#define ESTALE 116
#endif

namespace vostrane::os {

// ---- files by descriptor ----

enum class open_mode {
    create,         // read and write, created if missing
    existing,       // read and write, the file must exist
    write_only,     // a device or pipe, for writing
    write_nowait,   // a pipe, for writing, failing with ENXIO while nobody reads it
};
// A descriptor, or -1 with errno. Not inherited by child processes.
int open(const char* path, open_mode mode);
int close(int fd);

// write(2): the bytes written, or -1 with errno.
long long write(int fd, const void* p, std::size_t n);
// All of it into a pipe or device whose reader may have gone: EPIPE then,
// never the signal that ends the process. Goes on after a short write; the
// bytes written, or -1 with errno where none were.
long long write_stream(int fd, const void* p, std::size_t n);
// At an offset, leaving the descriptor's position as it was. Whole or false.
bool write_at(int fd, const void* p, std::size_t n, long long offset);
long long read_at(int fd, void* p, std::size_t n, long long offset);
// The file cut (or grown) to `size`, the position at its end.
bool cut(int fd, long long size);
bool seek(int fd, long long offset);

// What a file is; two opens of one file give equal ids.
enum class kind { regular, directory, pipe, device };
struct file_id {
    unsigned long long volume = 0;
    unsigned long long index = 0;
    friend bool operator==(const file_id&, const file_id&) = default;
};
struct file_info {
    kind what = kind::regular;
    file_id id;
    long long size = 0;
};
bool info(int fd, file_info& out);
// By name; false with errno (ENOENT for a missing file).
bool info(const char* path, file_info& out);

// An exclusive advisory lock held as long as the descriptor is open (flock;
// on Windows LockFileEx of a byte far beyond any data, so readers of the
// file are not kept out).
enum class lock { taken, held_elsewhere, unsupported };
lock try_lock(int fd);

// The first n bytes of the file, mapped shared for writing; null where they
// can't be.
char* map_shared(int fd, std::size_t n);
void unmap(char* p, std::size_t n);

// The process's limit on open descriptors, and whether it was raised toward
// its hard limit (doubled, at most to `most`). -1: no limit known.
long long descriptor_limit();
bool raise_descriptor_limit(long long most);
// A descriptor at `bound` or above in place of `fd` (where a host's
// select() can't see it); `fd` where that can't be had.
int move_above(int fd, int bound);
// The largest file the process may write, bytes; -1 for none.
long long file_size_limit();

// The name made absolute against the working folder.
std::string absolute(const char* path);
bool is_absolute(const char* path);
void sleep_ms(int ms);

// ---- streams ----

// fopen(path, "rb"), with the names of open() above.
std::FILE* open_read(const char* path);
int descriptor(std::FILE* f);
long long tell(std::FILE* f);
bool seek(std::FILE* f, long long offset);
// getc without the stream's lock (one thread reads it).
int getc(std::FILE* f);
// strtod in the "C" locale, whatever the host's.
double strtod_c(const char* text, char** end);

// ---- the process ----

struct segment {
    std::uintptr_t start, end;
    bool writable, code;
};
// A shared library or the program, as loaded: its file name (UTF-8) and
// its mapped parts.
struct loaded_object {
    std::string name;
    std::vector<segment> segments;
    void* handle = nullptr;  // where the system gives one without loading anything
    bool contains(const void* p, std::size_t n = 1) const
    {
        const auto a = reinterpret_cast<std::uintptr_t>(p);
        for (const segment& s : segments)
            if (a >= s.start && a <= s.end && n <= s.end - a) return true;
        return false;
    }
};
std::vector<loaded_object> loaded_objects();
// An exported function of an object that is loaded already; null where it
// has none or is gone. Never loads anything.
void* loaded_symbol(const loaded_object& o, const char* name);
// Whether the object is a code-model library (its name ends in ".cm").
bool is_code_model(const loaded_object& o);

}  // namespace vostrane::os
