// What a scope's values line costs: the library's writer (the file open from
// the start, one write(2) a line, the count in the mapped header) against the
// way of opening, appending and closing the file for every line.
//   lines FILE [LINES]      prints microseconds per line of each
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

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
    return 0;
}
