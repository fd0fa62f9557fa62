#include "raw_file.h"

#include "float_chars.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace vostrane::raw_file {

namespace detail {
unsigned long long run = 1;
}

namespace {

// Digits of "No. Points", left-aligned and padded with blanks: room for any
// count of a 32-bit nsamp.
constexpr int count_width = 10;

// Whether a call past time 0 came since the run began.
bool past_start = false;

// The writers with a file of their own (open or parked), and the open
// streams among them, most recently written first.
std::vector<writer*>& writers()
{
    static std::vector<writer*> all;
    return all;
}
writer* newest = nullptr;
writer* oldest = nullptr;
int open_count = 0;  // descriptors the writers hold, streams of pipes included
int limit_set = 0;   // 0: from the descriptor limit
bool may_raise = true;
bool raised = false;  // the soft descriptor limit was raised here
int reader_wait_ms = 5000;

// The files the process's file sources read, with the run each source plays
// in and how to close its stream when a newer run starts.
struct reader {
    void* source;
    os::file_id id;
    unsigned long long run;
    park_fn park;
};
std::vector<reader>& readers()
{
    static std::vector<reader> all;
    return all;
}

void unlink_lru(writer& w)
{
    if (w.newer) w.newer->older = w.older;
    if (w.older) w.older->newer = w.newer;
    if (newest == &w) newest = w.older;
    if (oldest == &w) oldest = w.newer;
    w.newer = w.older = nullptr;
}

void link_newest(writer& w)
{
    w.older = newest;
    w.newer = nullptr;
    if (newest) newest->newer = &w;
    newest = &w;
    if (!oldest) oldest = &w;
}

// The count, left-aligned in its field and padded with blanks.
void count_field(char (&field)[count_width], long long lines)
{
    std::memset(field, ' ', count_width);
    std::to_chars(field, field + count_width, lines);
}

// Keeps "No. Points" equal to the lines: in the mapped header, or where the
// stream was reopened (mapping it again would cost more than the line),
// written in place.
void show_count(writer& w)
{
    if (w.stream || w.count_at == 0) return;
    char field[count_width];
    count_field(field, w.lines);
    if (w.header) {
        std::memcpy(w.header + w.count_at, field, count_width);
    } else if (!os::write_at(w.fd, field, count_width, (long long)(w.count_at))) {
        // The count stays as last written; the lines are whole.
    }
}

void map_header(writer& w)
{
    if (char* m = os::map_shared(w.fd, w.count_at + count_width)) {
        w.header = m;
        w.mapped = w.count_at + count_width;
    }
}

// Closes the descriptor (the file complete: its count written), keeping
// what the writer knows of it.
void let_go(writer& w)
{
    if (w.fd < 0) return;
    if (w.header) {
        os::unmap(w.header, w.mapped);
        w.header = nullptr;
        w.mapped = 0;
    } else if (!w.stream && w.count_at > 0) {
        char field[count_width];
        count_field(field, w.lines);
        if (!os::write_at(w.fd, field, count_width, (long long)(w.count_at))) {
            // The count stays as last written; the lines are whole.
        }
    }
    os::close(w.fd);
    w.fd = -1;
    --open_count;
    if (!w.stream) unlink_lru(w);
}

void unregister(writer& w)
{
    if (!w.registered) return;
    auto& all = writers();
    all.erase(std::find(all.begin(), all.end(), &w));
    w.registered = false;
}

// The writer writes nothing more: its file is another's now, or the stream
// of a run that is over.
void end(writer& w, const char* why)
{
    let_go(w);
    unregister(w);
    w.ended = true;
    w.reason = why;
}

// Parks the least recently written stream; false when none is left to park.
bool park_oldest()
{
    if (!oldest) return false;
    let_go(*oldest);
    return true;
}

// Raises the soft descriptor limit toward the hard one, by doubling, up to
// 65536: only when the writers have more streams than a quarter of it, so a
// run of a few scopes leaves the limit (which children inherit) alone.
bool raise_limit()
{
    if (!may_raise || limit_set > 0 || !os::raise_descriptor_limit(65536)) return false;
    raised = true;
    return true;
}

// The first descriptor number a host's select() can't watch: where the
// writers keep their streams once they raised the limit, so that the host's
// own files keep the numbers below it.
constexpr int select_bound = 1024;

// Opens with room made: the bound on open streams kept (raised first if the
// hard limit lets it), and streams parked while the process is out of
// descriptors.
int open_with_room(const char* path, os::open_mode mode)
{
    while (open_count >= stream_limit() && (raise_limit() || park_oldest())) {
    }
    for (;;) {
        const int fd = os::open(path, mode);
        if (fd >= 0) return raised ? os::move_above(fd, select_bound) : fd;
        if ((errno != EMFILE && errno != ENFILE) || !park_oldest()) return fd;
    }
}

// A pipe: opened for writing once a process reads it, waiting a few seconds
// for one.
int open_pipe(writer& w, const char* path)
{
    for (int waited = 0;; waited += 10) {
        const int fd = open_with_room(path, os::open_mode::write_nowait);
        if (fd >= 0) return fd;
        if (errno != ENXIO) return -1;
        if (waited >= reader_wait_ms) {
            char why[96];
            std::snprintf(why, sizeof why, "a pipe that no process opened for reading within %g s",
                          reader_wait_ms / 1000.0);
            w.reason = why;
            errno = ENXIO;
            return -1;
        }
        os::sleep_ms(10);
    }
}

bool take_lock(writer& w)
{
    const os::lock l = os::try_lock(w.fd);
    if (l == os::lock::taken) return true;
    if (l == os::lock::held_elsewhere) {
        w.reason = "another process writes it (it holds the file locked): this scope leaves it alone";
        errno = EBUSY;
        return false;
    }
    return true;  // a file system without locks: written as before
}

// Opens a parked writer's file again for appending: the same file, as long
// as the writer left it, and no other process's.
bool reopen(writer& w)
{
    if (w.ended) {
        errno = ESTALE;
        return false;
    }
    const int fd = open_with_room(w.path.c_str(), os::open_mode::existing);
    if (fd < 0) return false;
    os::file_info st;
    // (Another writer of this run may have written the same file since.)
    if (!os::info(fd, st) || st.id != w.id || (!w.shared && st.size != w.size)) {
        os::close(fd);
        end(w, "the file was replaced or changed by another program while its stream was parked");
        errno = ESTALE;
        return false;
    }
    w.fd = fd;
    ++open_count;
    link_newest(w);
    if (!w.shared && !take_lock(w)) {
        const std::string why = w.reason;
        end(w, why.c_str());
        errno = EBUSY;
        return false;
    }
    return os::seek(fd, w.size);
}

// Cuts the file back to `size` bytes; the next line is written there.
bool cut(writer& w, long long size)
{
    return os::cut(w.fd, size);
}

// The writer's stream, open and the most recently used.
bool ready(writer& w)
{
    if (w.fd < 0) {
        if (!w.registered && !w.ended) {
            errno = EBADF;
            return false;
        }
        if (!reopen(w)) return false;
    } else if (newest != &w && !w.stream) {
        unlink_lru(w);
        link_newest(w);
    }
    return true;
}

// Writes one line whole: one write(2), and a short one taken back.
bool write_line(writer& w, const char* line, int n)
{
    if (!ready(w)) return false;
    // Past the file-size limit the host would get SIGXFSZ instead of an error.
    if (w.limit >= 0 && w.size + n > w.limit) {
        errno = EFBIG;
        return false;
    }
    const long long r = w.stream ? os::write_stream(w.fd, line, std::size_t(n)) : os::write(w.fd, line, std::size_t(n));
    if (r == n) {
        w.size += n;
        w.lines += 1;
        show_count(w);
        return true;
    }
    const int e = r < 0 ? errno : ENOSPC;
    if (r > 0 && !w.stream) cut(w, w.size);
    errno = e;
    return false;
}

}  // namespace

