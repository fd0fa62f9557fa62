// What a scope's values line costs: the library's writer (the file open from
// the start, one write(2) a line, the count in the mapped header) against the
// way of opening, appending and closing the file for every line; four
// writers in turn (a circuit's few scopes); and 2000 writers in turn under a
// limit of 256 descriptors (soft and hard, as `ulimit -n 256`), more streams
// than the writers keep open.
//   lines FILE [LINES]      prints microseconds per line of each
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
    auto t0 = std::chrono::steady_clock::now();
    for (long k = 0; k < n; ++k)
        if (!vostrane::raw_file::append(w, double(k), k * 1e-7, std::sin(k * 1e-3))) {
            std::perror(f.c_str());
            return 1;
        }
    const double kept = seconds_since(t0) / double(n);
    vostrane::raw_file::close(w);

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
    std::printf("kept open, one write a line: %.3f us/line (%ld lines)\n", kept * 1e6, n);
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
                if (!vostrane::raw_file::append(ws[std::size_t(i)], double(k), k * 1e-7, std::sin(k * 1e-3))) return -1.0;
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
