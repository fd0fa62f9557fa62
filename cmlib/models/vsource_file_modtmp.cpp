// SPDX-License-Identifier: BSD-3-Clause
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
// Lines are read through a buffer of the source's own, up to 8192
// characters: every line a scope writes (a title line carries the scope's
// file name, up to PATH_MAX) fits, and a longer one is refused with its line
// number, not stored: in the header the source drives 0 V; later the
// playback ends there and the last point holds. Memory is the buffer and the
// points a call can still need; points that share one time are one point
// (the last of them drives), so a run of them costs nothing more to keep.
//
// A file that can't be opened or read, ends inside its header or has no
// first point is reported once, with the reason, and the source drives 0 V
// for the whole run. A line with other fields than index, time and value
// (an empty one is passed over silently), a point whose time goes back from
// the one before it, and a line whose index isn't an integer or whose time
// or value isn't a finite number (nan, inf, a word, 1e400) are skipped; each
// kind is reported once, naming the file and the first such line. Numbers are
// read as the C library reads them in the "C" locale, whatever ngspice's.
// Out of memory, the source says so, lets go of the file and drives 0 V.
//
// The stream is closed at the end of the file, and otherwise when the host
// lets go of the instance (the destroy callback) or sets it up for another
// analysis, whose first call opens the file again. A stream of a file also
// belongs to its run: when a newer analysis starts (ngspice keeps the older
// circuit after `destroy all` and a new `source`, and never lets go of its
// instances), it is closed, and the source keeps its offset, the line count
// and the points it holds. If its circuit goes on (`setcirc` and `resume`),
// the next call reopens the file there; one that was replaced or changed in
// size meanwhile, or can't be opened, is said once, and the points held play
// out and the last of them holds. A pipe or a device is kept open.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <string_view>

#include "../model.h"
#include "../os.h"
#include "raw_file.h"
#include "vsource_file_ifstmp.h"

namespace {

constexpr int header_lines = 11;
// The longest line read, newline excluded, characters.
constexpr std::size_t longest_line = 8192;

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
    vostrane::os::file_info id;  // the file while it is open (scopes of the run see it)
    unsigned long long run = 0;  // the run the source plays in
    long long parked_at = -1;    // where a newer run closed the stream, bytes; -1: not closed so
    long long parked_size = 0;   // the file's size then
    double tnext = 0;  // time of the next point not yet reached at the last call, seconds
    double vnext = 0;  // its value, volts
    double vprev = 0;  // value of the last point reached, driven at the last call, volts
    // What the operating point drives, volts: the value the first call set,
    // or NaN where it set none. ngspice does not keep an output from one call
    // to the next, so the source writes it at every DC call.
    double op_output = 0;
    // Points read, in file order, none two at one time but the file's first
    // two: the last one at or before the last accepted time, and every one
    // after it. Never empty.
    std::deque<point> points;
    bool front_is_first = true;  // points.front() is the file's first point
    long line = 0;               // lines read
    bool warned_fields = false, warned_back = false, warned_number = false, warned_read = false;
    char buf[longest_line + 1];  // the line being read
    std::size_t len = 0;         // its length
};

enum class got { line, end, error, too_long };

// Reads one line into s.buf, without its newline; a last line without its
// newline counts as one. A line of more than longest_line characters is not
// read on beyond that.
got read_line(source_cells& s)
{
    std::FILE* f = s.f;
    s.len = 0;
    for (int ch; (ch = vostrane::os::getc(f)) != EOF;) {
        if (ch == '\n') return got::line;
        if (s.len == longest_line) return got::too_long;
        s.buf[s.len++] = char(ch);
    }
    if (std::ferror(f)) return got::error;
    return s.len ? got::line : got::end;
}

