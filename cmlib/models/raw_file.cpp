#include "raw_file.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vostrane::raw_file {

bool create(const char* fname, int points)
{
    std::FILE* f = std::fopen(fname, "w");
    if (!f) return false;
    std::fprintf(f,
                 "Title: %s\nDate: unknown\nPlotname: Transient Analysis\nFlags: real\n"
                 "Sckt. naming: from bottom to top\nNo. Variables: 2\nNo. Points: %.0f\n"
                 "Variables:\n\t0\ttime\ttime\n\t1\tvout\tvoltage\nValues:\n",
                 fname, double(points));
    std::fclose(f);
    return true;
}

bool append_voltage(const char* fname, double index, double time, double volts)
{
    std::FILE* f = std::fopen(fname, "a");
    if (!f) return false;
    std::fprintf(f, "\t%.0f\t%.15e\t%.15e\n", index, time, volts);
    std::fclose(f);
    return true;
}

bool append_state(const char* fname, double index, double time, int state)
{
    std::FILE* f = std::fopen(fname, "a");
    if (!f) return false;
    std::fprintf(f, "\t%.0f\t%.15e\t%d\n", index, time, state);
    std::fclose(f);
    return true;
}

bool drop_last_lines(const char* fname, long lines)
{
    if (lines <= 0) return true;
    std::FILE* f = std::fopen(fname, "rb");
    if (!f) return false;
    // Back from the end to the newline that ends the last line kept: the
    // (lines + 1)-th from the end, as the last line ends with one too.
    long newlines = 0, keep = -1;
    char buf[4096];
    std::fseek(f, 0, SEEK_END);
    for (long end = std::ftell(f); end > 0 && keep < 0;) {
        const long n = end < long(sizeof buf) ? end : long(sizeof buf);
        end -= n;
        std::fseek(f, end, SEEK_SET);
        if (std::fread(buf, 1, std::size_t(n), f) != std::size_t(n)) break;
        for (long i = n; i-- > 0;)
            if (buf[i] == '\n' && ++newlines == lines + 1) {
                keep = end + i + 1;
                break;
            }
        if (end == 0 && keep < 0 && newlines == lines) keep = 0;  // nothing before them
    }
    std::fclose(f);
    if (keep < 0) return false;
    std::error_code e;
    std::filesystem::resize_file(fname, std::uintmax_t(keep), e);
    return !e;
}

}  // namespace vostrane::raw_file
