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
// can't be opened or read, ends inside its header or has no first point is
// reported once, with the reason, and the source drives 0 V for the whole
// run. A values line that isn't "index time value" ends the playback there
// (the last point holds), and a point whose time goes back from the one
// before it is skipped; each is reported once.
//
// The stream is closed at the end of the file, and otherwise when the host
// lets go of the instance (the destroy callback) or sets it up for another
// analysis, whose first call opens the file again.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../model.h"
#include "raw_file.h"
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

// The source's cell, with what the static variables show, and the points a
// call can still need.
struct source_cells {
    std::FILE* f = nullptr;  // the file, open from the first call to its end
    std::string fname;       // as shown by `infile` while the file is open
    struct stat id {};       // the file's device and inode while it is open (scopes of the run see it)
    double tnext = 0;  // time of the next point not yet reached at the last call, seconds
    double vnext = 0;  // its value, volts
    double vprev = 0;  // value of the last point reached, driven at the last call, volts
    // What the operating point drives, volts: the value the first call set,
    // or NaN where it set none. ngspice does not keep an output from one call
    // to the next, so the source writes it at every DC call.
    double op_output = 0;
    // Points read, in file order: the last one at or before the last accepted
    // time, and every one after it. Never empty.
    std::vector<point> points;
    long line = 0;  // lines read
    bool warned_fields = false, warned_back = false, warned_read = false;
};

// Reads one line whole, without its newline; false at the end of the file or
// on a read error (errno set, ferror).
bool read_line(std::FILE* f, std::string& line)
{
    line.clear();
    for (int ch; (ch = std::getc(f)) != EOF;) {
        if (ch == '\n') return true;
        line.push_back(char(ch));
    }
    return !line.empty() && !std::ferror(f);  // a last line without its newline
}

int count_fields(const std::string& line)
{
    std::istringstream fields(line);
    int n = 0;
    for (std::string f; fields >> f;) ++n;
    return n;
}

// A values line "<index> <time> <value>": a field that does not convert keeps
// the value of the point before. The number of fields converted.
int parse(const std::string& line, point& p)
{
    return std::sscanf(line.c_str(), "%*d %lf %lf", &p.t, &p.v);
}

// False for a NaN time, which no call reaches.
bool reached(double now, double t) { return now >= t - time_precision * std::fabs(t); }

void close_file(source_cells& s)
{
    if (s.f) vostrane::raw_file::reader_closed(s.id.st_dev, s.id.st_ino);
    if (s.f) std::fclose(s.f);
    s.f = nullptr;
    s.fname.clear();
}

// Reads the next point after the last one; false at the end of the file, or
// of what plays back (closed there).
template <typename Call>
bool read_point(const Call& c, source_cells& s)
{
    std::string line;
    while (s.f) {
        if (!read_line(s.f, line)) {
            if (std::ferror(s.f) && !s.warned_read) {
                s.warned_read = true;
                c.warn("can't read " + s.fname + ": " + std::strerror(errno) + "; the last point holds");
            }
            close_file(s);
            return false;
        }
        ++s.line;
        point p = s.points.back();
        // A line of other fields than index, time and value is passed over,
        // as an empty one is.
        if (const int n = count_fields(line); n != 3) {
            if (n != 0 && !s.warned_fields) {
                char what[160];
                std::snprintf(what, sizeof what,
                              " line %ld has %d fields, not index, time and value: such lines are passed over", s.line, n);
                c.warn(s.fname + what);
                s.warned_fields = true;
            }
            continue;
        }
        parse(line, p);
        if (p.t < s.points.back().t) {
            if (!s.warned_back) {
                char what[160];
                std::snprintf(what, sizeof what, " line %ld: time %.9g s goes back from %.9g s; such lines are skipped",
                              s.line, p.t, s.points.back().t);
                c.warn(s.fname + what);
            }
            s.warned_back = true;
            continue;
        }
        s.points.push_back(p);
        return true;
    }
    return false;
}