constexpr bool is_space(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// The fields of a line, split at white space: how many, and the first three.
struct line_fields {
    int n = 0;
    std::string_view f[3];
};
line_fields split(std::string_view line)
{
    line_fields r;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        if (i == line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (r.n < 3) r.f[r.n] = line.substr(start, i - start);
        ++r.n;
    }
    return r;
}

bool is_integer(std::string_view f)
{
    if (!f.empty() && (f[0] == '+' || f[0] == '-')) f.remove_prefix(1);
    return !f.empty() && std::all_of(f.begin(), f.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// A field as the C library reads a number in the "C" locale; false unless
// all of it is one finite number (a value too small for a double reads as
// the nearest one, as strtod gives it).
bool finite_number(std::string_view f, double& v)
{
    char text[longest_line + 1];
    f.copy(text, f.size());
    text[f.size()] = 0;
    char* end;
    errno = 0;
    v = vostrane::os::strtod_c(text, &end);
    return end == text + f.size() && std::isfinite(v) && !(errno == ERANGE && std::fabs(v) == HUGE_VAL);
}

// What a values line holds.
enum class values { point, fields, index, time, value };
struct parsed {
    values kind;
    point p;
    int fields;
    std::string_view bad;  // the field that isn't a number
};
parsed parse(std::string_view line)
{
    const line_fields l = split(line);
    parsed r{values::fields, {0, 0}, l.n, {}};
    if (l.n != 3) return r;
    if (!is_integer(l.f[0])) return r.kind = values::index, r.bad = l.f[0], r;
    if (!finite_number(l.f[1], r.p.t)) return r.kind = values::time, r.bad = l.f[1], r;
    if (!finite_number(l.f[2], r.p.v)) return r.kind = values::value, r.bad = l.f[2], r;
    r.kind = values::point;
    return r;
}

// " line 15: time 'nan' is not a finite number", for messages; a field is
// shown up to 40 characters.
std::string bad_number(long line, const parsed& r)
{
    std::string field(r.bad.substr(0, 40));
    if (r.bad.size() > 40) field += "...";
    const char* what = r.kind == values::index ? "index" : r.kind == values::time ? "time" : "value";
    return " line " + std::to_string(line) + ": " + what + " '" + field + "' is not " +
           (r.kind == values::index ? "an integer" : "a finite number");
}

// False for a NaN time, which no call reaches. Monotonic in t.
bool reached(double now, double t) { return now >= t - time_precision * std::fabs(t); }

void close_file(source_cells& s)
{
    if (s.f) vostrane::raw_file::reader_closed(&s);
    if (s.f) std::fclose(s.f);
    s.f = nullptr;
    s.fname.clear();
    s.parked_at = -1;
}

// A newer run started: the stream closes, the source able to go on.
void park(void* cell)
{
    source_cells& s = *static_cast<source_cells*>(cell);
    vostrane::os::file_info st;
    const long long at = vostrane::os::tell(s.f);
    vostrane::raw_file::reader_closed(&s);
    const bool known = at >= 0 && vostrane::os::info(vostrane::os::descriptor(s.f), st);
    std::fclose(s.f);
    s.f = nullptr;
    // Where the offset or the size can't be had, the reopen finds the file changed.
    s.parked_at = known ? at : 0;
    s.parked_size = known ? st.size : -1;
}

void register_stream(source_cells& s)
{
    vostrane::raw_file::reader_opened(&s, s.id.id, s.run, s.id.what == vostrane::os::kind::regular ? park : nullptr);
}

// The source's circuit goes on after a newer run: its file again, where it
// was, if it is the same file as it left it.
template <typename Call>
void unpark(const Call& c, source_cells& s)
{
    const long long at = s.parked_at;
    s.parked_at = -1;
    std::FILE* f = vostrane::os::open_read(s.fname.c_str());
    vostrane::os::file_info st;
    std::string why;
    if (!f || !vostrane::os::info(vostrane::os::descriptor(f), st))
        why = std::strerror(errno);
    else if (st.id != s.id.id || st.size != s.parked_size)
        why = "the file was replaced or changed while another analysis ran";
    else if (!vostrane::os::seek(f, at))
        why = std::strerror(errno);
    if (!why.empty()) {
        if (f) std::fclose(f);
        c.warn("can't read " + s.fname + " on from line " + std::to_string(s.line + 1) + ": " + why +
               ": the last point holds");
        s.fname.clear();
        return;
    }
    s.f = f;
    register_stream(s);
}

// Reads the lines after the last point up to the next point, which it keeps:
// a point at the last one's time takes its place. False at the end of the
// file, or of what plays back (closed there).
template <typename Call>
bool read_point(const Call& c, source_cells& s)
{
    while (s.f) {
        const got g = read_line(s);
        if (g != got::line) {
            if (g == got::error && !s.warned_read) {
                s.warned_read = true;
                c.warn("can't read " + s.fname + ": " + std::strerror(errno) + "; the last point holds");
            } else if (g == got::too_long) {
                c.warn(s.fname + " line " + std::to_string(s.line + 1) + " is longer than " +
                       std::to_string(longest_line) + " characters: the playback ends there and the last point holds");
            }
            close_file(s);
            return false;
        }
        ++s.line;
        const parsed r = parse({s.buf, s.len});
        if (r.kind == values::fields) {
            // A line of other fields than index, time and value is passed
            // over, as an empty one is.
            if (r.fields != 0 && !s.warned_fields) {
                s.warned_fields = true;
                c.warn(s.fname + " line " + std::to_string(s.line) + " has " + std::to_string(r.fields) +
                       " fields, not index, time and value: such lines are passed over");
            }
            continue;
        }
        if (r.kind != values::point) {
            if (!s.warned_number) {
                s.warned_number = true;
                c.warn(s.fname + bad_number(s.line, r) + ": such lines are skipped");
            }
            continue;
        }
        point& last = s.points.back();
        if (r.p.t < last.t) {
            if (!s.warned_back) {
                char what[160];
                std::snprintf(what, sizeof what, " line %ld: time %.9g s goes back from %.9g s; such lines are skipped",
                              s.line, r.p.t, last.t);
                c.warn(s.fname + what);
            }
            s.warned_back = true;
            continue;
        }
        // The file's first point drives before its time too: it stays.
        if (r.p.t == last.t && !(s.front_is_first && s.points.size() == 1))
            last.v = r.p.v;
        else
            s.points.push_back(r.p);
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

// Nothing is left to read: no stream, one point at a time that no call
// reaches, and 0 V held.
template <typename Call>
void drive_zero(const Call& c, source_cells& s)
{
    close_file(s);
    s.points.clear();
    s.points.shrink_to_fit();
    s.points.push_back({std::nan(""), 0.0});
    s.tnext = std::nan("");
    s.vnext = s.vprev = s.op_output = 0.0;
    c.template output<"out">(0.0);
    show(c, s);
}

// The first call: opens the file and reads up to the first point (and the
// second, when the first lies at time 0).
template <typename Call>
void start(const Call& c, source_cells& s)
{
    const char* fname = c.template text<"fname">();
    s.fname = fname;
    s.f = vostrane::os::open_read(fname);
    std::string failure;
    vostrane::os::file_info st;
    if (!s.f)
        // (Windows opens no folder: said as Linux says a folder read.)
        failure = std::string(errno == EISDIR ? "can't read " : "can't open ") + fname + ": " + std::strerror(errno);
    else if (vostrane::os::info(vostrane::os::descriptor(s.f), st) && st.what == vostrane::os::kind::directory)
        failure = std::string("can't read ") + fname + ": " + std::strerror(EISDIR);
    s.run = vostrane::raw_file::current_run();
    if (s.f) {
        s.id = st;
        register_stream(s);
    }
    for (int i = 0; failure.empty() && i <= header_lines; ++i) {
        const got g = read_line(s);
        s.line = i + 1;
        if (g == got::error)
            failure = std::string("can't read ") + fname + ": " + std::strerror(errno);
        else if (g == got::too_long)
            failure = std::string(fname) + " line " + std::to_string(s.line) + " is longer than " +
                      std::to_string(longest_line) + " characters";
        else if (g == got::end)
            failure = std::string(fname) + (i < header_lines ? " ends inside its header" : " has no first point");
    }
    point first{0.0, 0.0};
    if (failure.empty()) {
        const parsed r = parse({s.buf, s.len});
        if (r.kind == values::fields && r.fields == 0)
            failure = std::string(fname) + " has no first point";
        else if (r.kind == values::fields)
            failure = std::string(fname) + " line 12 has " + std::to_string(r.fields) + " fields, not index, time and value";
        else if (r.kind != values::point)
            failure = std::string(fname) + bad_number(s.line, r);
        first = r.p;
    }
    if (!failure.empty()) {
        c.warn(failure + ": the source drives 0 V");
        drive_zero(c, s);
        return;
    }
    s.points = {first};
    s.vprev = first.v;
    s.op_output = std::nan("");
    if (first.t == 0.0) {
        c.template output<"out">(first.v);
        s.op_output = first.v;
        read_point(c, s);
    }
    s.tnext = s.points.back().t;
    s.vnext = s.points.back().v;
    cm_analog_set_perm_bkpt(s.tnext);
    show(c, s);
}

// A later call: reads on past its time and drives the last point reached.
template <typename Call>
void play(const Call& c, source_cells& s)
{
    if (s.parked_at >= 0) unpark(c, s);
    vostrane::raw_file::note_time(c.time());
    std::deque<point>& points = s.points;
    const double accepted = c.last_accepted_time();
    while (points.size() > 1 && points[1].t <= accepted) {
        points.pop_front();
        s.front_is_first = false;
    }

    // Every point up to now is reached: read on, one point past now.
    const double now = c.time();
    bool read = false;
    while (s.f && reached(now, points.back().t)) read = read_point(c, s) || read;
    if (read && s.f) cm_analog_set_perm_bkpt(points.back().t);

    // The last point reached drives; before the first point, the first one.
    const auto after = std::partition_point(points.begin() + 1, points.end(),
                                            [&](const point& p) { return reached(now, p.t); });
    const std::size_t k = std::size_t(after - points.begin()) - 1;
    s.vprev = points[k].v;
    const point& next = k + 1 < points.size() ? points[k + 1] : points[k];
    s.tnext = next.t;
    s.vnext = next.v;
    c.template output<"out">(s.vprev);
    show(c, s);
}

}  // namespace

VOSTRANE_MODEL(vsource_file)
{
    using namespace vostrane;
    call<vostrane::vsource_file> c{*rec};
    source_cells* s = nullptr;
    try {
        if (c.first()) {
            raw_file::note_first_call();
            release(c);
            c.on_destroy([](host::call_head* r, int) { release(call<vostrane::vsource_file>{*r}); });
            s = new source_cells;
            c.set_cell<source_cells>(s);
            start(c, *s);
            return;
        }
        s = c.cell<source_cells>();
        if (!s) {
            // Memory ran out at the first call, before the cell was there.
            if (c.analysis() == host::analysis_dc || c.analysis() == host::analysis_tran) c.output<"out">(0.0);
            return;
        }
        if (c.analysis() == host::analysis_dc && !std::isnan(s->op_output)) c.output<"out">(s->op_output);
        if (c.analysis() != host::analysis_tran) return;
        play(c, *s);
    } catch (const std::bad_alloc&) {
        said_at_failure<vostrane::vsource_file>("out of memory: the source drives 0 V");
        if (s) {
            try {
                drive_zero(c, *s);
            } catch (const std::bad_alloc&) {
                release(c);
            }
        }
        c.output<"out">(0.0);
    }
}
