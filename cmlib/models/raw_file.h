// SPDX-License-Identifier: BSD-3-Clause
// The raw waveform file a scope writes: an eleven-line header in the spice3
// ASCII raw layout, then one values line per point, "\t<index>\t<time>\t<value>\n".
//
//   Title: out.raw
//   Date: unknown
//   Plotname: Transient Analysis
//   Flags: real
//   Command: ngspice vostrane.cm vscope_step     (a line ngspice's load skips)
//   No. Variables: 2
//   No. Points: 17                                (the values lines so far)
//   Variables:
//   	0	time	time
//   	1	vout	voltage
//   Values:
//
// The lines are gathered and written in blocks of whole lines (see
// gathered_lines.h for when): the file is at most about 100 ms behind the
// run, complete at the end of each analysis, and a line costs its
// formatting and a few hundredths of a microsecond. "No. Points" is a
// fixed-width field of the header, mapped into memory and set after each
// block to the number of values lines in the file, so that ngspice's own
// `load` reads the file at any time.
//
// A writer belongs to one transient analysis (a run): the library counts
// runs from the calls its models see (a first call after calls past time 0
// starts the next one), and so does a file source's stream (see
// reader_opened). A writer's life in the process:
//
//   open        creates or empties the file and takes an advisory lock on it
//               (flock, LockFileEx on Windows); a file another process
//               holds locked is left alone, and so is one another scope of
//               this run writes
//   append      one line gathered; the stream is reopened for appending
//               first if it was parked when the lines are written
//   parked      the stream closed, the file complete, the writer able to go
//               on: the least recently written of the open streams beyond
//               a quarter of the descriptor limit (first raised toward the
//               hard limit, up to 65536, if it allows, the streams then
//               numbered from 1024 up, beyond what a select() of the host
//               watches, so its own files keep the low numbers), and every stream
//               of an older run when the next run starts (a circuit ngspice
//               keeps after `destroy all` and a new `source`, whose
//               instances it never lets go of)
//   ended       the file's name taken by a writer of a newer run (a new load
//               of the same netlist): the writer writes nothing more
//   close       at the instance's end or its next first call
//
// Where the file is a pipe, a terminal or another device, the writer writes
// it as a stream: no mapped header (its count stays 0), nothing taken back,
// never parked; a reader that goes away ends the writing (EPIPE, without the
// SIGPIPE that would kill the host). A pipe nobody reads yet is waited for
// 5 s at the open.
#pragma once

#include <string>

#include "../os.h"
#include "gathered_lines.h"

namespace vostrane::raw_file {

struct writer {
    int fd = -1;               // -1 while parked, ended or closed
    long long size = 0;        // bytes in the file
    long long lines = 0;       // values lines in the file
    long long limit = -1;      // the process's file-size limit, bytes; -1 none
    char* header = nullptr;    // the header, mapped shared; null where it can't be
    std::size_t mapped = 0;
    std::size_t count_at = 0;  // offset of the "No. Points" digits
    os::file_id id;            // the file's identity while it is this writer's
    std::string path;          // the file, absolute, to reopen it
    unsigned long long run = 0;
    bool read_here = false;    // a file source of this run reads it
    bool stream = false;       // a pipe or a device
    bool ended = false;        // writes nothing more (see reason)
    bool registered = false;
    bool flushing = false;     // its lines are being written (the buffer's record held)
    std::string reason;        // why the last open, append or take-back failed, when errno doesn't say
    int error = 0;             // a flush outside the scope's own call failed with it (said at its next call)
    gathered_lines::buffer* gathered = nullptr;  // the lines not yet written; null: each written at once
    writer* newer = nullptr;   // the open streams, most recently written first
    writer* older = nullptr;
};

// The run the models' calls belong to. Every model that keeps a file calls
// note_first_call() at its first call and note_time() at its later ones.
void note_first_call();
inline unsigned long long current_run();
void note_time(double t);

// Creates (or empties) `fname` and writes the header of a scope of model
// `model`. False when it can't (errno, and `reason` where errno alone would
// mislead); `w` is closed then.
bool open(writer& w, const char* fname, const char* model);

// Appends one values line: a voltage ("%.15e") or a digital state code
// ("%d"), gathered with the lines before it. False, with errno set, when the
// gathered lines had to be written first and could not be (whole lines up to
// the failure are in the file, the rest are lost), or the writer has ended.
bool append(writer& w, double index, double time, double volts);
bool append(writer& w, double index, double time, int state);

// At the end of each call of a scope, with the call's time: writes its lines
// if `done` (its last point taken), when they are due on the clock or at the
// end of the analysis, and every other stream's that are due. False, with
// errno, when a flush of this writer's lines failed, at this call or since
// its last one; those lines are lost.
bool settle(writer& w, double time, bool done = false);

// ngspice's load of a circuit with the library's models (MIFload): its
// record, and the lines due on the clock.
void at_load(const void* circuit);

// Writes every writer's gathered lines now.
void flush_all();

// The values lines in the file itself, without those still gathered.
long long points_in_file(const writer& w);

// Removes the last `lines` values lines (points whose time the host took
// back). False, with errno set, when it can't. A stream keeps them.
bool drop_last(writer& w, long long lines);

// Why the last operation on `w` failed, given the errno it left.
std::string failure(const writer& w, int error);

// The note a scope gives once at the open of a stream.
std::string stream_note(const char* fname);

// Writes the final count where it isn't mapped and closes the file.
void close(writer& w);

// The open streams the writers may hold at most, and how many they hold.
int stream_limit();
int open_streams();
// Sets the bound (tests; 0 restores the one made from the descriptor limit).
void set_stream_limit(int n);
// How long a writer waits for a reader of a pipe, milliseconds (tests).
void set_reader_wait(int ms);
// Whether the writers may raise the soft descriptor limit (tests; they may).
void set_limit_raise(bool allowed);

// A file source of the process (`source`, its cell) reads the file `id`
// for run `run` from now on, until reader_closed(source): a scope of the
// same run that opens the file says so. When a newer run starts, the stream
// of a source of an older run is closed by park(source), which keeps where
// it was so that the source can reopen it if its circuit goes on; a source
// that can't reopen its file (a pipe) gives no park and keeps its stream.
using park_fn = void (*)(void* source);
void reader_opened(void* source, const os::file_id& id, unsigned long long run, park_fn park);
void reader_closed(void* source);

// Says once, after a scope's open, what the file shares: a file source of
// this run, its being a stream.
template <typename Call>
void say_opened(const Call& c, const writer& w, const char* fname)
{
    if (w.read_here)
        c.warn(std::string(fname) + " is read by a vsource_file of this run too, which plays it as this scope empties "
                                    "and rewrites it");
    if (w.stream) c.warn(stream_note(fname));
}

// Lets go of a scope's cell (a Cell with a writer `file`) and its file: at
// the instance's destroy callback and before a first call sets up another
// analysis.
template <typename Cell, typename Call>
void release(const Call& c)
{
    if (Cell* s = c.template cell<Cell>()) {
        close(s->file);
        delete s;
        c.template set_cell<Cell>(nullptr);
    }
}

namespace detail {
extern unsigned long long run;
}
inline unsigned long long current_run() { return detail::run; }

}  // namespace vostrane::raw_file
