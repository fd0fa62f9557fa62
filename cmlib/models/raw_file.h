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
// A scope keeps its file open from the start of a transient analysis to the
// instance's end and writes each line with one write(2), whole or not at all:
// the file on disk is complete up to the last point after every call, and a
// line costs about a microsecond. "No. Points" is a fixed-width field of the
// header, mapped into memory and kept equal to the number of values lines, so
// that ngspice's own `load` reads the file at any time; where the file can't
// be mapped (a pipe, a device) the count is written when the file is closed.
#pragma once

#include <sys/types.h>

#include <string>

namespace vostrane::raw_file {

struct writer {
    int fd = -1;
    long long size = 0;   // bytes in the file
    long long lines = 0;  // values lines in the file
    long long limit = -1; // the process's file-size limit, bytes; -1 none
    char* header = nullptr;  // the header, mapped shared; null where it can't be
    std::size_t mapped = 0;
    std::size_t count_at = 0;  // offset of the "No. Points" digits
    dev_t dev = 0;
    ino_t ino = 0;
    bool shared = false;  // another open writer of the process writes the same file
};

// Creates (or empties) `fname` and writes the header of a scope of model
// `model`. False, with errno set, when it can't; `w` is closed then.
bool open(writer& w, const char* fname, const char* model);

// Appends one values line: a voltage ("%.15e") or a digital state code
// ("%d"). False, with errno set, when the line could not be written whole;
// nothing of it is in the file then.
bool append(writer& w, double index, double time, double volts);
bool append(writer& w, double index, double time, int state);

// Removes the last `lines` values lines (points whose time the host took
// back). False, with errno set, when it can't.
bool drop_last(writer& w, long long lines);

// Writes the final count where it isn't mapped and closes the file.
void close(writer& w);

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

}  // namespace vostrane::raw_file