void note_first_call()
{
    if (!past_start) return;
    past_start = false;
    ++detail::run;
    // The streams of older runs close, their files complete; a writer whose
    // run goes on later (ngspice's `resume` of another circuit) reopens its
    // file.
    const std::vector<writer*> all = writers();
    for (writer* w : all) {
        if (w->run >= detail::run) continue;
        if (w->stream)
            end(*w, "its stream was closed when a newer analysis started");
        else
            let_go(*w);
    }
    // And so do the file sources' streams (each parks itself, leaving the table).
    const std::vector<reader> sources = readers();
    for (const reader& r : sources)
        if (r.run < detail::run && r.park) r.park(r.source);
}

void note_time(double t)
{
    if (t > 0) past_start = true;
}

int stream_limit()
{
    if (limit_set > 0) return limit_set;
    // A quarter of the descriptors: the rest is the host's. Read at every
    // open, which costs a system call anyway.
    const long long n = os::descriptor_limit();
    if (n < 0) return 16384;
    return int(std::clamp<long long>(n / 4, 4, 16384));
}

int open_streams() { return open_count; }

void set_stream_limit(int n)
{
    limit_set = n;
    while (open_count > stream_limit() && park_oldest()) {
    }
}

void set_reader_wait(int ms) { reader_wait_ms = ms; }

void set_limit_raise(bool allowed) { may_raise = allowed; }

void reader_opened(void* source, const os::file_id& id, unsigned long long run, park_fn park)
{
    readers().push_back({source, id, run, park});
}

void reader_closed(void* source)
{
    auto& all = readers();
    for (auto it = all.begin(); it != all.end(); ++it)
        if (it->source == source) {
            all.erase(it);
            return;
        }
}

