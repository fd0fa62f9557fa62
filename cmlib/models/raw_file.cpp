// SPDX-License-Identifier: BSD-3-Clause
#include "raw_file.h"

#include "float_chars.h"
#include "gathered_lines.h"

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

namespace gl = gathered_lines;
using gl::count_width;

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

void count_field(char (&field)[count_width], long long lines) { gl::count_field(field, lines); }

// What the lines' buffer needs to know of the file for a flush outside the
// model (a signal handler's): kept equal to the writer's after each change.
void publish_locked(writer& w)
{
    gl::buffer& b = *w.gathered;
    b.fd = w.fd;
    b.stream = w.stream;
    b.file_size = w.size;
    b.file_lines = w.lines;
    b.size_limit = w.limit;
    b.header = w.header;
    b.count_at = w.count_at;
}
void publish(writer& w)
{
    if (!w.gathered) return;
    if (w.flushing) {  // the caller holds the record
        publish_locked(w);
        return;
    }
    gl::hold_signals();
    while (!gl::take(*w.gathered)) {
    }
    publish_locked(w);
    gl::give_back(*w.gathered);
    gl::let_signals();
}
bool flush_lines(writer& w, bool full = false);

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
    if (!flush_lines(w) && !w.error) w.error = errno;
    if (w.fd < 0) return;
    // The buffer's record lets go of the descriptor and the mapping first: a
    // flush of another thread or a signal handler must never write into a
    // number the host may reuse, or into a mapping that is gone.
    const int fd = w.fd;
    char* const header = w.header;
    w.fd = -1;
    w.header = nullptr;
    publish(w);
    if (header) {
        os::unmap(header, w.mapped);
        w.mapped = 0;
    } else if (!w.stream && w.count_at > 0) {
        char field[count_width];
        count_field(field, w.lines);
        if (!os::write_at(fd, field, count_width, (long long)(w.count_at))) {
            // The count stays as last written; the lines are whole.
        }
    }
    os::close(fd);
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
    if (!os::info(fd, st) || st.id != w.id || st.size != w.size) {
        os::close(fd);
        end(w, "the file was replaced or changed by another program while its stream was parked");
        errno = ESTALE;
        return false;
    }
    w.fd = fd;
    ++open_count;
    link_newest(w);
    publish(w);
    if (!take_lock(w)) {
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

// Writes the gathered lines with one write(2) (those a signal handler wrote
// already left out): whole lines up to a file-size limit, a short write
// taken back. False, with errno, when not all of them reached the file; the
// rest are lost then.
bool flush_lines(writer& w, bool full)
{
    gl::buffer* b = w.gathered;
    if (!b || b->lines == 0 || w.flushing) return true;
    gl::hold_signals();
    while (!gl::take(*b)) {
    }
    w.flushing = true;
    // What a handler wrote is in the file now.
    w.size = b->file_size;
    w.lines = b->file_lines;
    const std::size_t from = b->written.load(std::memory_order_relaxed), to = b->used.load(std::memory_order_relaxed);
    const long long lines = b->lines - b->written_lines.load(std::memory_order_relaxed);
    bool ok = true;
    int e = 0;
    if (to > from) {
        if (!ready(w)) {
            ok = false;
            e = errno;
        } else {
            // The limit as it is now (a flush is rare enough to ask).
            w.limit = os::file_size_limit();
            std::size_t n = to - from, whole = n;
            long long k = lines;
            if (w.limit >= 0 && w.size + (long long)(n) > w.limit) {
                // Past the file-size limit the host would get SIGXFSZ: the
                // lines that fit, then the error.
                whole = 0;
                k = 0;
                for (std::size_t j = 0; j < n && w.size + (long long)(j + 1) <= w.limit; ++j)
                    if (b->data[from + j] == '\n') {
                        whole = j + 1;
                        ++k;
                    }
                ok = false;
                e = EFBIG;
            }
            if (whole > 0) {
                errno = 0;
                const long long r = w.stream ? os::write_stream(w.fd, b->data + from, whole)
                                             : gl::put_lines(w.fd, b->data + from, whole, w.size);
                if (r == (long long)(whole)) {
                    w.size += (long long)(whole);
                    w.lines += k;
                    show_count(w);
                } else {
                    if (ok) e = errno ? errno : ENOSPC;
                    ok = false;
                    if (r > 0 && !w.stream) cut(w, w.size);
                }
            }
        }
    }
    if (full) gl::grow_if_full(*b);
    gl::reset(*b);
    publish_locked(w);
    w.flushing = false;
    gl::give_back(*b);
    gl::let_signals();
    if (!ok) errno = e;
    return ok;
}

// Every writer's lines, now: a failure is kept for its scope to say.
void flush_everything()
{
    const std::vector<writer*> all = writers();
    for (writer* w : all)
        if (!flush_lines(*w) && !w->error) w->error = errno;
    gl::all_flushed();
}

// Gathers one whole line; the buffer is written first when it is full.
bool add_line(writer& w, const char* line, int n)
{
    if (!w.gathered) return write_line(w, line, n);
    if (w.ended) {
        errno = ESTALE;
        return false;
    }
    if (!w.registered) {
        errno = EBADF;
        return false;
    }
    char* p = gl::room(*w.gathered, std::size_t(n));
    if (!p) {
        if (!flush_lines(w, true)) return false;
        p = gl::room(*w.gathered, std::size_t(n));
        if (!p) return write_line(w, line, n);  // a line longer than any buffer
    }
    std::memcpy(p, line, std::size_t(n));
    gl::commit(*w.gathered, std::size_t(n));
    return true;
}

}  // namespace

