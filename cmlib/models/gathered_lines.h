// SPDX-License-Identifier: BSD-3-Clause
// The lines a scope has formatted and not yet written: one bounded buffer per
// stream, shared by every scope kind, and when it goes to the file.
//
// A line is gathered in memory and reaches the file with the lines around
// it in one write(2):
//   - on the clock: at the first call of any of the library's models (or of
//     ngspice's load of their circuit) 100 ms or more after the oldest line
//     still gathered;
//   - when the buffer is full (it starts at 4 KiB and doubles, up to 64 KiB,
//     each time it fills before the clock is due);
//   - at once, before the model returns, at the end of the analysis (a call
//     at ngspice's final time), when the scope has taken its last point, when
//     a newer run starts or takes the file over, and when the host lets go of
//     the instance (remcirc, reload, destroy);
//   - at a pause of the host (`stop`, `bg_halt`, a front end's Stop), which
//     makes no call: a watcher thread writes the lines after 10 ms without
//     a call (and on the clock, where a time point takes long);
//   - when ngspice is ended or interrupted by SIGINT, SIGTERM or SIGHUP (the
//     flush runs in the handler, then the handler ngspice or its front end
//     installed runs as it would have), and when the process exits through
//     its exit handlers (quit, the end of a batch run, the front end's exit).
// So a reader sees whole lines only, at most about 100 ms behind the run,
// and a kill -9 loses at most the lines of the last 100 ms.
//
// A buffer is a record of its own, in blocks that are never freed, so that a
// signal handler can reach every buffer without locks or allocation: it
// writes with write(2) the bytes committed so far and sets the header's count
// in its mapping (or with pwrite). `busy` keeps the handler (which may run on
// another thread of a front end) and the model's own flush from writing the
// same lines twice: whoever takes it writes, the other leaves them.
#pragma once

#include <atomic>
#include <cstddef>

namespace vostrane::gathered_lines {

struct buffer {
    std::atomic<int> busy{0};     // taken by whoever writes or reshapes the lines
    std::atomic<bool> in_use{false};  // the record belongs to a stream
    int fd = -1;                  // where the lines go; -1 while the stream is parked or closed
    bool stream = false;          // a pipe or a device: no count, nothing taken back
    char* data = nullptr;
    std::size_t capacity = 0;
    std::atomic<std::size_t> used{0};  // bytes of whole lines in data
    long long lines = 0;               // lines in data
    // The part of them a signal handler wrote already (bytes and lines from
    // the start of data), which the model's flush leaves out.
    std::atomic<std::size_t> written{0};
    std::atomic<long long> written_lines{0};
    long long oldest_ms = 0;           // the clock when the oldest of them was gathered
    // What the file holds, for a flush outside the model (a signal, the exit):
    long long file_lines = 0;
    long long file_size = 0;
    long long size_limit = -1;  // the process's file-size limit, bytes; -1 none
    char* header = nullptr;     // the header mapped, or null
    std::size_t count_at = 0;   // offset of the "No. Points" field; 0 where there is none
};

// Width of the "No. Points" field, digits left-aligned and padded with blanks:
// room for any count of a 32-bit nsamp.
inline constexpr int count_width = 10;

// A buffer for a stream just opened on `fd`; null when memory runs out.
buffer* claim(int fd, bool stream);
// Gives the record back (its lines written or abandoned before).
void release(buffer* b);

// Room for a line of up to `n` bytes at the end of the lines; commit() makes
// it part of them. Null when the buffer is full: flush first.
char* room(buffer& b, std::size_t n);
void commit(buffer& b, std::size_t n);

// Whether the lines are due on the clock (or the buffer can't take a line).
bool due(const buffer& b);
// What a flush that found the buffer full before the clock leaves for the
// next lines: a buffer twice the size, while it isn't the largest.
void grow_if_full(buffer& b);

// The clock of the lines, milliseconds, coarse: a read costs no system call.
long long now_ms();
inline constexpr long long flush_after_ms = 100;

// Writes the whole lines p[0, n) at the file's offset `at` (the descriptor's
// own): the bytes written, fewer on a failure (errno). May run in a signal
// handler.
long long put_lines(int fd, const char* p, std::size_t n, long long at);

// The count field of a header: `n` left-aligned in count_width blanks.
void count_field(char* field, long long n);

// Any lines gathered by any stream, and whether the earliest is due.
bool any_due();
bool any_gathered();

// Writes every file's lines as a signal handler may: write(2) only, no lock,
// no allocation. A buffer busy elsewhere is waited for a little if
// `wait_for_busy` (a handler), else left to its writer. Streams (pipes,
// devices) are left to the model's flush.
void flush_all_now(bool wait_for_busy) noexcept;

// A call of one of the library's models (the watcher of pauses counts them);
// true at every 16th, where the caller reads the clock.
bool note_call();

// After the model's flush of the lines (`busy` taken): none gathered.
void reset(buffer& b);
// After the model's flush of every stream.
void all_flushed();

// The model's flush blocks the signals whose handler flushes, so that the
// handler never waits on its own thread for the record it holds.
void hold_signals();
void let_signals();

// The normal flush, from the scopes' side (raw_file.cpp), which knows how to
// reopen a parked stream, honour the size limit and say failures.
using flush_fn = void (*)();
// Sets what tick() and the exit and signal handlers call (once, at the first
// stream), and installs those handlers.
void install(flush_fn normal);

// ngspice's circuit record, as its load of the library's models hands it
// over in run `run`, and whether `time` is the end of its analysis (false
// where no record of this run is known or its final time can't be found).
void note_circuit(const void* circuit, unsigned long long run);
bool at_end_of_analysis(double time, unsigned long long run);

// Takes the record for the model's own flush or reshaping; false when a
// signal handler of another thread has it (its write ends soon).
bool take(buffer& b);
void give_back(buffer& b);

}  // namespace vostrane::gathered_lines
