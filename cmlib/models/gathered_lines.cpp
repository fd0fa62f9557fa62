// SPDX-License-Identifier: BSD-3-Clause
#include "gathered_lines.h"

#include "../os.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#if !defined(_WIN32)
#include <chrono>
#include <thread>
#endif

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

namespace vostrane::gathered_lines {

namespace {

constexpr std::size_t first_capacity = 4096, largest_capacity = 65536;

// The records, in blocks that are never freed: a signal handler walks them
// while the model's thread may add a block (it is linked whole).
constexpr int per_block = 64;
struct block {
    buffer slots[per_block];
    block* next = nullptr;
};
std::atomic<block*> blocks{nullptr};

// Streams with lines gathered, and the clock when the earliest was gathered
// (0: none since the last flush of them all).
std::atomic<int> gathering{0};
std::atomic<long long> earliest_ms{0};

flush_fn normal_flush = nullptr;

// The file primitives the lines need: a write of bytes at the file's
// offset, the header's count where it isn't mapped, and the cut of a short
// write. All of them may run in a signal handler.
long long put(int fd, const char* p, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
#if defined(_WIN32)
        const int r = ::_write(fd, p + done, unsigned(n - done));
#else
        const ssize_t r = ::write(fd, p + done, n - done);
#endif
        if (r > 0) {
            done += std::size_t(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return (long long)done;
}

}  // namespace

// Each write(2) stays within a page of the file but for the one line that
// crosses a page boundary, written alone: the kernel copies a write page by
// page and stops a killed process's write between two pages, so a kill -9
// can cut the file only inside such a line, in the instant between its two
// halves, never inside a block of lines.
long long put_lines(int fd, const char* p, std::size_t n, long long at)
{
    constexpr long long page = 4096;
    std::size_t done = 0;
    while (done < n) {
        const long long boundary = (at + (long long)done) / page * page + page;
        std::size_t end = n;
        if (at + (long long)n > boundary) {
            // The last line end at or before the boundary; none: the line
            // that crosses it, alone.
            const std::size_t limit = std::size_t(boundary - at);
            end = done;
            for (std::size_t j = limit; j > done; --j)
                if (p[j - 1] == '\n') {
                    end = j;
                    break;
                }
            if (end == done) {
                const void* nl = std::memchr(p + limit, '\n', n - limit);
                end = nl ? std::size_t(static_cast<const char*>(nl) - p) + 1 : n;
            }
        }
        const std::size_t want = end - done;
        const long long r = put(fd, p + done, want);
        done += std::size_t(r);
        if (r != (long long)want) break;
    }
    return (long long)done;
}

namespace {

void put_count(buffer& b)
{
    if (b.stream || b.count_at == 0) return;
    char field[count_width];
    count_field(field, b.file_lines);
    if (b.header) {
        std::memcpy(b.header + b.count_at, field, count_width);
        return;
    }
    if (!os::write_at(b.fd, field, count_width, (long long)(b.count_at))) {
        // The count stays as last written, never above the lines.
    }
}

void cut_back(buffer& b)
{
#if defined(_WIN32)
    if (::_chsize_s(b.fd, b.file_size) != 0) {
    }
    ::_lseeki64(b.fd, b.file_size, SEEK_SET);
#else
    if (::ftruncate(b.fd, off_t(b.file_size)) != 0) {
    }
    ::lseek(b.fd, off_t(b.file_size), SEEK_SET);
#endif
}

}  // namespace

long long now_ms()
{
#if defined(_WIN32)
    return (long long)::GetTickCount64();
#else
    timespec t{};
#if defined(CLOCK_MONOTONIC_COARSE)
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
#else
    ::clock_gettime(CLOCK_MONOTONIC, &t);
#endif
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
#endif
}

void count_field(char* field, long long n)
{
    char digits[24];
    int k = 0;
    do {
        digits[k++] = char('0' + n % 10);
        n /= 10;
    } while (n > 0 && k < 24);
    for (int i = 0; i < count_width; ++i) field[i] = i < k ? digits[k - 1 - i] : ' ';
}

buffer* claim(int fd, bool stream)
{
    char* data = new (std::nothrow) char[first_capacity];
    if (!data) return nullptr;
    for (;;) {
        for (block* k = blocks.load(std::memory_order_acquire); k; k = k->next)
            for (buffer& b : k->slots) {
                bool free = false;
                if (!b.in_use.load(std::memory_order_relaxed) && b.in_use.compare_exchange_strong(free, true)) {
                    while (!take(b)) {
                    }
                    b.fd = fd;
                    b.stream = stream;
                    b.data = data;
                    b.capacity = first_capacity;
                    b.used.store(0, std::memory_order_relaxed);
                    b.lines = 0;
                    b.oldest_ms = 0;
                    b.file_lines = b.file_size = 0;
                    b.size_limit = -1;
                    b.header = nullptr;
                    b.count_at = 0;
                    b.written.store(0, std::memory_order_relaxed);
                    b.written_lines.store(0, std::memory_order_relaxed);
                    give_back(b);
                    return &b;
                }
            }
        auto* k = new (std::nothrow) block;
        if (!k) {
            delete[] data;
            return nullptr;
        }
        k->next = blocks.load(std::memory_order_relaxed);
        blocks.store(k, std::memory_order_release);
    }
}

void release(buffer* b)
{
    if (!b) return;
    while (!take(*b)) {
    }
    if (b->lines > 0) gathering.fetch_sub(1, std::memory_order_relaxed);
    delete[] b->data;
    b->data = nullptr;
    b->capacity = 0;
    b->used.store(0, std::memory_order_relaxed);
    b->lines = 0;
    b->fd = -1;
    b->header = nullptr;
    b->in_use.store(false, std::memory_order_release);
    give_back(*b);
}

char* room(buffer& b, std::size_t n)
{
    const std::size_t u = b.used.load(std::memory_order_relaxed);
    return b.capacity - u >= n ? b.data + u : nullptr;
}

void commit(buffer& b, std::size_t n)
{
    if (b.lines == 0) {
        b.oldest_ms = now_ms();
        gathering.fetch_add(1, std::memory_order_relaxed);
        long long e = earliest_ms.load(std::memory_order_relaxed);
        if (e == 0 || b.oldest_ms < e) earliest_ms.store(b.oldest_ms, std::memory_order_relaxed);
    }
    b.lines += 1;
    b.used.store(b.used.load(std::memory_order_relaxed) + n, std::memory_order_release);
}

bool due(const buffer& b) { return b.lines > 0 && now_ms() - b.oldest_ms >= flush_after_ms; }

void grow_if_full(buffer& b)
{
    if (b.capacity >= largest_capacity || now_ms() - b.oldest_ms >= flush_after_ms) return;
    char* bigger = new (std::nothrow) char[2 * b.capacity];
    if (!bigger) return;
    delete[] b.data;
    b.data = bigger;
    b.capacity *= 2;
}

bool any_gathered() { return gathering.load(std::memory_order_relaxed) > 0; }

bool any_due()
{
    const long long e = earliest_ms.load(std::memory_order_relaxed);
    return e != 0 && now_ms() - e >= flush_after_ms;
}

void all_flushed() { earliest_ms.store(0, std::memory_order_relaxed); }

bool take(buffer& b)
{
    int free = 0;
    return b.busy.compare_exchange_strong(free, 1, std::memory_order_acquire);
}

void give_back(buffer& b) { b.busy.store(0, std::memory_order_release); }

void flush_all_now(bool wait_for_busy) noexcept
{
    const int saved = errno;
    for (block* k = blocks.load(std::memory_order_acquire); k; k = k->next) {
        for (buffer& b : k->slots) {
            if (!b.in_use.load(std::memory_order_acquire)) continue;
            // Held by the model's thread elsewhere (its own flush, which
            // blocks these signals on its thread): wait a little for it.
            bool held = !take(b);
            for (int wait = 0; wait_for_busy && wait < 2000 && held; ++wait) {
                held = !take(b);
                if (held) {
#if defined(_WIN32)
                    ::Sleep(0);
#else
                    const timespec tick{0, 50'000};
                    ::nanosleep(&tick, nullptr);
#endif
                }
            }
            if (held) continue;
            const std::size_t from = b.written.load(std::memory_order_relaxed);
            std::size_t to = b.used.load(std::memory_order_acquire);
            // A pipe's reader may have gone: its SIGPIPE would end the host
            // here, so streams are left to the exit's own flush.
            if (b.fd >= 0 && !b.stream && to > from) {
                if (b.size_limit >= 0 && b.file_size + (long long)(to - from) > b.size_limit) {
                    // Whole lines up to the limit only.
                    std::size_t end = from;
                    for (std::size_t j = from; j < to && b.file_size + (long long)(j + 1 - from) <= b.size_limit; ++j)
                        if (b.data[j] == '\n') end = j + 1;
                    to = end;
                }
                const long long n = (long long)(to - from);
                if (n > 0 && put_lines(b.fd, b.data + from, std::size_t(n), b.file_size) == n) {
                    long long newlines = 0;
                    for (std::size_t j = from; j < to; ++j) newlines += b.data[j] == '\n';
                    b.file_size += n;
                    b.file_lines += newlines;
                    b.written.store(to, std::memory_order_relaxed);
                    b.written_lines.fetch_add(newlines, std::memory_order_relaxed);
                    put_count(b);
                } else if (n > 0) {
                    cut_back(b);
                }
            }
            give_back(b);
        }
    }
    errno = saved;
}

void reset(buffer& b)
{
    if (b.lines > 0) gathering.fetch_sub(1, std::memory_order_relaxed);
    b.used.store(0, std::memory_order_relaxed);
    b.lines = 0;
    b.written.store(0, std::memory_order_relaxed);
    b.written_lines.store(0, std::memory_order_relaxed);
}

// ---- the circuit's final time ----

namespace {

// ngspice's circuit record as MIFload hands it over: its current time at
// offset 80 in every release, its final time (TSTOP) at 528 (34), 536 (35 to
// 45.2) or 576 (46, 47) on Linux, 8 bytes lower on Windows (a 4-byte `long`
// before it); the minimum time step two fields before the final time.
// Which of these places holds it is checked against the record itself.
std::atomic<const void*> circuit{nullptr};
const void* checked = nullptr;
int final_at = 0;  // 0: not yet found for `checked`; -1: none fits

double read_double(const void* p, int at)
{
    double d;
    std::memcpy(&d, static_cast<const unsigned char*>(p) + at, sizeof d);
    return d;
}

int find_final(const void* ckt, double time)
{
    static constexpr int places[] = {528, 536, 576, 520, 568};
    if (read_double(ckt, 80) != time) return 0;  // not this circuit's call: ask again later
    for (int at : places) {
        const double f = read_double(ckt, at), delmin = read_double(ckt, at - 16);
        if (f == f && f > 0 && f < 1e30 && f >= time && delmin > 0 && delmin <= f * 1e-6) return at;
    }
    return -1;
}

std::atomic<unsigned long long> circuit_run{0};

}  // namespace

// The record is the one of the run that loaded it: one of an older run may
// be gone (remcirc).
void note_circuit(const void* ckt, unsigned long long run)
{
    circuit.store(ckt, std::memory_order_relaxed);
    circuit_run.store(run, std::memory_order_relaxed);
}

bool at_end_of_analysis(double time, unsigned long long run)
{
    const void* ckt = circuit.load(std::memory_order_relaxed);
    if (!ckt || circuit_run.load(std::memory_order_relaxed) != run) return false;
    if (ckt != checked) {
        checked = ckt;
        final_at = 0;
    }
    if (final_at == 0) final_at = find_final(ckt, time);
    if (final_at <= 0) return false;
    const double f = read_double(ckt, final_at);
    // ngspice ends where its time is within 100 ulps of the final time.
    return time >= f - 256 * f * 2.220446049250313e-16;
}

// ---- exit and signals ----

namespace {

void at_exit() { if (normal_flush) normal_flush(); }

// The models' calls so far (only the model's thread counts them).
std::atomic<unsigned long long> calls{0};

// A host that pauses (`stop`, `bg_halt`, a front end's Stop), or a time
// point that takes long, makes no call: every 10 ms without one, or with
// lines due on the clock, the watcher writes what is gathered, as a signal
// handler does. It writes no stream (a pipe's reader may be gone) and leaves
// a buffer its model is writing.
void watch()
{
#if !defined(_WIN32)
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);  // the host's threads take its signals
#endif
    unsigned long long seen = 0;
    for (;;) {
#if defined(_WIN32)
        ::Sleep(10);
#else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
        const unsigned long long now = calls.load(std::memory_order_relaxed);
        if (any_gathered() && (now == seen || any_due())) flush_all_now(false);
        seen = now;
    }
}

#if !defined(_WIN32)
constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction before[3];
bool ours[3] = {};

void on_signal(int sig, siginfo_t* info, void* context)
{
    flush_all_now(true);
    int i = sig == SIGINT ? 0 : sig == SIGTERM ? 1 : 2;
    const struct sigaction& old = before[i];
    if (old.sa_flags & SA_SIGINFO) {
        if (old.sa_sigaction) old.sa_sigaction(sig, info, context);
    } else if (old.sa_handler == SIG_DFL) {
        // What the signal would have done: its default action, once this
        // handler returns (the signal is blocked until then).
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(sig, &dfl, nullptr);
        ours[i] = false;
        ::raise(sig);
    } else if (old.sa_handler != SIG_IGN) {
        old.sa_handler(sig);
    }
}

// Puts the handler before whatever ngspice or its front end has installed
// now (at the first stream, and again at each run, for a host that
// installs its own anew); a signal the process ignores stays ignored.
void chain_signals()
{
    for (int i = 0; i < 3; ++i) {
        struct sigaction now {};
        if (::sigaction(caught[i], nullptr, &now) != 0) continue;
        if (now.sa_flags & SA_SIGINFO && now.sa_sigaction == on_signal) continue;
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) continue;
        struct sigaction mine {};
        mine.sa_sigaction = on_signal;
        mine.sa_mask = now.sa_mask;
        mine.sa_flags = SA_SIGINFO | SA_RESTART | (now.sa_flags & SA_ONSTACK);
        before[i] = now;
        if (::sigaction(caught[i], &mine, nullptr) == 0) ours[i] = true;
    }
}
#endif

}  // namespace

#if defined(_WIN32)
void hold_signals() {}
void let_signals() {}
#else
namespace {
sigset_t held_mask;
int holding = 0;
}  // namespace
void hold_signals()
{
    if (holding++ > 0) return;
    sigset_t s;
    sigemptyset(&s);
    for (int sig : caught) sigaddset(&s, sig);
    pthread_sigmask(SIG_BLOCK, &s, &held_mask);
}
void let_signals()
{
    if (--holding > 0) return;
    pthread_sigmask(SIG_SETMASK, &held_mask, nullptr);
}
#endif

bool note_call()
{
    const unsigned long long n = calls.load(std::memory_order_relaxed) + 1;
    calls.store(n, std::memory_order_relaxed);
    return (n & 15) == 0;
}

void install(flush_fn normal)
{
    if (!normal_flush) {
        normal_flush = normal;
        std::atexit(at_exit);
        // Without the thread the lines wait for the next call at a pause.
#if defined(_WIN32)
        HANDLE t = ::CreateThread(nullptr, 0, [](LPVOID) -> DWORD { watch(); return 0; }, nullptr, 0, nullptr);
        if (t) ::CloseHandle(t);
#else
        try {
            std::thread(watch).detach();
        } catch (...) {
        }
#endif
    }
#if !defined(_WIN32)
    chain_signals();
#endif
}

}  // namespace vostrane::gathered_lines