void note_first_call()
{
    // The circuit's record comes again with its next load (of every
    // iteration): one of a circuit set up before may be gone.
    gl::note_circuit(nullptr, 0);
    if (!past_start) return;
    past_start = false;
    ++detail::run;
    flush_everything();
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
        // loaded before, which ngspice keeps) writes nothing more into it
        // (its lines flushed first, before the file is emptied). Another
        // scope of this run has it already: this one leaves it to that one,
        // whose points would otherwise be lost or mixed with these.
        const std::vector<writer*> all = writers();
        for (writer* o : all)
            if (o->id == w.id && o->run == w.run) {
                close(w);
                w.reason = "another scope of this run writes it: this scope writes nothing (give it a file name of its "
                           "own)";
                errno = EBUSY;
                return false;
            }
        for (writer* o : all)
            if (o->id == w.id) end(*o, "a newer analysis writes the file now");
        if (!take_lock(w)) {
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
    w.gathered = gl::claim(w.fd, w.stream);  // none: each line written at once
    publish(w);
    gl::install(flush_everything);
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
    return add_line(w, line, int(p - line));
}

bool append(writer& w, double index, double time, int state)
{
    char line[1024];
    char* const end = line + sizeof line;
    char* p = start_line(line, end, index, time);
    p = std::to_chars(p, end, state).ptr;
    *p++ = '\n';
    return add_line(w, line, int(p - line));
}

// Takes back up to `lines` of the gathered lines not yet written; returns
// how many more must go from the file.
long long drop_gathered(writer& w, long long lines)
{
    gl::buffer* b = w.gathered;
    if (!b || b->lines == 0) return lines;
    gl::hold_signals();
    while (!gl::take(*b)) {
    }
    w.size = b->file_size;
    w.lines = b->file_lines;
    const std::size_t from = b->written.load(std::memory_order_relaxed);
    std::size_t to = b->used.load(std::memory_order_relaxed);
    const long long unwritten = b->lines - b->written_lines.load(std::memory_order_relaxed);
    long long left = lines;
    if (left >= unwritten) {
        left -= unwritten;
        gl::reset(*b);
    } else {
        // Back over `left` newlines: the last of them ends the last line kept.
        long long newlines = 0;
        while (to > from && newlines <= left)
            if (b->data[--to] == '\n' && ++newlines == left + 1) {
                ++to;
                break;
            }
        if (newlines <= left) to = from;
        b->used.store(to, std::memory_order_relaxed);
        b->lines -= left;
        left = 0;
    }
    gl::give_back(*b);
    gl::let_signals();
    return left;
}

bool drop_last(writer& w, long long lines)
{
    if (lines <= 0 || w.stream) return true;  // a stream keeps what it wrote (said at its open)
    lines = drop_gathered(w, lines);
    if (lines <= 0) return true;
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
    publish(w);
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
    gl::release(w.gathered);
    w = {};
}

bool settle(writer& w, double time, bool done)
{
    // The clock is read at every 16th call only (the watcher thread reads it
    // every 10 ms too); the final time, two loads, at every call.
    const bool look = gl::note_call();
    if (gl::any_gathered()) {
        const bool end = gl::at_end_of_analysis(time, detail::run);
        // This writer's first, so that its failure is its own errno.
        if ((done || end) && w.gathered && w.gathered->lines > 0 && !flush_lines(w) && !w.error) w.error = errno;
        if (end || (look && gl::any_due())) flush_everything();
    }
    if (w.error) {
        errno = w.error;
        w.error = 0;
        return false;
    }
    return true;
}

void at_load(const void* circuit)
{
#if !defined(VOSTRANE_HOST_XSPICE32)
    // (The load of every iteration: from the run's first call on, its run's.)
    // The 32-bit host's circuit record is not ngspice's: its analyses end
    // without a call that says so, and the watcher writes the lines then.
    gl::note_circuit(circuit, detail::run);
#else
    (void)circuit;
#endif
    if (gl::note_call() && gl::any_gathered() && gl::any_due()) flush_everything();
}

void flush_all() { flush_everything(); }

long long points_in_file(const writer& w) { return w.gathered ? w.gathered->file_lines : w.lines; }

}  // namespace vostrane::raw_file