template <typename Call>
void show(const Call& c, const source_cells& s)
{
    c.template show<"infile">(s.f ? s.fname.c_str() : "");
    c.template show<"tnext">(s.tnext);
    c.template show<"vnext">(s.vnext);
    c.template show<"vprev">(s.vprev);
}

template <typename Call>
void release(const Call& c)
{
    if (source_cells* s = c.template cell<source_cells>()) {
        close_file(*s);
        delete s;
        c.template set_cell<source_cells>(nullptr);
    }
    c.template show<"infile">("");
}

}  // namespace

VOSTRANE_MODEL(vsource_file)
{
    using namespace vostrane;
    call<vostrane::vsource_file> c{*rec};

    if (c.first()) {
        raw_file::note_first_call();
        release(c);
        auto* s = new source_cells;
        c.set_cell<source_cells>(s);
        c.on_destroy([](host::call_head* r, int) { release(call<vostrane::vsource_file>{*r}); });
        const char* fname = c.text<"fname">();
        s->fname = fname;
        s->f = std::fopen(fname, "r");
        std::string failure, line;
        point first{0.0, 0.0};
        struct stat st {};
        if (!s->f)
            failure = std::string("can't open ") + fname + ": " + std::strerror(errno);
        else if (::fstat(fileno(s->f), &st) == 0 && S_ISDIR(st.st_mode))
            failure = std::string("can't read ") + fname + ": " + std::strerror(EISDIR);
        if (s->f) raw_file::reader_opened((s->id = st).st_dev, st.st_ino);
        for (int i = 0; failure.empty() && i < header_lines; ++i)
            if (!read_line(s->f, line))
                failure = std::ferror(s->f) ? std::string("can't read ") + fname + ": " + std::strerror(errno)
                                            : std::string(fname) + " ends inside its header";
        if (failure.empty()) {
            s->line = header_lines + 1;
            if (!read_line(s->f, line))
                failure = std::string(fname) + " has no first point";
            else if (const int n = count_fields(line); n != 3)
                failure = std::string(fname) + " line 12 has " + std::to_string(n) + " fields, not index, time and value";
            else if (parse(line, first) != 2)
                failure = std::string(fname) + " has no first point";
        }
        if (!failure.empty()) {
            // Nothing is left to read: no stream, one point at a time that no
            // call reaches, and 0 V held.
            close_file(*s);
            s->points = {{std::nan(""), 0.0}};
            s->tnext = std::nan("");
            s->vnext = s->vprev = s->op_output = 0.0;
            c.output<"out">(0.0);
            c.warn(failure + ": the source drives 0 V");
            show(c, *s);
            return;
        }
        s->points = {first};
        s->vprev = first.v;
        s->op_output = std::nan("");
        if (first.t == 0.0) {
            c.output<"out">(first.v);
            s->op_output = first.v;
            read_point(c, *s);
        }
        s->tnext = s->points.back().t;
        s->vnext = s->points.back().v;
        cm_analog_set_perm_bkpt(s->tnext);
        show(c, *s);
        return;
    }

    source_cells& s = *c.cell<source_cells>();
    if (c.analysis() == host::analysis_dc && !std::isnan(s.op_output)) c.output<"out">(s.op_output);
    if (c.analysis() != host::analysis_tran) return;

    std::vector<point>& points = s.points;
    const double accepted = c.last_accepted_time();
    while (points.size() > 1 && points[1].t <= accepted) points.erase(points.begin());

    // Every point up to now is reached: read on, one point past now.
    const double now = c.time();
    bool read = false;
    while (s.f && reached(now, points.back().t)) read = read_point(c, s) || read;
    if (read && s.f) cm_analog_set_perm_bkpt(points.back().t);

    // The last point reached drives; before the first point, the first one.
    std::size_t k = 0;
    while (k + 1 < points.size() && reached(now, points[k + 1].t)) ++k;
    s.vprev = points[k].v;
    const point& next = k + 1 < points.size() ? points[k + 1] : points[k];
    s.tnext = next.t;
    s.vnext = next.v;
    c.output<"out">(s.vprev);
    show(c, s);
}
