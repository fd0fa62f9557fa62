// vsource_file: plays a raw waveform file back as the voltage of `out`, a
// staircase through the file's points without interpolation. Point k, at
// time T(k) with the value U(k), is driven from T(k) up to T(k+1); U(0) before
// T(0) and U(N) after the last point.
//
//   U(1)            ┌──────────┐
//   U(0) ───────────┘          │       ┌──── U(N) to the end of the run
//   U(2)                       └───────┘
//        0        T(1)       T(2)    T(N)     (a breakpoint at every T(k))
//
// The file is read one line per point reached, never more than one point
// ahead; each point reached places a permanent breakpoint at the next point's
// time.
//
// A point counts as reached from the first call at its time on, where "its
// time" allows for the file's precision: a scope prints times with 16
// significant digits, one short of a double, so T(k) read back can lie an ulp
// or two after the time the scope sampled at. ngspice merges breakpoints that
// close into the earlier one, so the call meant for T(k) may come a hair
// before it; and a point whose breakpoint the host dropped is caught up at
// the next call after it instead of stalling the source for the rest of the
// run.
//
// Every call drives the point of its own time: ngspice may compute a time
// point after a point's time (where the source reads on), reject it and
// retry before that time, where the previous point holds. The source keeps
// the points read that a call can still need: the last one at or before the
// host's last accepted time, and every one after it; calls come at that time
// or later only.
//
// Lines are read whole, whatever their length, so that every file a scope
// writes (a title line carries the scope's file name) plays back. A file that
// can't be opened, ends inside its header or has no first point is reported
// once and the source drives 0 V for the whole run.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../model.h"
#include "vsource_file_ifstmp.h"

namespace {

constexpr int header_lines = 11;

// Half a unit in the 16th significant digit of a time printed with "%.15e",
// relative, rounded up; plus the rounding of reading it back.
constexpr double time_precision = 1e-15;

struct point {
    double t;  // seconds
    double v;  // volts
};

// The cells behind the static variables `tnext`, `vnext` and `vprev`, which
// point at the members of the same names, and the points a call can still need.
struct source_cells {
    double tnext;  // time of the next point not yet reached at the last call, seconds
    double vnext;  // its value, volts
    double vprev;  // value of the last point reached, driven at the last call, volts
    // What the operating point drives, volts: the value the first call set,
    // or NaN where it set none. ngspice does not keep an output from one call
    // to the next, so the source writes it at every DC call.
    double op_output;
    // Points read, in file order: the last one at or before the last accepted
    // time, and every one after it. Never empty.
    std::vector<point> points;
};

// Reads one line whole, without its newline; false at the end of the file or
// on a read error.
bool read_line(std::FILE* f, std::string& line)
{
    line.clear();
    for (int ch; (ch = std::getc(f)) != EOF;) {
        if (ch == '\n') return true;
        line.push_back(char(ch));
    }
    return !line.empty() && !std::ferror(f);  // a last line without its newline
}

// A values line "<index> <time> <value>": a field that does not convert keeps
// the value of the point before. The number of fields converted.
int parse(const std::string& line, point& p)
{
    return std::sscanf(line.c_str(), "%*d %lf %lf", &p.t, &p.v);
}

// False for a NaN time, which no call reaches.
bool reached(double now, double t) { return now >= t - time_precision * std::fabs(t); }

// Reads the next point after the last one; false at the end of the file
// (closed there).
bool read_point(std::FILE*& f, std::vector<point>& points)
{
    std::string line;
    if (!read_line(f, line)) {
        std::fclose(f);
        f = nullptr;
        return false;
    }
    point p = points.back();
    parse(line, p);
    points.push_back(p);
    return true;
}

}  // namespace

VOSTRANE_MODEL(vsource_file)
{
    using namespace vostrane;
    call<vostrane::vsource_file> c{*rec};

    if (c.first()) {
        auto* s = new source_cells{};
        c.slot<"tnext">() = &s->tnext;
        c.slot<"vnext">() = &s->vnext;
        c.slot<"vprev">() = &s->vprev;
        const char* fname = c.text<"fname">();
        std::FILE* f = std::fopen(fname, "r");
        std::string failure, line;
        point first{0.0, 0.0};
        if (!f) failure = std::string("can't open ") + fname;
        for (int i = 0; failure.empty() && i < header_lines; ++i)
            if (!read_line(f, line)) failure = std::string(fname) + " ends inside its header";
        if (failure.empty() && !(read_line(f, line) && parse(line, first) == 2))
            failure = std::string(fname) + " has no first point";
        if (!failure.empty()) {
            // Nothing is left to read: no stream, one point at a time that no
            // call reaches, and 0 V held.
            if (f) std::fclose(f);
            c.slot<"infile">() = nullptr;
            s->points = {{std::nan(""), 0.0}};
            s->tnext = std::nan("");
            s->vnext = s->vprev = s->op_output = 0.0;
            c.output<"out">(0.0);
            c.warn(failure);
            return;
        }
        s->points = {first};
        s->vprev = first.v;
        s->op_output = std::nan("");
        if (first.t == 0.0) {
            c.output<"out">(first.v);
            s->op_output = first.v;
            read_point(f, s->points);
        }
        s->tnext = s->points.back().t;
        s->vnext = s->points.back().v;
        cm_analog_set_perm_bkpt(s->tnext);
        c.slot<"infile">() = f;
        return;
    }

    auto& s = *static_cast<source_cells*>(c.slot<"tnext">());  // tnext is the first member
    if (c.analysis() == host::analysis_dc && !std::isnan(s.op_output)) c.output<"out">(s.op_output);
    if (c.analysis() != host::analysis_tran) return;

    std::vector<point>& points = s.points;
    const double accepted = c.last_accepted_time();
    while (points.size() > 1 && points[1].t <= accepted) points.erase(points.begin());

    // Every point up to now is reached: read on, one point past now.
    auto* f = static_cast<std::FILE*>(c.slot<"infile">());
    const double now = c.time();
    bool read = false;
    while (f && reached(now, points.back().t)) read = read_point(f, points) || read;
    c.slot<"infile">() = f;
    if (read && f) cm_analog_set_perm_bkpt(points.back().t);

    // The last point reached drives; before the first point, the first one.
    std::size_t k = 0;
    while (k + 1 < points.size() && reached(now, points[k + 1].t)) ++k;
    s.vprev = points[k].v;
    const point& next = k + 1 < points.size() ? points[k + 1] : points[k];
    s.tnext = next.t;
    s.vnext = next.v;
    c.output<"out">(s.vprev);
}
