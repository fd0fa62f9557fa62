// SPDX-License-Identifier: BSD-3-Clause
// What a scope's values line costs: the line formatted into memory alone; the
// library's writer (the file open from the start, the lines gathered and
// written in blocks, the count in the mapped header); the way of opening,
// appending and closing the file for every line; four
// writers in turn (a circuit's few scopes); and 2000 writers in turn under a
// limit of 256 descriptors (soft and hard, as `ulimit -n 256`), more streams
// than the writers keep open.
//   lines FILE [LINES [gathered]]   prints microseconds per line of each (gathered: the
//                                    first two only)
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "float_chars.h"
#include "models/raw_file.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [LINES]\n", argv[0]);
        return 2;
    }
    const std::string f = argv[1];
    const long n = argc > 2 ? std::atol(argv[2]) : 1000000;

    vostrane::raw_file::writer w;
    if (!vostrane::raw_file::open(w, f.c_str(), "vscope_step")) {
        std::perror(f.c_str());
        return 1;
    }
    // The line formatted into memory alone: what a line costs at the least.
    char line[128];
    unsigned long sink = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (long k = 0; k < n; ++k) {
        const int len = std::snprintf(line, sizeof line, "\t%.0f\t%.15e\t%.15e\n", double(k), k * 1e-7, std::sin(k * 1e-3));
        sink += unsigned(line[len - 2]);
    }
    const double formatted_printf = seconds_since(t0) / double(n);
    // ... and as the library formats it (the same functions, no file).
    t0 = std::chrono::steady_clock::now();
    for (long k = 0; k < n; ++k) {
        char* p = line;
        char* const end = line + sizeof line;
        *p++ = '\t';
        p = vostrane::put_double(p, end, double(k), std::chars_format::fixed, 0);
        *p++ = '\t';
        p = vostrane::put_double(p, end, k * 1e-7, std::chars_format::scientific, 15);
        *p++ = '\t';
        p = vostrane::put_double(p, end, std::sin(k * 1e-3), std::chars_format::scientific, 15);
        *p++ = '\n';
        sink += unsigned(p[-2]);
    }
    const double formatted = seconds_since(t0) / double(n);

    // Each line gathered and the file written as a scope's call does: the
    // line appended, then the clock and the end of the analysis asked.
    t0 = std::chrono::steady_clock::now();
    for (long k = 0; k < n; ++k)
        if (!vostrane::raw_file::append(w, double(k), k * 1e-7, std::sin(k * 1e-3)) ||
            !vostrane::raw_file::settle(w, k * 1e-7)) {
            std::perror(f.c_str());
            return 1;
        }
    const double kept = seconds_since(t0) / double(n);
    vostrane::raw_file::close(w);
    std::printf("the line formatted into memory (printf): %.3f us/line (%lu)\n", formatted_printf * 1e6, sink % 2);
    std::printf("the line formatted into memory (the library's to_chars): %.3f us/line\n", formatted * 1e6);
    std::printf("gathered, written in blocks: %.3f us/line (%ld lines): %.3f us beyond the formatting\n", kept * 1e6, n,
                (kept - formatted) * 1e6);
    if (argc > 3 && std::strcmp(argv[3], "gathered") == 0) return 0;

    // Open, append, close: a tenth as many lines is enough to see it.
    const long m = n / 10 > 0 ? n / 10 : 1;
    t0 = std::chrono::steady_clock::now();
    for (long k = 0; k < m; ++k) {
        std::FILE* a = std::fopen(f.c_str(), "a");
        if (!a) return 1;
        std::fprintf(a, "\t%.0f\t%.15e\t%.15e\n", double(k), k * 1e-7, std::sin(k * 1e-3));
        std::fclose(a);
    }
    const double reopened = seconds_since(t0) / double(m);
    std::printf("open, append, close a line:  %.3f us/line (%ld lines)\n", reopened * 1e6, m);

    // Writers in turn, one line each per round.
    auto in_turn = [&](int writers, long lines) {
        auto ws = std::vector<vostrane::raw_file::writer>(std::size_t(writers));  // addresses fixed from here on
        for (int i = 0; i < writers; ++i)
            if (!vostrane::raw_file::open(ws[std::size_t(i)], (f + "." + std::to_string(i)).c_str(), "vscope_step"))
                return -1.0;
        const auto t0 = std::chrono::steady_clock::now();
        long written = 0;
        for (long k = 0; written < lines; ++k)
            for (int i = 0; i < writers; ++i, ++written)
                if (!vostrane::raw_file::append(ws[std::size_t(i)], double(k), k * 1e-7, std::sin(k * 1e-3)) ||
                    !vostrane::raw_file::settle(ws[std::size_t(i)], k * 1e-7))
                    return -1.0;
        const double per_line = seconds_since(t0) / double(written);
        for (int i = 0; i < writers; ++i) {
            vostrane::raw_file::close(ws[std::size_t(i)]);
            std::remove((f + "." + std::to_string(i)).c_str());
        }
        return per_line;
    };
    const double four = in_turn(4, n);
    std::printf("four writers in turn:        %.3f us/line (%ld lines)\n", four * 1e6, n);
    rlimit low{256, 256};
    if (::setrlimit(RLIMIT_NOFILE, &low) == 0) {
        const double many = in_turn(2000, m);
        if (many < 0)
            std::printf("2000 writers, ulimit -n 256: %s\n", std::strerror(errno));
        else
            std::printf("2000 writers, ulimit -n 256: %.3f us/line (%ld lines)\n", many * 1e6, m);
    }
    return 0;
}
