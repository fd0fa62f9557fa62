#include "raw_file.h"

#include <cstdio>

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

}  // namespace vostrane::raw_file