bool open(writer& w, const char* fname, const char* model)
{
    close(w);
    w.path = os::absolute(fname);
    w.run = detail::run;
    os::file_info st;
    const bool exists = os::info(w.path.c_str(), st);
    int fd;
    if (exists && st.what == os::kind::pipe) {
        w.stream = true;
        fd = open_pipe(w, w.path.c_str());
    } else if (exists && st.what == os::kind::device) {
        w.stream = true;
        fd = open_with_room(w.path.c_str(), os::open_mode::write_only);
    } else {
        fd = open_with_room(w.path.c_str(), os::open_mode::create);
    }
    if (fd < 0) return false;
    if (os::info(fd, st)) w.id = st.id;
    w.fd = fd;
    ++open_count;
    if (!w.stream) {
        link_newest(w);
        // The file is this run's now: a writer of an older run (a circuit
        // loaded before, which ngspice keeps) writes nothing more into it;
        // another of this run shares it.
        const std::vector<writer*> all = writers();
        for (writer* o : all)
            if (o->id == w.id) {
                if (o->run < w.run)
                    end(*o, "a newer analysis writes the file now");
                else
                    w.shared = o->shared = true;
            }
        if (!w.shared && !take_lock(w)) {
            const int e = errno;
            const std::string why = w.reason;
            close(w);
            w.reason = why;
            errno = e;
            return false;
        }
        if (!os::cut(fd, 0)) {
            const int e = errno;
            close(w);
            errno = e;
            return false;
        }
        for (const reader& r : readers())
            if (r.id == w.id && r.run == w.run) w.read_here = true;
    }
    std::string head = std::string("Title: ") + fname +
                       "\nDate: unknown\nPlotname: Transient Analysis\nFlags: real\nCommand: ngspice vostrane.cm " +
                       model + "\nNo. Variables: 2\nNo. Points: ";
    const std::size_t count_at = head.size();
    head += std::string(count_width, ' ');
    head[count_at] = '0';
    head += "\nVariables:\n\t0\ttime\ttime\n\t1\tvout\tvoltage\nValues:\n";
    const long long r = w.stream ? os::write_stream(fd, head.data(), head.size()) : os::write(fd, head.data(), head.size());
    if (r != (long long)(head.size())) {
        const int e = r < 0 ? errno : ENOSPC;
        close(w);
        errno = e;
        return false;
    }
    w.size = (long long)(head.size());
    w.lines = 0;
    w.count_at = count_at;
    w.limit = os::file_size_limit();
    if (!w.stream) map_header(w);
    writers().push_back(&w);
    w.registered = true;
    return true;
}

// "\t%.0f\t%.15e\t" of the index and the time, byte for byte as printf writes
// them, at `p`; returns the end.
char* start_line(char* p, char* end, double index, double time)
{
    *p++ = '\t';
    p = put_double(p, end, index, std::chars_format::fixed, 0);
    *p++ = '\t';
    p = put_double(p, end, time, std::chars_format::scientific, 15);
    *p++ = '\t';
    return p;
}

bool append(writer& w, double index, double time, double volts)
{
    char line[1024];  // room for any double in "%.0f"
    char* const end = line + sizeof line;
    char* p = start_line(line, end, index, time);
    p = put_double(p, end, volts, std::chars_format::scientific, 15);
    *p++ = '\n';
    return write_line(w, line, int(p - line));
}

bool append(writer& w, double index, double time, int state)
{
    char line[1024];
    char* const end = line + sizeof line;
    char* p = start_line(line, end, index, time);
    p = std::to_chars(p, end, state).ptr;
    *p++ = '\n';
    return write_line(w, line, int(p - line));
}

bool drop_last(writer& w, long long lines)
{
    if (lines <= 0 || w.stream) return true;  // a stream keeps what it wrote (said at its open)
    if (lines > w.lines) {
        errno = EINVAL;
        return false;
    }
    if (!ready(w)) return false;
    // Back from the end to the newline that ends the last line kept: the
    // (lines + 1)-th from the end, as the last line ends with one too.
    long long newlines = 0, keep = -1;
    char buf[4096];
    for (long long end = w.size; end > 0 && keep < 0;) {
        const long long n = end < (long long)(sizeof buf) ? end : (long long)(sizeof buf);
        end -= n;
        if (os::read_at(w.fd, buf, std::size_t(n), end) != n) return false;
        for (long long i = n; i-- > 0;)
            if (buf[i] == '\n' && ++newlines == lines + 1) {
                keep = end + i + 1;
                break;
            }
    }
    if (keep < 0) {
        errno = EINVAL;
        return false;
    }
    if (!cut(w, keep)) return false;
    w.size = keep;
    w.lines -= lines;
    show_count(w);
    return true;
}

std::string failure(const writer& w, int error)
{
    return w.reason.empty() ? std::string(std::strerror(error)) : w.reason;
}

std::string stream_note(const char* fname)
{
    return std::string(fname) +
           " is a pipe or a device: written as a stream, its header counts no points and points ngspice takes "
           "back stay in it";
}

void close(writer& w)
{
    let_go(w);
    unregister(w);
    w = {};
}

}  // namespace vostrane::raw_file
